// The memory page against vaults that an import or a sync can bring.
import { flushSync } from "svelte";
import { describe, expect, it } from "vitest";
import Memory from "../../src/screens/Memory.svelte";
import { entity, show, snapshot, test_root } from "./screen.ts";

const no_dialogs = { open_editor: () => {}, open_completion: () => {} };

describe("memory detail", () => {
  it("names each renewal policy of the lifecycle in words", () => {
    const root = test_root();
    root.core.state = "ready";
    const due = (id: string, policy: string) => ({ id, entityId: "nf", type: "RENEWAL", dueAt: "2027-08", policy, status: "UPCOMING" });
    root.core.snapshot = snapshot({
      entities: [entity("nf", { name: "Netflix", category: "Subscription" })],
      events: [due("a", "AUTO_RENEW"), due("m", "MANUAL"), due("d", "DO_NOT_RENEW")],
    });
    root.navigation.selected_entity = "nf";
    const page = show(root, Memory, no_dialogs);
    const lines = [...page.querySelectorAll("section li")].map((line) => line.textContent?.replace(/\s+/g, " ").trim());
    expect(lines).toEqual(["2027-08 · 续费 自动续费", "2027-08 · 续费 手动续费", "2027-08 · 续费 不续费"]);
  });
  it("opens an entity that carries the same tag twice, showing both pills", () => {
    const root = test_root();
    root.core.state = "ready";
    root.core.snapshot = snapshot({ entities: [entity("job", { name: "Day job", tags: ["work", "work", "core"] })] });
    root.navigation.selected_entity = "job";
    const page = show(root, Memory, no_dialogs);
    expect(page.querySelector("h1")?.textContent).toBe("Day job");
    expect([...page.querySelectorAll(".tags .pill")].map((pill) => pill.textContent)).toEqual(["work", "work", "core"]);
  });
});

/** Moves the list's top edge to `top` on the screen and lets it follow the scroll. */
async function scroll_list_to(list: HTMLElement, top: number): Promise<void> {
  list.getBoundingClientRect = () => ({ top, bottom: top + list.scrollHeight, left: 0, right: 0, width: 0, height: 0, x: 0, y: top }) as DOMRect;
  document.dispatchEvent(new Event("scroll"));
  await new Promise((done) => requestAnimationFrame(() => done(undefined)));
  flushSync();
}

// A vault of 20,000 entities takes a while to build and search in the test document.
describe("memory list of a full vault", { timeout: 30_000 }, () => {
  const many = Array.from({ length: 20_000 }, (_, index) => entity(`e-${index}`, { name: `Memory ${String(index).padStart(5, "0")}` }));

  function full_list() {
    const root = test_root();
    root.core.state = "ready";
    root.core.snapshot = snapshot({ entities: many });
    const page = show(root, Memory, no_dialogs);
    return { root, page, list: page.querySelector<HTMLElement>(".entity-list")! };
  }

  it("counts every memory but draws only the rows near the screen", () => {
    const { page, list } = full_list();
    expect(page.querySelector(".count-line")?.textContent).toBe("20000 条记忆");
    const rows = list.querySelectorAll(".entity-row");
    expect(rows.length).toBeGreaterThan(10);
    expect(rows.length).toBeLessThan(100);
    expect(rows[0]?.textContent).toContain("Memory 00000");
  });

  it("draws the rows that scrolling brings onto the screen, keeping the list's full height as padding", async () => {
    const { list } = full_list();
    await scroll_list_to(list, -480_000);
    const names = [...list.querySelectorAll(".entity-name")].map((name) => name.textContent);
    expect(names.length).toBeLessThan(100);
    expect(names).not.toContain("Memory 00000");
    // About 10,000 rows of some 48 pixels lie above the screen.
    const first = Number(names[0]!.replace(/\D/g, ""));
    expect(first).toBeGreaterThan(9_000);
    expect(first).toBeLessThan(10_000);
    expect(Number.parseFloat(list.style.paddingTop)).toBeGreaterThan(400_000);
  });

  it("draws a search's few results in full", () => {
    const { root, list } = full_list();
    root.memory.set_search_text("Memory 1999");
    flushSync();
    expect([...list.querySelectorAll(".entity-name")].map((name) => name.textContent)).toEqual([
      "Memory 19990", "Memory 19991", "Memory 19992", "Memory 19993", "Memory 19994",
      "Memory 19995", "Memory 19996", "Memory 19997", "Memory 19998", "Memory 19999",
    ]);
  });
});

describe("memory list", () => {
  it.each([
    ["an empty vault", [], "", "还没有记忆。在首页记下第一条。"],
    ["a vault of secrets only", [entity("k", { privacy: "SECRET" })], "", "还没有记忆。在首页记下第一条。"],
    ["a search that misses", [entity("nas", { name: "NAS" })], "日本", "没有找到相关记忆。试试名称、地区或备注中的关键词。"],
  ])("in %s says what to do next", (_, entities, search, text) => {
    const root = test_root();
    root.core.state = "ready";
    root.core.snapshot = snapshot({ entities });
    root.memory.search_text = search;
    const page = show(root, Memory, no_dialogs);
    expect([...page.querySelectorAll("p.muted")].map((line) => line.textContent)).toContain(text);
  });
});
