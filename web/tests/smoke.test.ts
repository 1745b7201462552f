// The test runner itself works and runs in a document.
import { describe, expect, it } from "vitest";

describe("test environment", () => {
  it("has a window and a location", () => {
    expect(typeof window).toBe("object");
    expect(typeof window.location.href).toBe("string");
  });
});
