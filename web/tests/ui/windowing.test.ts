// The windowed list's arithmetic: where rows start, and which rows reach
// into the band of the screen.
import { describe, expect, it } from "vitest";
import { row_offsets, visible_range } from "../../src/lib/ui/windowing.ts";

describe("row_offsets", () => {
  it("stacks measured heights and estimates, each followed by the gap", () => {
    const offsets = row_offsets(["a", "b", "c"], new Map([["b", 100]]), 40, 6);
    expect([...offsets]).toEqual([0, 46, 152, 198]);
  });

  it("is one zero for an empty list", () => {
    expect([...row_offsets([], new Map(), 40, 6)]).toEqual([0]);
  });
});

describe("visible_range", () => {
  // Ten rows of 50 pixels: row i spans [50 i, 50 i + 50).
  const offsets = row_offsets([..."abcdefghij"], new Map(), 50, 0);
  it.each([
    ["the band at the top", 0, 120, { first: 0, end: 3 }],
    ["a band inside rows", 130, 260, { first: 2, end: 6 }],
    ["a band on row edges", 100, 200, { first: 2, end: 4 }],
    ["a band wider than the list", -1000, 5000, { first: 0, end: 10 }],
    ["a band above the list", -300, -10, { first: 0, end: 0 }],
    ["a band below the list", 500, 900, { first: 0, end: 0 }],
    ["the band at the end", 480, 700, { first: 9, end: 10 }],
  ])("%s", (_name, top, bottom, range) => {
    expect(visible_range(offsets, top, bottom)).toEqual(range);
  });

  it("draws nothing of an empty list", () => {
    expect(visible_range(row_offsets([], new Map(), 50, 0), 0, 800)).toEqual({ first: 0, end: 0 });
  });
});
