// The dates and times the page writes itself read as zh-CN writes them, on a
// 24-hour local clock, whatever the browser's default locale is (the test
// process's is English): the last sync, the holdings' price time, a sync key's
// last use, a new passkey's name and a reminder's time in the diff.
import { flushSync, mount, unmount } from "svelte";
import { afterEach, describe, expect, it, vi } from "vitest";
import { key_last_used, new_passkey_name } from "../../src/lib/account/server_rules.ts";
import { clear_exchange_rates } from "../../src/lib/analytics/rates.ts";
import { quoted_positions } from "../../src/lib/holdings/net_worth.ts";
import { clock_text, local_date_text, date_time_text } from "../../src/lib/local_time.ts";
import { row_value } from "../../src/lib/review/diff_text.ts";
import { initial_sync } from "../../src/lib/ui/sync_cloud.svelte.ts";
import HoldingsView from "../../src/screens/HoldingsView.svelte";
import SyncSettings from "../../src/screens/SyncSettings.svelte";
import { show, snapshot, test_root } from "./screen.ts";

// Local times, so that the expected texts hold in every zone the suite runs in.
const EVENING = new Date(2026, 11, 17, 21, 10, 20);
const AFTER_MIDNIGHT = new Date(2026, 0, 5, 0, 5, 3);

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  clear_exchange_rates();
});

describe("the page's own dates and times", () => {
  it("the process's default locale is not Chinese, so a default format would show", () => {
    expect(EVENING.toLocaleString()).not.toBe("2026/12/17 21:10:20");
  });

  it.each([
    ["a date and time", () => date_time_text(EVENING.toISOString()), "2026/12/17 21:10:20"],
    ["a time after midnight", () => date_time_text(AFTER_MIDNIGHT.getTime()), "2026/1/5 00:05:03"],
    ["a clock time", () => clock_text(EVENING), "21:10:20"],
    ["a date", () => local_date_text(AFTER_MIDNIGHT), "2026/1/5"],
    ["a text that is no time", () => date_time_text("soon"), "soon"],
    ["a sync key's last use", () => key_last_used(EVENING.toISOString()), "最近同步 2026/12/17 21:10:20"],
    ["a new passkey's name", () => new_passkey_name(EVENING), "2026/12/17"],
    ["a reminder's time in the diff", () => row_value("dueAt", EVENING.toISOString()), "2026/12/17 21:10:20"],
  ])("%s reads as zh-CN writes it", (_, text, expected) => {
    expect(text()).toBe(expected);
  });

  it("a position priced from fetched rates is dated by the fetch in the same form", () => {
    const position = { asset: "USD", quote: "CNY", quantityMoney: { amount: "10", asset: "USD" }, cost: 0n } as never;
    const [priced] = quoted_positions([position], { rates: new Map([["USD", "1"], ["CNY", "7"]]), fetchedAt: EVENING.toISOString(), source: "Coinbase" });
    expect(priced?.priceDate).toBe("2026/12/17 21:10:20");
  });

  it("the sync section's last sync", () => {
    const root = test_root({ modes: { is_window: true, has_backend: true }, data: { read_cloud_status: async () => ({ connected: false }) } });
    root.core.state = "ready";
    root.sync.sync_status = { ...initial_sync(), configured: true, url: "https://dav.example/v.json", lastSync: EVENING.toISOString() };
    root.sync.sync_loaded = true;
    const page = show(root, SyncSettings);
    expect([...page.querySelectorAll("p.muted")].map((line) => line.textContent)).toContain("上次同步 2026/12/17 21:10:20");
  });

  it("the holdings' price time", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(EVENING);
    vi.stubGlobal("fetch", async () => new Response(JSON.stringify({ data: { currency: "USD", rates: { CNY: "7.1", USD: "1" } } })));
    const target = document.body.appendChild(document.createElement("div"));
    const view = mount(HoldingsView, { target, props: { snapshot: snapshot(), stage: async () => {}, saved: async () => true } });
    try {
      await vi.waitFor(() => {
        flushSync();
        expect(target.textContent).toContain("Coinbase · 21:10:20");
      });
    } finally {
      void unmount(view);
      target.remove();
    }
  });
});
