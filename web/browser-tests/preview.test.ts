// The browser preview: no back end, the sample vault in the page, and the
// settings it hides or disables; a capture booked, confirmed and undone on
// the preview's own twins; the memory list's needs-relations filter.
import type { Browser } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launch_browser, open_page } from "./harness.ts";

let browser: Browser;
beforeAll(async () => {
  browser = await launch_browser();
});
afterAll(async () => {
  await browser?.close();
});

describe("preview boot", () => {
  it("opens on Home with the preview bar, recent memories and the agenda", async () => {
    const opened = await open_page(browser, "preview");
    try {
      const { page, requests, problems } = opened;
      await page.getByRole("heading", { name: "随手记" }).waitFor();
      await page.getByText("浏览器预览 · 刷新会清空数据").waitFor();
      expect(await page.locator(".recent .entity-row").count()).toBe(6);
      const agenda = page.locator(".agenda .agenda-row");
      expect(await agenda.count()).toBe(3);
      expect(await agenda.first().textContent()).toMatch(/不续费/);
      await page.getByText("没有待确认的记录。").waitFor();
      expect(requests.some((request) => request.path.startsWith("/api/"))).toBe(false);
      expect(problems).toEqual([]);
    } finally {
      await opened.close();
    }
  });

  it("hides auto-lock, sync and the cloud account, disables backups and offers no cloud model", async () => {
    const opened = await open_page(browser, "preview");
    try {
      const { page } = opened;
      await page.getByRole("button", { name: "设置", exact: true }).click();
      await page.getByRole("heading", { name: "模型" }).waitFor();
      for (const heading of ["自动锁定", "同步", "官网账户", "打开与锁定", "语音输入"]) {
        expect(await page.getByRole("heading", { name: heading, exact: true }).count()).toBe(0);
      }
      await page.getByRole("heading", { name: "记忆库" }).waitFor();
      expect(await page.getByRole("button", { name: "导出加密备份" }).isDisabled()).toBe(true);
      expect(await page.locator("label", { hasText: "恢复加密备份" }).locator("input").isDisabled()).toBe(true);
      const providers = await page.locator(".provider-choices .choice").allTextContents();
      expect(providers).toEqual(["Ollama", "自带 API Key"]);
      expect(await page.getByText("Ctrl Shift Space", { exact: true }).count()).toBe(1);
      expect(await page.getByRole("button", { name: "关闭全局快捷键" }).count()).toBe(0);
    } finally {
      await opened.close();
    }
  });

  it("locks and unlocks with any password, keeping the sample vault", async () => {
    const opened = await open_page(browser, "preview");
    try {
      const { page } = opened;
      await page.getByRole("heading", { name: "随手记" }).waitFor();
      const first = await page.locator(".recent .entity-name").first().textContent();
      await page.keyboard.press("Control+Shift+L");
      await page.getByRole("heading", { name: "解锁记忆库" }).waitFor();
      expect(await page.getByText("导入加密备份").count()).toBe(0);
      await page.getByLabel("主密码").fill("anything");
      await page.getByRole("button", { name: "解锁" }).click();
      await page.getByRole("heading", { name: "随手记" }).waitFor();
      expect(await page.locator(".recent .entity-name").first().textContent()).toBe(first);
    } finally {
      await opened.close();
    }
  });
});

describe("capture to ledger and back in the preview", () => {
  it("confirms two booked expenses, shows Ledger, and undoes them with a reversal", async () => {
    const opened = await open_page(browser, "preview");
    try {
      const { page } = opened;
      await page.getByLabel("告诉Tolvane一件事").fill("午餐22.5，打车14.7");
      await page.getByRole("button", { name: "整理预览" }).click();
      await page.getByRole("heading", { name: "变更预览" }).waitFor();
      await page.getByRole("button", { name: "确认保存" }).click();
      await page.getByRole("heading", { name: "账本" }).waitFor();
      await page.getByText(/2 笔流水/).waitFor();
      await page.getByRole("button", { name: "撤销这次变更" }).click();
      await page.getByRole("status").filter({ hasText: "已撤销，账本已生成抵消记录" }).waitFor();
      await page.getByText(/4 笔流水/).waitFor();
    } finally {
      await opened.close();
    }
  });
});

describe("memory", () => {
  it("filters the entities that lack relations and explains what is missing", async () => {
    const opened = await open_page(browser, "preview");
    try {
      const { page } = opened;
      await page.getByRole("button", { name: "记忆", exact: true }).click();
      await page.getByRole("heading", { name: "你的记忆" }).waitFor();
      const total = await page.locator(".entity-list .entity-row").count();
      expect(await page.getByText(`${total} 条记忆`).count()).toBe(1);
      const filter = page.getByRole("button", { name: /^待补关联 \d+$/ });
      const count = Number((await filter.textContent())!.replace(/\D/g, ""));
      expect(count).toBeGreaterThan(0);
      await filter.click();
      await page.getByText(`${count} 条记忆`).waitFor();
      const rows = page.locator(".entity-list .entity-row");
      expect(await rows.count()).toBe(count);
      for (const text of await rows.allTextContents()) expect(text).toContain(" · 待补关联");

      await rows.first().click();
      await page.getByRole("button", { name: "← 返回记忆列表" }).waitFor();
      await page.getByRole("button", { name: /^补全关联/ }).waitFor();
      await page.getByRole("button", { name: "← 返回记忆列表" }).click();
      await page.getByRole("heading", { name: "你的记忆" }).waitFor();

      await page.getByRole("button", { name: "全部", exact: true }).click();
      await page.getByLabel("搜索记忆").fill("zzzz-nothing");
      await page.getByText("没有找到相关记忆。试试名称、地区或备注中的关键词。").waitFor();
      await page.getByRole("button", { name: "清除搜索" }).click();
      await page.getByText(`${total} 条记忆`).waitFor();
    } finally {
      await opened.close();
    }
  });
});
