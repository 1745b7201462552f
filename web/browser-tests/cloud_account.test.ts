// The cloud account on the real back end, whose cloud base is a TLS fake of
// the service. The account page: a sign-in by device code through a tab
// prepared at the click, paced by the service's interval; sign-out; a
// checkout sent to its prepared tab (every https page the browser asks
// for is answered by the test, nothing leaves the machine). The poll's
// cloud step: signed in, it asks for the personal servers and connects to
// none unless there is exactly one; signed out, it asks nothing.
import type { Browser, BrowserContext, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { FAKE_CLOUD_TOKEN, FakeCloud, sign_in_to_fake_cloud } from "./fake_cloud.ts";
import { launch_browser, open_real_page, prepare_sample_vault, real_backend_kind, sent_args } from "./harness.ts";

const REAL = real_backend_kind();

let browser: Browser;
beforeAll(async () => {
  browser = await launch_browser();
});
afterAll(async () => {
  await browser?.close();
});

// Five seconds of the page's clock, then what `probe` reads. Small steps:
// a timer that meets the page's previous poll still answering is skipped,
// so one long jump would count how fast the back end answers.
async function tick<T>(page: Page, probe: () => T | Promise<T>): Promise<T> {
  await page.clock.runFor(5_000);
  return probe();
}

const sign_in = sign_in_to_fake_cloud;

describe.skipIf(REAL === null)("the poll's cloud step on the real back end", () => {
  it.each([
    ["no server", []],
    ["two servers", [{ id: "home" }, { id: "office" }]],
  ])("signed in with %s: asks for the servers and connects to none", async (_, servers) => {
    const cloud = await new FakeCloud().start();
    cloud.servers = servers;
    const opened = await open_real_page(browser, REAL!, {
      env: cloud.env(),
      clock: true,
      prepare: async (backend) => {
        await prepare_sample_vault(backend);
        await sign_in(backend);
      },
    });
    try {
      const { page, requests } = opened;
      await page.getByText("论坛账号").first().waitFor();
      await expect.poll(() => tick(page, () => cloud.count("/api/account/servers"))).toBeGreaterThanOrEqual(1);
      const loads = sent_args(requests, "load_snapshot").length;
      await expect.poll(() => tick(page, () => sent_args(requests, "load_snapshot").length)).toBeGreaterThan(loads);
      expect(sent_args(requests, "cloud_request")).toContainEqual({ path: "/api/account/servers" });
      expect(sent_args(requests, "sync_cloud_connect")).toHaveLength(0);
    } finally {
      await opened.close();
      await cloud.close();
    }
  });

  it("signed out: sends no cloud request", async () => {
    const cloud = await new FakeCloud().start();
    const opened = await open_real_page(browser, REAL!, { env: cloud.env(), clock: true, prepare: (backend) => prepare_sample_vault(backend) });
    try {
      const { page, requests } = opened;
      await page.getByText("论坛账号").first().waitFor();
      const loads = sent_args(requests, "load_snapshot").length;
      await expect.poll(() => tick(page, () => sent_args(requests, "load_snapshot").length)).toBeGreaterThan(loads + 1);
      expect(sent_args(requests, "cloud_status").length).toBeGreaterThanOrEqual(1);
      expect(sent_args(requests, "cloud_request")).toHaveLength(0);
      expect(cloud.paths).toEqual([]);
    } finally {
      await opened.close();
      await cloud.close();
    }
  });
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

const account = (page: Page) => page.locator("#cloud-account");

async function open_account(cloud: FakeCloud, signed_in: boolean) {
  const opened = await open_real_page(browser, REAL!, {
    env: cloud.env(),
    clock: true,
    prepare: async (backend) => {
      await prepare_sample_vault(backend);
      if (signed_in) await sign_in(backend);
    },
  });
  const visited = await stub_https(opened.context);
  const { page } = opened;
  await page.getByText("论坛账号").first().waitFor();
  await page.getByRole("button", { name: "设置", exact: true }).click();
  await page.getByRole("heading", { name: "官网账户" }).waitFor();
  return { ...opened, visited };
}

describe.skipIf(REAL === null)("the account page on the real back end", () => {
  it("signs in by device code through the prepared tab, at the service's pace, and signs out", async () => {
    const cloud = await new FakeCloud().start();
    cloud.pending_polls = 1;
    const opened = await open_account(cloud, false);
    try {
      const { page, context, backend, requests } = opened;
      const tab = context.waitForEvent("page");
      await account(page).getByRole("button", { name: "登录", exact: true }).click();
      const prepared = await tab;
      await account(page).getByText("JRNY-0001").waitFor();
      await expect.poll(() => prepared.url()).toBe(`${cloud.origin}/device?user_code=JRNY-0001`);
      expect(await prepared.evaluate(() => window.opener)).toBeNull();

      // The page polls every 5 s of its clock; the back end asks the service
      // no sooner than the service's interval, 5 s of real time, so the
      // steps go on until the token came.
      const email = account(page).getByText("me@example.com");
      await expect.poll(() => tick(page, () => email.isVisible()), { timeout: 30_000, interval: 500 }).toBe(true);
      await account(page).getByText("已登录").waitFor();
      await account(page).getByText("300次可用").waitFor();
      const tokens = cloud.sent("/api/auth/device/token");
      expect(tokens).toHaveLength(2);
      expect(tokens[1]!.at - tokens[0]!.at).toBeGreaterThanOrEqual(4_900);
      expect(sent_args(requests, "cloud_device_poll").length).toBeGreaterThan(2);
      expect(cloud.sent("/api/account/balance").map((request) => request.authorization)).toContain(`Bearer ${FAKE_CLOUD_TOKEN}`);
      const status = (await backend.invoke("cloud_status")) as { expiresAt: number };
      expect(Object.keys(status).sort()).toEqual(["connected", "email", "expiresAt"]);
      expect(status).toMatchObject({ connected: true, email: "me@example.com" });
      // The service's hour, from the token's arrival.
      expect(Math.abs(status.expiresAt - (tokens[1]!.at + 3_600_000))).toBeLessThan(60_000);

      await account(page).getByRole("button", { name: "退出登录" }).click();
      await account(page).getByRole("button", { name: "登录", exact: true }).waitFor();
      expect(cloud.sent("/api/auth/sign-out").map((request) => request.authorization)).toEqual([`Bearer ${FAKE_CLOUD_TOKEN}`]);
      expect(await backend.invoke("cloud_status")).toEqual({ connected: false });
      expect(await account(page).getByText("me@example.com").count()).toBe(0);
    } finally {
      await opened.close();
      await cloud.close();
    }
  });

  it("sends a checkout's address to its prepared tab, one request id for two clicks", async () => {
    const cloud = await new FakeCloud().start();
    const opened = await open_account(cloud, true);
    try {
      const { page, context, visited } = opened;
      await account(page).getByText("me@example.com").waitFor();
      for (let round = 0; round < 2; round += 1) {
        const tab = context.waitForEvent("page");
        await account(page).getByRole("button", { name: "月套餐 · 300 次" }).click();
        const prepared = await tab;
        await expect.poll(() => prepared.url()).toBe("https://checkout.stripe.com/c/pay/test-session");
        await prepared.close();
      }
      const checkouts = cloud.sent("/api/account/checkout");
      expect(checkouts.map((request) => request.authorization)).toEqual([`Bearer ${FAKE_CLOUD_TOKEN}`, `Bearer ${FAKE_CLOUD_TOKEN}`]);
      const bodies = checkouts.map((request) => request.body as { kind: string; currency: string; requestId: string });
      expect(bodies[0]).toMatchObject({ kind: "monthly", currency: "cny" });
      expect(bodies[0]!.requestId).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
      expect(bodies[1]).toEqual(bodies[0]);
      expect(visited.filter((url) => url.startsWith("https://checkout.stripe.com/"))).toHaveLength(2);
    } finally {
      await opened.close();
      await cloud.close();
    }
  });

  it("closes the prepared tab when the service answers a checkout off the payment host", async () => {
    const cloud = await new FakeCloud().start();
    cloud.checkout_url = "https://evil.example/c/pay";
    const opened = await open_account(cloud, true);
    try {
      const { page, context, visited } = opened;
      await account(page).getByText("me@example.com").waitFor();
      const tab = context.waitForEvent("page");
      await account(page).getByRole("button", { name: "加量包 · 300 次" }).click();
      const prepared = await tab;
      await account(page).getByText("付款地址无效").waitFor();
      await expect.poll(() => prepared.isClosed()).toBe(true);
      expect(cloud.sent("/api/account/checkout").map((request) => request.body)).toMatchObject([{ kind: "topup", currency: "cny" }]);
      expect(visited).toEqual([]);
    } finally {
      await opened.close();
      await cloud.close();
    }
  });
});
