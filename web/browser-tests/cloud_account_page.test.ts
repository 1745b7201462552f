// The cloud account section on the fake back ends: in local web the sign-in
// and payment pages open in a tab prepared at the click (every https page is
// answered by the test, nothing leaves the machine), a refused payment
// address closes the tab; in the window "查看套餐" asks the application.
import type { Browser, BrowserContext, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { FakeBackend, sample_vault } from "./fake_backend.ts";
import { launch_browser, open_page, type Mode } from "./harness.ts";

let browser: Browser;
beforeAll(async () => {
  browser = await launch_browser();
});
afterAll(async () => {
  await browser?.close();
});

/** Answers every https page in the context with a stub, and lists the addresses asked for. */
async function stub_https(context: BrowserContext): Promise<string[]> {
  const visited: string[] = [];
  await context.route(/^https:\/\//, async (route) => {
    visited.push(route.request().url());
    await route.fulfill({ status: 200, contentType: "text/html", body: "<title>stub</title>" });
  });
  return visited;
}

async function open_account(mode: Mode, setup: (backend: FakeBackend) => void = () => {}, clock = false) {
  const backend = FakeBackend.with_vault(sample_vault());
  setup(backend);
  const opened = await open_page(browser, mode, { backend, clock, path: null });
  const visited = await stub_https(opened.context);
  await opened.page.goto(mode === "local-web" ? `${opened.origin}/#access=${"a".repeat(64)}` : `${opened.origin}/`);
  await opened.page.getByRole("heading", { name: "随手记" }).waitFor();
  await opened.page.getByRole("button", { name: "设置", exact: true }).click();
  await opened.page.getByRole("heading", { name: "官网账户" }).waitFor();
  return { ...opened, visited };
}

const section = (page: Page) => page.locator("#cloud-account");

describe("the cloud account in local web", () => {
  it("signs in through a prepared tab, polls every 5 seconds, chooses a model and signs out", async () => {
    const opened = await open_account("local-web", (backend) => (backend.cloud_pending_polls = 1), true);
    try {
      const { page, context, backend } = opened;
      const tab = context.waitForEvent("page");
      await section(page).getByRole("button", { name: "登录", exact: true }).click();
      const opened_tab = await tab;
      await section(page).getByText("WXYZ-2468").waitFor();
      await expect.poll(() => opened_tab.url()).toContain("/device?user_code=WXYZ-2468");
      expect(await opened_tab.evaluate(() => window.opener)).toBeNull();
      await page.clock.runFor(5_000);
      await expect.poll(() => backend.calls("cloud_device_poll").length).toBe(1);
      await page.clock.runFor(5_000);
      await section(page).getByText("me@example.com").waitFor();
      await section(page).getByText("已登录").waitFor();
      await section(page).getByText("300次可用").waitFor();
      await section(page).getByLabel("云模型").selectOption("max");
      await expect.poll(() => backend.calls("cloud_request").some((call) => call.args.path === "/api/account/model")).toBe(true);
      expect(backend.calls("cloud_request").find((call) => call.args.path === "/api/account/model")!.args.body).toEqual({ model: "max" });
      await section(page).getByRole("button", { name: "退出登录" }).click();
      await section(page).getByRole("button", { name: "登录", exact: true }).waitFor();
      expect(backend.calls("cloud_logout")).toHaveLength(1);
    } finally {
      await opened.close();
    }
  });

  it("sends two checkouts with one request id, each prepared tab reaching the payment host", async () => {
    const opened = await open_account("local-web", (backend) => (backend.cloud_connected = true));
    try {
      const { page, context, backend, visited } = opened;
      for (let round = 0; round < 2; round += 1) {
        const tab = context.waitForEvent("page");
        await section(page).getByRole("button", { name: "月套餐 · 300 次" }).click();
        const opened_tab = await tab;
        await expect.poll(() => opened_tab.url()).toBe("https://checkout.stripe.com/c/pay/test-session");
        await opened_tab.close();
      }
      const ids = backend.calls("cloud_request").filter((call) => call.args.path === "/api/account/checkout").map((call) => (call.args.body as { requestId: string }).requestId);
      expect(ids).toHaveLength(2);
      expect(ids[0]).toBe(ids[1]);
      expect(visited.filter((url) => url.startsWith("https://checkout.stripe.com/"))).toHaveLength(2);
    } finally {
      await opened.close();
    }
  });

  it.each(["http://checkout.stripe.com/c/pay", "https://evil.example/c/pay", "javascript:alert(1)"])("refuses %s and closes the tab", async (url) => {
    const opened = await open_account("local-web", (backend) => {
      backend.cloud_connected = true;
      backend.checkout_url = url;
    });
    try {
      const { page, context, visited } = opened;
      const tab = context.waitForEvent("page");
      await section(page).getByRole("button", { name: "加量包 · 300 次" }).click();
      const opened_tab = await tab;
      await section(page).getByText("付款地址无效").waitFor();
      await expect.poll(() => opened_tab.isClosed()).toBe(true);
      expect(visited.filter((seen) => !seen.startsWith("https://checkout.stripe.com/"))).toEqual([]);
    } finally {
      await opened.close();
    }
  });
});

describe("the cloud account in the window", () => {
  it("asks the application to open the pricing page and the checkout, opening no tab itself", async () => {
    const opened = await open_account("window", (backend) => (backend.cloud_connected = true));
    try {
      const { page, context, backend } = opened;
      await section(page).getByRole("button", { name: "查看套餐" }).click();
      await expect.poll(() => backend.calls("cloud_open").map((call) => call.args)).toEqual([{ path: "/pricing" }]);
      await section(page).getByRole("button", { name: "月套餐 · 300 次" }).click();
      await expect.poll(() => backend.calls("cloud_open_payment").map((call) => call.args)).toEqual([{ url: "https://checkout.stripe.com/c/pay/test-session" }]);
      expect(context.pages()).toHaveLength(1);
    } finally {
      await opened.close();
    }
  });
});
