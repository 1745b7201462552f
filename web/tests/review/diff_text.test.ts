// How the diff view writes its cards: the summary, the names, row keys and
// values, and dates on the 24-hour clock.
import { describe, expect, it } from "vitest";
import type { DiffCard } from "../../src/lib/proposal";
import { cancel_name, card_name, diff_summary, row_label, row_value } from "../../src/lib/review/diff_text.ts";

const card = (kind: DiffCard["kind"], label = "NAS"): DiffCard => ({ id: "x", kind, label, category: "记忆", automatic: false, rows: [] });

describe("diff text", () => {
  it("counts each kind in the summary", () => {
    expect(diff_summary([card("add"), card("add"), card("remove")])).toBe("＋ 2 新增 ↔ 0 修改 － 1 删除");
  });

  it.each([
    ["add", "＋ 新增记忆：NAS", "取消NAS的＋ 新增变更"],
    ["update", "修改记忆：NAS", "取消NAS的修改变更"],
    ["remove", "－ 删除记忆：NAS", "取消NAS的－ 删除变更"],
  ] as const)("names a %s card and its cancel", (kind, name, cancel) => {
    expect([card_name(card(kind)), cancel_name(card(kind))]).toEqual([name, cancel]);
  });

  it.each([
    ["name", "名称"],
    ["dueAt", "日期"],
    ["recurrence", "重复规则"],
    ["attribute:renewal_policy", "续费策略"],
    ["attribute:<img src=x>", "<img src=x>"],
  ])("labels the key %s", (key, label) => {
    expect(row_label(key)).toBe(label);
  });

  it.each([
    ["dueAt", "2026-12-15T18:30:00.000Z", new Date("2026-12-15T18:30:00.000Z").toLocaleString("zh-CN", { hour12: false })],
    ["dueAt", "2026-12-15", "2026-12-15"],
    ["dueAt", "2026-12-15Tnot a time", "2026-12-15Tnot a time"],
    ["relation", "REGISTERED_WITH", "注册绑定"],
    ["event", "REVIEW", "复查"],
    ["policy", "DO_NOT_RENEW", "不续费"],
    ["type", "Server", "服务器"],
    ["type", "Generic", "其他"],
    ["type", "Payment Card", "银行卡"],
    ["type", "Home Lab Rack", "Home Lab Rack"],
    ["attribute:type", "Server", "Server"],
    ["notes", "", "（空）"],
    ["attribute:x", "<img src=x onerror=alert(1)>", "<img src=x onerror=alert(1)>"],
  ])("shows %s %s", (key, value, shown) => {
    expect(row_value(key, value)).toBe(shown);
  });

  it("writes a time of day on the 24-hour clock", () => {
    expect(row_value("dueAt", "2026-12-15T18:30:00")).toMatch(/18:30/);
  });
});
