// The poll's cloud step on the real back end, whose cloud account goes to a
// TLS fake of the service: signed in, it asks for the personal servers and
// connects to none unless there is exactly one; signed out, it asks nothing.
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { FakeCloud } from "./fake_cloud.ts";
import { launch_browser, open_real_page, prepare_sample_vault, real_backend_kind, sent_args, type RealBackend } from "./harness.ts";

const REAL = real_backend_kind();

let browser: Browser;
beforeAll(async () => {
  browser = await launch_browser();
});
afterAll(async () => {
  await browser?.close();
});

// One interval tick of the page's clock, then what `probe` reads.
async function tick<T>(page: Page, probe: () => T | Promise<T>): Promise<T> {
  await page.clock.runFor(30_000);
  return probe();
}

// The device-code sign-in as the page makes it, one poll after the
// service's 5-second pace.
async function sign_in(backend: RealBackend): Promise<void> {
  await backend.invoke("cloud_device_start");
  await new Promise((resolve) => setTimeout(resolve, 5_100));
  expect(await backend.invoke("cloud_device_poll")).toEqual({ connected: true });
}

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
  }, 60_000);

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
