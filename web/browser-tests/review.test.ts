// Reviewing a proposal in the inbox card: finance entries and their review
// tick, a model's proposal with its counts, cancels and invalid edits, and
// vault text shown as text only.
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { FakeBackend, sample_vault } from "./fake_backend.ts";
import { launch_browser, open_page, type OpenedPage } from "./harness.ts";

let browser: Browser;
beforeAll(async () => {
  browser = await launch_browser();
});
afterAll(async () => {
  await browser?.close();
});

async function capture(page: Page, text: string): Promise<void> {
  await page.getByLabel("告诉Tolvane一件事").fill(text);
  await page.getByRole("button", { name: "整理预览" }).click();
  await page.getByRole("heading", { name: "变更预览" }).waitFor();
}

const MODEL_TEXT = "新邮箱 Kumo，用它注册了论坛账号，月费 10，到时提醒我";

function model_reply(name = "Kumo 论坛", attribute = "monthly_fee") {
  return JSON.stringify({
    entitiesToCreate: [
      { ref: "mail", name: "Kumo 邮箱", type: "Email", status: "ACTIVE", attributes: {}, notes: "", evidence: MODEL_TEXT },
      { ref: "forum", name, type: "Account", status: "ACTIVE", attributes: { [attribute]: 10 }, notes: "", evidence: MODEL_TEXT },
    ],
    entitiesToUpdate: [],
    relationsToCreate: [{ from: "forum", to: "mail", type: "REGISTERED_WITH", note: "", evidence: MODEL_TEXT }],
    eventsToCreate: [
      { entityRef: "forum", type: "REMINDER", dueAt: "2026-12-15", precision: "day", policy: "REVIEW", note: "", evidence: MODEL_TEXT },
    ],
    uncertainty: [],
  });
}

/** Answers the preview's model calls (the default local provider) with `reply`. */
async function route_model(page: Page, reply: string): Promise<void> {
  await page.route("http://localhost:11434/api/chat", (route) =>
    route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ message: { role: "assistant", content: reply } }) }),
  );
}

/** The preview with its model provider routed, or the window whose fake bridge answers the model. */
async function open_with_model(mode: "preview" | "window", reply: string): Promise<OpenedPage> {
  if (mode === "preview") {
    const opened = await open_page(browser, "preview", { bypass_csp: true });
    await route_model(opened.page, reply);
    await opened.page.getByRole("heading", { name: "随手记" }).waitFor();
    return opened;
  }
  const backend = FakeBackend.with_vault(sample_vault());
  backend.model_replies = [reply];
  const opened = await open_page(browser, "window", { backend });
  await opened.page.getByRole("heading", { name: "随手记" }).waitFor();
  return opened;
}

const footer = (page: Page) => ({
  later: page.getByRole("button", { name: "稍后确认" }),
  confirm: page.getByRole("button", { name: "确认保存" }),
  count: page.locator(".card-footer .muted"),
});

describe("finance entries in the card", () => {
  it("lists both entries, shows an amount the text lacks, and books only after the tick", async () => {
    const opened = await open_page(browser, "preview");
    try {
      const { page, problems } = opened;
      await capture(page, "早饭8块，打车35");
      const entries = page.locator(".finance-entry");
      expect(await entries.count()).toBe(2);
      expect(await entries.getByLabel("金额").evaluateAll((inputs) => inputs.map((input) => (input as HTMLInputElement).value))).toEqual(["8.00", "35.00"]);
      await page.getByText("2 项变更").waitFor();

      await entries.first().getByLabel("金额").fill("9");
      await page.locator(".amount-issues").getByText("CNY 9 未在原文中找到").waitFor();
      await footer(page).confirm.click();
      await page.getByRole("alert").filter({ hasText: "请先处理金额或账户待确认项" }).waitFor();
      expect(await page.getByRole("heading", { name: "变更预览" }).count()).toBe(1);
      // The refused confirm reloaded the vault; the card keeps the edit.
      expect(await entries.first().getByLabel("金额").inputValue()).toBe("9");

      await page.getByLabel("我已核对金额、账户和日期").check();
      await footer(page).confirm.click();
      await page.getByRole("heading", { name: "账本" }).waitFor();
      await page.getByText(/2 笔流水/).waitFor();
      expect(problems).toEqual([]);
    } finally {
      await opened.close();
    }
  });
});

describe("editing finance entries", () => {
  it("switches a spend to income, and blocks both buttons while an added entry has no amount", async () => {
    const opened = await open_page(browser, "preview");
    try {
      const { page, problems } = opened;
      await capture(page, "早饭8块，打车35");
      const { later, confirm } = footer(page);
      const first = page.locator(".finance-entry").first();
      await first.getByLabel("类型").selectOption({ label: "收入" });
      expect(await first.getByLabel("收款账户").inputValue()).toBe("未指定账户");
      expect(await first.getByLabel("分类").inputValue()).toBe("其他收入");

      await page.getByRole("button", { name: "＋ 一笔" }).click();
      expect(await page.locator(".finance-entry").count()).toBe(3);
      await page.getByRole("alert").filter({ hasText: "请检查金额、日期和所选账户" }).waitFor();
      expect([await later.isDisabled(), await confirm.isDisabled()]).toEqual([true, true]);
      await page.locator(".finance-entry").last().getByLabel("金额").fill("35");
      expect([await later.isEnabled(), await confirm.isEnabled()]).toEqual([true, true]);
      await page.locator(".finance-entry").last().getByRole("button", { name: "移除" }).click();
      expect(await page.locator(".finance-entry").count()).toBe(2);
      expect(problems).toEqual([]);
    } finally {
      await opened.close();
    }
  });
});

describe("the removal buttons", () => {
  it("are outlined words, not bars across the entry", async () => {
    const opened = await open_page(browser, "preview");
    try {
      const { page } = opened;
      await capture(page, "早饭8块，打车35");
      const first = page.locator(".finance-entry").first();
      const measured = await first.evaluate((entry) => {
        const button = [...entry.querySelectorAll("button")].find((item) => item.textContent === "移除")!;
        const style = getComputedStyle(button);
        return {
          entry: entry.getBoundingClientRect().width,
          button: button.getBoundingClientRect().width,
          background: style.backgroundColor,
          border: style.borderTopStyle,
        };
      });
      expect(measured.button).toBeLessThan(measured.entry / 3);
      expect([measured.background, measured.border]).toEqual(["rgba(0, 0, 0, 0)", "solid"]);
    } finally {
      await opened.close();
    }
  });
});

describe("a model's proposal in the card", () => {
  it.each(["preview", "window"] as const)("%s: counts the changes, lowers the count on a cancel, blocks a letter in a number, and empties an unknown date", async (mode) => {
    const opened = await open_with_model(mode, model_reply());
    try {
      const { page, problems } = opened;
      await capture(page, MODEL_TEXT);
      const { later, confirm, count } = footer(page);
      expect(await count.textContent()).toBe("4 项变更");
      await page.getByText("＋ 4 新增 ↔ 0 修改 － 0 删除").waitFor();
      expect(await confirm.isEnabled()).toBe(true);

      await page.getByText("修改提案").click();
      const fee = page.getByLabel("monthly_fee", { exact: true });
      await fee.fill("1x");
      await page.getByRole("alert").filter({ hasText: "数字属性需要有效数字" }).waitFor();
      expect([await later.isDisabled(), await confirm.isDisabled()]).toEqual([true, true]);
      await fee.fill("12");
      expect([await later.isEnabled(), await confirm.isEnabled()]).toEqual([true, true]);
      expect(await page.getByRole("alert").count()).toBe(0);

      const event = page.locator(".change-form").filter({ has: page.getByLabel("日期精度") });
      await event.getByLabel("日期精度").selectOption({ label: "还不确定" });
      const date = event.getByLabel("日期", { exact: true });
      expect([await date.inputValue(), await date.isDisabled()]).toEqual(["", true]);

      await page.getByRole("button", { name: "取消Kumo 论坛 → Kumo 邮箱的＋ 新增变更" }).click();
      expect(await count.textContent()).toBe("3 项变更");
      await page.getByText("Kumo 论坛：待补注册 / 登录方式").waitFor();
      expect(await confirm.isDisabled()).toBe(true);
      await page.getByRole("button", { name: "标记待整理" }).click();
      expect(await confirm.isEnabled()).toBe(true);
      expect(problems).toEqual([]);
    } finally {
      await opened.close();
    }
  });

  it.each(["preview", "window"] as const)("%s: 重新理解 asks the model again and restages the capture", async (mode) => {
    const opened = await open_with_model(mode, model_reply());
    try {
      const { page, backend } = opened;
      let asked = 0;
      if (mode === "preview") {
        await page.unroute("http://localhost:11434/api/chat");
        await page.route("http://localhost:11434/api/chat", (route) => {
          asked += 1;
          const reply = model_reply(asked === 1 ? "Kumo 论坛" : "Kumo 社区");
          return route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ message: { role: "assistant", content: reply } }) });
        });
      } else {
        backend.model_replies = [model_reply("Kumo 论坛"), model_reply("Kumo 社区")];
      }
      await capture(page, MODEL_TEXT);
      await page.getByRole("article", { name: "＋ 新增记忆：Kumo 论坛" }).waitFor();
      await page.locator(".card-footer").getByRole("button", { name: "重新理解" }).click();
      await page.getByRole("article", { name: "＋ 新增记忆：Kumo 社区" }).waitFor();
      expect(await page.getByRole("article", { name: "＋ 新增记忆：Kumo 论坛" }).count()).toBe(0);
      if (mode === "window") expect(backend.calls("stage_proposal")).toHaveLength(2);
      else expect(asked).toBe(2);
    } finally {
      await opened.close();
    }
  });

  it("opens the first record after a confirm", async () => {
    const opened = await open_with_model("preview", model_reply());
    try {
      const { page } = opened;
      await capture(page, MODEL_TEXT);
      await footer(page).confirm.click();
      await page.getByRole("button", { name: "← 返回记忆列表" }).waitFor();
      // The record the confirm lists first: either of the two, linked to the other.
      await page.getByRole("heading", { name: /^Kumo (论坛|邮箱)$/ }).waitFor();
      await page.getByText(/注册方式 Kumo (论坛|邮箱)/).waitFor();
    } finally {
      await opened.close();
    }
  });
});

describe("vault and model text in the card", () => {
  it("shows markup and script addresses as text in the words, the diff and the form", async () => {
    const markup = "<img src=x onerror=alert(1)>";
    const opened = await open_with_model("preview", model_reply(markup, markup));
    try {
      const { page, problems } = opened;
      let dialogs = 0;
      page.on("dialog", (dialog) => {
        dialogs += 1;
        void dialog.dismiss();
      });
      await capture(page, `${MODEL_TEXT} ${markup} javascript:alert(1)`);
      await page.locator(".raw-text").getByText(markup, { exact: false }).waitFor();
      await page.getByRole("heading", { name: markup }).first().waitFor();
      await page.getByText("修改提案").click();
      expect(await page.locator(".inbox-card").getByText(markup, { exact: true }).count()).toBeGreaterThan(0);
      expect(await page.locator(".inbox-card img, .inbox-card a[href^='javascript']").count()).toBe(0);
      expect(dialogs).toBe(0);
      expect(problems).toEqual([]);
    } finally {
      await opened.close();
    }
  });
});
