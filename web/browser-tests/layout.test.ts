// Layout measured in the page at the narrow breakpoints, with screenshots
// kept under test-results/ for a look by eye; reduced motion; and vault text
// that must stay text.
import { mkdirSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import type { Browser } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { FakeBackend, sample_vault } from "./fake_backend.ts";
import { launch_browser, open_page, RESULTS } from "./harness.ts";

let browser: Browser;
beforeAll(async () => {
  browser = await launch_browser();
  mkdirSync(RESULTS, { recursive: true });
});
afterAll(async () => {
  await browser?.close();
});

function with_pending_capture() {
  const vault = sample_vault();
  (vault.captures as unknown[]).push({ id: "c1", rawText: "待整理的一条", inputType: "text", timestamp: "2026-11-03T00:00:00Z", status: "PENDING" });
  return FakeBackend.with_vault(vault);
}

describe("narrow windows", () => {
  it("at 600 px shows a bottom bar of six equal buttons that no notice covers", async () => {
    const opened = await open_page(browser, "local-web", { backend: with_pending_capture(), width: 600, height: 800 });
    try {
      const { page } = opened;
      await page.getByRole("heading", { name: "随手记" }).waitFor();
      // A notice: store a capture without parsing.
      await page.getByLabel("告诉Tolvane一件事").fill("一条短记录");
      await page.getByRole("button", { name: "先存原文" }).click();
      await page.getByRole("status").filter({ hasText: "已存入待确认" }).waitFor();

      const measured = await page.evaluate(() => {
        const rect = (element: Element | null) => element?.getBoundingClientRect().toJSON() as DOMRect;
        const buttons = [...document.querySelectorAll(".main-nav .nav-button")].map((button) => rect(button));
        return {
          bar: rect(document.querySelector(".sidebar")),
          buttons,
          labels: [...document.querySelectorAll(".main-nav .nav-label")].map((label) => getComputedStyle(label).display),
          notice: rect(document.querySelector(".notice")),
          h1: getComputedStyle(document.querySelector("h1")!).fontSize,
          width: window.innerWidth,
          height: window.innerHeight,
        };
      });
      await page.screenshot({ path: join(RESULTS, "layout-600.png") });

      expect(measured.buttons).toHaveLength(6);
      const widths = measured.buttons.map((button) => Math.round(button.width));
      expect(Math.max(...widths) - Math.min(...widths)).toBeLessThanOrEqual(1);
      expect(measured.bar.bottom).toBeCloseTo(measured.height, 0);
      expect(measured.bar.width).toBeCloseTo(measured.width, 0);
      for (const button of measured.buttons) expect(button.top).toBeGreaterThanOrEqual(measured.bar.top);
      expect(measured.labels.every((display) => display !== "none")).toBe(true);
      expect(measured.notice.bottom).toBeLessThanOrEqual(measured.bar.top);
      expect(measured.h1).toBe("26px");
    } finally {
      await opened.close();
    }
  });

  it("at 850 px narrows the sidebar to icons with its labels hidden", async () => {
    const opened = await open_page(browser, "local-web", { backend: with_pending_capture(), width: 850, height: 800 });
    try {
      const { page } = opened;
      await page.getByRole("heading", { name: "随手记" }).waitFor();
      const measured = await page.evaluate(() => ({
        sidebar: document.querySelector(".sidebar")!.getBoundingClientRect().width,
        main: document.querySelector(".main-area")!.getBoundingClientRect().left,
        hidden: [...document.querySelectorAll(".nav-label, .nav-count, .provider-line, .brand-text")].map(
          (element) => (element as HTMLElement).offsetParent === null,
        ),
        side_columns: getComputedStyle(document.querySelector(".home-side")!).gridTemplateColumns.split(" ").length,
      }));
      await page.screenshot({ path: join(RESULTS, "layout-850.png") });
      expect(measured.sidebar).toBe(76);
      expect(measured.main).toBe(76);
      expect(measured.hidden.length).toBeGreaterThan(6);
      expect(measured.hidden.every(Boolean)).toBe(true);
      expect(measured.side_columns).toBe(2);
      // Navigation still works by icon.
      await page.getByRole("button", { name: "记忆", exact: true }).click();
      await page.getByRole("heading", { name: "你的记忆" }).waitFor();
    } finally {
      await opened.close();
    }
  });

  it("keeps the full sidebar with labels on a wide window", async () => {
    const opened = await open_page(browser, "local-web", { backend: with_pending_capture(), width: 1280, height: 800 });
    try {
      const { page } = opened;
      await page.getByRole("heading", { name: "随手记" }).waitFor();
      expect(await page.evaluate(() => document.querySelector(".sidebar")!.getBoundingClientRect().width)).toBe(184);
      await page.getByRole("button", { name: "待确认 1" }).waitFor();
      await page.screenshot({ path: join(RESULTS, "layout-1280.png") });
    } finally {
      await opened.close();
    }
  });
});

describe("the model settings", () => {
  it("give the address field the row's width, so a long address is read whole", async () => {
    const opened = await open_page(browser, "local-web", { backend: with_pending_capture(), width: 1280, height: 800 });
    try {
      const { page } = opened;
      await page.getByRole("heading", { name: "随手记" }).waitFor();
      await page.getByRole("button", { name: "设置", exact: true }).click();
      await page.getByRole("button", { name: "自带 API Key" }).click();
      const address = page.getByLabel("接口地址");
      await address.fill("https://models.example-provider.internal/api/v1/x");
      const measured = await address.evaluate((input: HTMLInputElement) => ({
        field: input.getBoundingClientRect().width,
        row: input.closest(".form-grid")!.parentElement!.getBoundingClientRect().width,
        text: input.scrollWidth,
        shown: input.clientWidth,
      }));
      await page.locator("#ai-settings").screenshot({ path: join(RESULTS, "settings-model-address.png") });
      expect(measured.field).toBeGreaterThan(427);
      expect(measured.text).toBeLessThanOrEqual(measured.shown);
      expect(measured.field / measured.row).toBeGreaterThan(0.9);
    } finally {
      await opened.close();
    }
  });
});

describe("motion and text safety", () => {
  it("stills the settings switch when reduced motion is preferred", async () => {
    const opened = await open_page(browser, "window", { backend: FakeBackend.with_vault(sample_vault()), reduced_motion: true });
    try {
      const { page } = opened;
      await page.getByRole("button", { name: "设置", exact: true }).click();
      const transition = await page.getByRole("switch", { name: "记住这台电脑" }).evaluate((element) => getComputedStyle(element).transitionDuration);
      expect(transition).toBe("0s");
    } finally {
      await opened.close();
    }
  });

  it("shows vault text as text: markup stays visible and a javascript: value never becomes a link", async () => {
    const opened = await open_page(browser, "local-web", { backend: FakeBackend.with_vault(sample_vault()) });
    try {
      const { page } = opened;
      await page.getByText("<b>SuperGrok</b>").first().waitFor();
      expect(await page.locator("b").count()).toBe(0);
      await page.getByText("论坛账号").first().click();
      await page.getByText("javascript:alert(1)").waitFor();
      const links = await page.evaluate(() =>
        [...document.querySelectorAll("[href], [src]")].map((element) => element.getAttribute("href") ?? element.getAttribute("src")),
      );
      expect(links.some((link) => link?.startsWith("javascript:"))).toBe(false);
    } finally {
      await opened.close();
    }
  });

  it("never renders raw markup from a component", () => {
    const folder = join(import.meta.dirname, "../src");
    const sources = (dir: string): string[] =>
      readdirSync(dir, { withFileTypes: true }).flatMap((entry) =>
        entry.isDirectory() ? sources(join(dir, entry.name)) : entry.name.endsWith(".svelte") ? [join(dir, entry.name)] : [],
      );
    const files = sources(folder);
    expect(files.length).toBeGreaterThan(5);
    for (const path of files) expect(readFileSync(path, "utf8")).not.toContain("{@html");
  });
});

describe("a long memory list", () => {
  it("draws a screenful of rows, and scrolling to the end reaches and opens the last memory", async () => {
    const vault = sample_vault();
    vault.entities = Array.from({ length: 3_000 }, (_, index) => ({
      id: `many-${index}`,
      name: `Memory ${String(index).padStart(4, "0")}`,
      category: "Generic",
      status: "ACTIVE",
      privacy: "PRIVATE",
      tags: [],
      fields: [],
      createdAt: "2026-01-01T00:00:00.000Z",
      updatedAt: "2026-01-01T00:00:00.000Z",
    }));
    vault.relations = [];
    vault.events = [];
    const opened = await open_page(browser, "local-web", { backend: FakeBackend.with_vault(vault) });
    try {
      const { page } = opened;
      await page.getByRole("button", { name: "记忆", exact: true }).click();
      await page.getByText("3000 条记忆", { exact: true }).waitFor();
      const rows = page.locator(".entity-list .entity-row");
      expect(await rows.count()).toBeGreaterThan(10);
      expect(await rows.count()).toBeLessThan(200);
      // The list keeps the height of all its rows, so the page scrolls as far as before.
      expect(await page.evaluate(() => document.documentElement.scrollHeight)).toBeGreaterThan(3_000 * 40);

      // Anywhere in the list, the middle of the screen shows a row, never the padding.
      for (const part of [0.25, 0.5, 0.75]) {
        await page.evaluate((part) => window.scrollTo(0, document.documentElement.scrollHeight * part), part);
        await expect
          .poll(() =>
            page.evaluate(() => {
              const list = document.querySelector(".entity-list")!.getBoundingClientRect();
              const found = document.elementFromPoint(list.left + list.width / 2, window.innerHeight / 2);
              return found?.closest(".entity-row") ? "row" : (found?.className ?? "nothing");
            }),
          )
          .toBe("row");
      }

      await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
      const last = page.getByRole("button", { name: /Memory 2999/ });
      await last.waitFor();
      expect(await rows.count()).toBeLessThan(200);
      await last.click();
      await page.getByRole("heading", { name: "Memory 2999" }).waitFor();
    } finally {
      await opened.close();
    }
  });
});
