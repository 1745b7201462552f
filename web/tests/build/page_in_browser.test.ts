// Loads the built page in a real Chromium under the two content security
// policies it must live with: the local web server's (with the page marked as
// served by the application) and the window's. The page must mount, log no
// policy violation or error, and in local web mode move the access token out
// of the address.
//
// Needs Debian's chromium (installed by scripts/install-deps); the browser
// only ever talks to a server of this test on the loopback address.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser } from "playwright-core";
import { ACCESS_TOKEN, launch_browser, open_page } from "../../browser-tests/harness.ts";

let browser: Browser;

beforeAll(async () => {
  browser = await launch_browser();
}, 60_000);

afterAll(async () => {
  await browser?.close();
});

describe.each([
  { name: "local web server", mode: "local-web" as const, title: "创建记忆库" },
  { name: "window", mode: "preview" as const, title: "随手记" },
])("built page under the $name policy", ({ mode, title }) => {
  it("mounts without errors and handles the access fragment", async () => {
    const opened = await open_page(browser, mode, { path: `/#access=${ACCESS_TOKEN}` });
    try {
      const { page, origin, problems } = opened;
      await page.waitForSelector("#app h1");
      if (title) await page.waitForSelector(`h1:has-text("${title}")`);

      expect(await page.evaluate(() => document.styleSheets.length)).toBeGreaterThan(0);
      const stored = await page.evaluate(() => sessionStorage.getItem("varnello-access"));
      if (mode === "local-web") {
        expect(stored).toBe(ACCESS_TOKEN);
        expect(page.url()).toBe(`${origin}/`);
      } else {
        expect(stored).toBeNull();
        expect(page.url()).toBe(`${origin}/#access=${ACCESS_TOKEN}`);
      }
      expect(problems.filter((text) => !text.includes("401"))).toEqual([]);
    } finally {
      await opened.close();
    }
  }, 30_000);
});
