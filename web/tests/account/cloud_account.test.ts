// The cloud account section: payment and sign-in addresses, the prepared tab
// (sent on success, closed on failure), checkout ids reused per kind and
// currency until the next load, the sign-in poll and sign-out.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CloudAccount, NO_TAB_TEXT, type PreparedTab } from "../../src/lib/account/cloud_account.svelte.ts";
import { BAD_PAYMENT_TEXT, payment_url, verification_url } from "../../src/lib/account/payment.ts";
import { CLOUD_BASE_URL } from "../../src/lib/ai/index.ts";
import { DESKTOP_WINDOW, fake_ports, LOCAL_WEB, type Answers } from "../ui/fakes.ts";

const HOSTS = ["pay.example", "billing.example"];

describe("payment addresses", () => {
  it.each(["https://pay.example/c/session-1", "https://billing.example/p?x=1#y"])("opens %s", (url) => {
    expect(payment_url(url, HOSTS)).toBe(url);
  });

  it.each([
    "http://pay.example/c",
    "https://evil.example/c",
    "https://pay.example.evil.example/c",
    "https://user:pw@pay.example/c",
    "https://user@pay.example/c",
    "javascript:alert(1)",
    "not a url",
    undefined,
    "",
  ])("refuses %j", (url) => {
    expect(() => payment_url(url, HOSTS)).toThrow(BAD_PAYMENT_TEXT);
  });

  it.each([
    ["https://cloud.example/device?code=1", "AB CD", "https://cloud.example/device?code=1"],
    [undefined, "AB CD/&", `${CLOUD_BASE_URL}/device?user_code=AB%20CD%2F%26`],
    ["javascript:alert(1)", "X", `${CLOUD_BASE_URL}/device?user_code=X`],
    ["http://cloud.example/device", "X", `${CLOUD_BASE_URL}/device?user_code=X`],
  ])("the sign-in page for %j and code %j is %s", (given, code, url) => {
    expect(verification_url(given, code)).toBe(url);
  });
});

class StubTab implements PreparedTab {
  sent: string[] = [];
  closed = false;
  go(url: string) {
    this.sent.push(url);
  }
  close() {
    this.closed = true;
  }
}

function account(answers: Answers, modes = LOCAL_WEB, options: { no_tab?: boolean } = {}) {
  const fake = fake_ports(answers, modes);
  const tabs: StubTab[] = [];
  let ids = 0;
  let changed = 0;
  const section = new CloudAccount({
    data: fake.ports.data,
    modes,
    changed: async () => void (changed += 1),
    open_tab: () => {
      if (options.no_tab) return null;
      const tab = new StubTab();
      tabs.push(tab);
      return tab;
    },
    new_id: () => `id-${(ids += 1)}`,
  });
  return { ...fake, section, tabs, changed: () => changed };
}

const signed_in: Answers = {
  read_cloud_status: async () => ({ connected: true, email: "me@example.com" }) as never,
  cloud_request: async (path: string) => {
    if (path === "/api/features") return { cloud: true, billing: true };
    if (path === "/api/account/balance") return { selectedModel: "m1", models: [{ id: "m1", name: "一" }, { id: "m2", name: "二" }], total: 12 };
    if (path === "/api/account/checkout") return { url: "https://checkout.stripe.com/c/pay-1" };
    if (path === "/api/account/portal") return { url: "http://billing.stripe.com/p" };
    throw new Error(`unexpected ${path}`);
  },
};

describe("checkout", () => {
  it("reuses the request id of a kind and currency, makes a new one for another currency, and forgets them on load", async () => {
    const { section, calls, tabs } = account({ ...signed_in });
    await section.load();
    await section.buy("monthly");
    await section.buy("monthly");
    section.currency = "usd";
    await section.buy("monthly");
    await section.buy("topup");
    await section.load();
    section.currency = "usd";
    await section.buy("monthly");
    const sent = calls.filter(([, args]) => args[0] === "/api/account/checkout").map(([, args]) => args[1]);
    expect(sent).toEqual([
      { kind: "monthly", currency: "cny", requestId: "id-1" },
      { kind: "monthly", currency: "cny", requestId: "id-1" },
      { kind: "monthly", currency: "usd", requestId: "id-2" },
      { kind: "topup", currency: "usd", requestId: "id-3" },
      { kind: "monthly", currency: "usd", requestId: "id-4" },
    ]);
    expect(tabs.map((tab) => [tab.sent, tab.closed])).toEqual(Array(5).fill([["https://checkout.stripe.com/c/pay-1"], false]));
  });

  it("closes the prepared tab when the portal's address is refused, or the request fails", async () => {
    const { section, tabs, answers } = account({ ...signed_in });
    await section.manage();
    expect([tabs[0]!.sent, tabs[0]!.closed, section.message, section.busy]).toEqual([[], true, BAD_PAYMENT_TEXT, false]);
    answers.cloud_request = async () => Promise.reject(new Error("余额服务不可用"));
    await section.buy("topup");
    expect([tabs[1]!.closed, section.message]).toEqual([true, "余额服务不可用"]);
  });

  it("asks for nothing when the browser blocks the tab", async () => {
    const { section, calls } = account({ ...signed_in }, LOCAL_WEB, { no_tab: true });
    await section.buy("monthly");
    expect([calls, section.message]).toEqual([[], NO_TAB_TEXT]);
  });

  it("hands the address to the window, which checks it itself", async () => {
    const { section, calls, tabs } = account({ ...signed_in, open_payment_page: async () => {} }, DESKTOP_WINDOW);
    await section.buy("monthly");
    expect(calls.at(-1)).toEqual(["open_payment_page", ["https://checkout.stripe.com/c/pay-1"]]);
    expect(tabs).toEqual([]);
  });
});

describe("sign-in and sign-out", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("sends the prepared tab to the sign-in page, polls every 5 seconds, then loads and reloads the page", async () => {
    let polls = 0;
    const { section, tabs, changed } = account({
      ...signed_in,
      start_cloud_sign_in: async () => ({ userCode: "WXYZ" }),
      poll_cloud_sign_in: async () => ({ pending: (polls += 1) < 3 }),
    });
    await section.sign_in();
    expect([section.user_code, tabs[0]!.sent]).toEqual(["WXYZ", [`${CLOUD_BASE_URL}/device?user_code=WXYZ`]]);
    await vi.advanceTimersByTimeAsync(10_000);
    expect([polls, section.user_code]).toEqual([2, "WXYZ"]);
    await vi.advanceTimersByTimeAsync(5_000);
    expect([polls, section.user_code, section.message, section.connected, changed()]).toEqual([3, "", "已登录", true, 1]);
  });

  it("closes the tab when no user code comes, and a closed section polls no more", async () => {
    const { section, tabs, names } = account({ start_cloud_sign_in: async () => ({}) as never });
    await section.sign_in();
    expect(tabs[0]!.closed).toBe(true);
    const again = account({ start_cloud_sign_in: async () => ({ userCode: "A" }), poll_cloud_sign_in: async () => ({ pending: true }) });
    await again.section.sign_in();
    again.section.close();
    await vi.advanceTimersByTimeAsync(30_000);
    expect(again.names()).toEqual(["start_cloud_sign_in"]);
    expect(names()).toEqual(["start_cloud_sign_in"]);
  });

  it("a failed poll clears the code and says why", async () => {
    const { section } = account({ start_cloud_sign_in: async () => ({ userCode: "A" }), poll_cloud_sign_in: async () => Promise.reject(new Error("设备码已过期")) });
    await section.sign_in();
    await vi.advanceTimersByTimeAsync(5_000);
    expect([section.user_code, section.message]).toEqual(["", "设备码已过期"]);
  });

  it("signs out, and reloads even when the sign-out fails", async () => {
    const { section, changed, names } = account({ ...signed_in, sign_out_cloud: async () => Promise.reject(new Error("网络不可用")) });
    await section.sign_out();
    expect([changed(), names()[0], names()[1], section.message]).toEqual([1, "sign_out_cloud", "read_cloud_status", "网络不可用"]);
  });
});

describe("the cloud model", () => {
  it("lets only the first model be chosen unless the balance allows choosing, and takes the new balance", async () => {
    const { section, answers } = account({ ...signed_in });
    await section.load();
    expect([section.choosable(0), section.choosable(1), section.selected_model]).toEqual([true, false, "m1"]);
    answers.cloud_request = async () => ({ selectedModel: "m2", canChooseModels: true, models: [] });
    await section.choose_model("m2");
    expect([section.selected_model, section.choosable(1)]).toEqual(["m2", true]);
  });
});

describe("the read when the section opens", () => {
  const unreachable: Answers = {
    read_cloud_status: async () => ({ connected: false }) as never,
    cloud_request: async () => Promise.reject(new Error("云连接中断；重试相同请求不会重复扣费")),
  };

  it("keeps its failure to itself, and the user's own 刷新 says it", async () => {
    const { section } = account(unreachable);
    await section.load_on_open();
    expect([section.message, section.busy]).toEqual(["", false]);
    await section.load();
    expect(section.message).toBe("云连接中断；重试相同请求不会重复扣费");
  });
});
