// The ledger's month, typed as text the same in every browser: each keystroke
// of a month being typed keeps the month shown and says "月份无效" beside
// the box, nothing throws, and a whole month is taken.
import { flushSync } from "svelte";
import { describe, expect, it, vi } from "vitest";
import { typed_month } from "../../src/lib/analytics/index.ts";
import LedgerPage from "../../src/screens/LedgerPage.svelte";
import { show, snapshot, test_root } from "./screen.ts";

describe("typed_month", () => {
  it.each([
    ["2026-11", "2026-11"],
    [" 2020-01 ", "2020-01"],
    ["2026-1", null],
    ["2026-", null],
    ["2", null],
    ["", null],
    ["2026-13", null],
    ["2026-00", null],
    ["2026/11", null],
    ["202611", null],
  ])("%j names %j", (text, month) => {
    expect(typed_month(text)).toBe(month);
  });
});

describe("the ledger's month field", () => {
  function ledger() {
    const root = test_root();
    root.core.state = "ready";
    root.core.snapshot = snapshot({ ledgerAccounts: [{ id: "cash", name: "现金", kind: "ASSET", asset: "CNY", privacy: "PRIVATE" }] } as never);
    const page = show(root, LedgerPage);
    const field = page.querySelector<HTMLInputElement>('input[placeholder="YYYY-MM"]')!;
    const heading = () => {
      [...page.querySelectorAll<HTMLButtonElement>('[role="tab"]')].find((tab) => tab.textContent === "回顾")!.click();
      flushSync();
      return page.querySelector(".ledger-page h2")?.textContent;
    };
    const note = () => page.querySelector(".month-invalid")?.textContent ?? "";
    return { root, field, heading, note };
  }

  it("starts on the page's month, with no word beside it", () => {
    const { root, field, heading, note } = ledger();
    expect([field.value, field.closest("label")?.textContent?.trim(), heading(), note()]).toEqual([root.core.month, "月份", root.core.month, ""]);
  });

  it("takes a month typed a key at a time only once it is whole, and says 月份无效 until then", () => {
    const errors: unknown[] = [];
    const failed = (event: ErrorEvent) => errors.push(event.error);
    window.addEventListener("error", failed);
    const console_error = vi.spyOn(console, "error");
    try {
      const { root, field, heading, note } = ledger();
      const seen: [string, string][] = [];
      for (const text of ["", "2", "20", "202", "2020", "2020-", "2020-0", "2020-01"]) {
        field.value = text;
        field.dispatchEvent(new Event("input", { bubbles: true }));
        flushSync();
        seen.push([note(), heading()!]);
      }
      const partial: [string, string] = ["月份无效", root.core.month];
      expect(seen).toEqual([partial, partial, partial, partial, partial, partial, partial, ["", "2020-01"]]);
      field.value = "2020-13";
      field.dispatchEvent(new Event("input", { bubbles: true }));
      flushSync();
      expect([note(), heading(), field.getAttribute("aria-invalid")]).toEqual(["月份无效", "2020-01", "true"]);
      expect(errors).toEqual([]);
      expect(console_error).not.toHaveBeenCalled();
    } finally {
      window.removeEventListener("error", failed);
    }
  });
});
