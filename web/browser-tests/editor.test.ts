// The entity editor and the relation completion in the browser: a card
// refused without its issuer and connected through the picker, reminders
// with and without dates, "存为待整理", a deletion that unlinks a record with
// a secret relation, and relations completed from fields.
import type { Page } from "playwright-core";
import type { Browser } from "playwright-core";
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

async function open_mode(mode: "preview" | "window", backend = FakeBackend.with_vault(sample_vault())): Promise<OpenedPage> {
  const opened = await open_page(browser, mode, mode === "window" ? { backend } : {});
  await opened.page.getByRole("heading", { name: "随手记" }).waitFor();
  return opened;
}

async function new_record(page: Page): Promise<void> {
  await page.getByRole("button", { name: "记忆", exact: true }).click();
  await page.getByRole("button", { name: "＋ 新建记录" }).click();
  await page.getByRole("dialog").getByRole("heading", { name: "新建记录" }).waitFor();
}

interface SavedVault {
  entities: { name: string; status: string }[];
  events: { type: string; status: string; dueAt?: string }[];
}

describe("the entity editor", () => {
  it.each(["preview", "window"] as const)("%s: refuses a card without its issuer, then connects one through the picker", async (mode) => {
    const opened = await open_mode(mode);
    try {
      const { page, problems } = opened;
      await new_record(page);
      const dialog = page.getByRole("dialog");
      await dialog.getByLabel("名称").fill("工资卡");
      await dialog.getByLabel("类型").selectOption({ label: "银行卡" });
      await dialog.getByRole("button", { name: "保存", exact: true }).click();
      await dialog.getByRole("alert").filter({ hasText: "请选择银行 / 发卡方" }).waitFor();

      const picker = dialog.getByLabel("银行 / 发卡方", { exact: true });
      await picker.fill("招商银行");
      await dialog.getByRole("button", { name: "＋ 新建“招商银行” >" }).click();
      await dialog.getByRole("button", { name: "解除招商银行关联" }).waitFor();
      expect(await dialog.getByRole("alert").count()).toBe(0);
      await dialog.getByRole("button", { name: "解除招商银行关联" }).click();
      const existing = mode === "preview" ? "Kumomail 主账号" : "论坛账号";
      await picker.fill(existing.slice(0, 4));
      await dialog.getByRole("button", { name: new RegExp(`^${existing}`) }).click();
      await dialog.getByRole("button", { name: `解除${existing}关联` }).waitFor();

      await dialog.getByRole("button", { name: "保存", exact: true }).click();
      await page.getByRole("status").filter({ hasText: "已保存" }).waitFor();
      expect(await page.getByRole("dialog").count()).toBe(0);
      await page.getByRole("heading", { name: "工资卡" }).waitFor();
      expect(problems).toEqual([]);
    } finally {
      await opened.close();
    }
  });

  it("saves a dateless 待确认 reminder without its date, refuses a dateless 待处理 one, and saves NEEDS_REVIEW", async () => {
    const opened = await open_mode("window");
    try {
      const { page, backend } = opened;
      await new_record(page);
      const dialog = page.getByRole("dialog");
      await dialog.getByLabel("名称").fill("新卡");
      await dialog.getByLabel("类型").selectOption({ label: "银行卡" });
      await dialog.getByRole("button", { name: "＋ 提醒" }).click();
      await dialog.getByRole("button", { name: "存为待整理" }).click();
      await dialog.getByRole("alert").filter({ hasText: "即将到期事件需要明确日期；未知日期请标记 UNKNOWN" }).waitFor();
      expect(backend.calls("save_snapshot")).toEqual([]);

      await dialog.getByLabel("状态").last().selectOption({ label: "待确认" });
      await dialog.getByRole("button", { name: "保存", exact: true }).click();
      await page.getByRole("status").filter({ hasText: "已保存" }).waitFor();
      const saved = backend.calls("save_snapshot")[0]?.args["snapshot"] as SavedVault;
      expect(saved.entities.find((entity) => entity.name === "新卡")?.status).toBe("NEEDS_REVIEW");
      const reminder = saved.events.find((event) => event.type === "REMINDER");
      expect(reminder?.status).toBe("UNKNOWN");
      expect(reminder && Object.hasOwn(reminder, "dueAt")).toBe(false);
    } finally {
      await opened.close();
    }
  });

  it("deletes a record whose only relation is secret, sending its id to unlink", async () => {
    const vault = sample_vault() as { entities: unknown[]; relations: unknown[] };
    const now = "2026-11-01T08:00:00.000Z";
    vault.entities.push({ id: "hidden", name: "隐藏", category: "Generic", status: "ACTIVE", privacy: "SECRET", tags: [], fields: [], createdAt: now, updatedAt: now });
    vault.relations.push({ id: "r-hidden", sourceId: "entity-site", type: "RELATED_TO", targetId: "hidden", note: null, privacy: "SECRET", createdAt: now });
    const opened = await open_mode("window", FakeBackend.with_vault(vault));
    try {
      const { page, backend } = opened;
      let question = "";
      page.on("dialog", (dialog) => {
        question = dialog.message();
        void dialog.accept();
      });
      await page.getByRole("button", { name: "记忆", exact: true }).click();
      await page.getByText("论坛账号").first().click();
      await page.getByRole("button", { name: "编辑" }).click();
      await page.getByRole("dialog").getByRole("button", { name: "删除记录" }).click();
      await page.getByRole("status").filter({ hasText: "已删除" }).waitFor();
      expect(question).toBe("删除“论坛账号”并解除它的全部关联？其他记录保留。");
      const call = backend.calls("save_snapshot")[0]!;
      expect(call.args["unlinkIds"]).toEqual(["entity-site"]);
      const saved = call.args["snapshot"] as { relations: unknown[]; entities: { id: string }[] };
      expect(saved.relations).toEqual([]);
      expect(saved.entities.map((entity) => entity.id)).toEqual(["entity-sub", "hidden"]);
    } finally {
      await opened.close();
    }
  });

  it("shows vault text and a script address as text in the editor", async () => {
    const backend = FakeBackend.with_vault(sample_vault());
    const opened = await open_mode("window", backend);
    try {
      const { page, problems } = opened;
      let dialogs = 0;
      page.on("dialog", (dialog) => {
        dialogs += 1;
        void dialog.dismiss();
      });
      await page.getByRole("button", { name: "记忆", exact: true }).click();
      await page.getByText("<b>SuperGrok</b>").first().click();
      await page.getByRole("button", { name: "编辑" }).click();
      const dialog = page.getByRole("dialog");
      expect(await dialog.getByLabel("名称").inputValue()).toBe("<b>SuperGrok</b>");
      expect(await dialog.locator("b, img, a[href^='javascript']").count()).toBe(0);
      await dialog.getByRole("button", { name: "取消" }).click();
      expect(dialogs).toBe(0);
      expect(problems).toEqual([]);
    } finally {
      await opened.close();
    }
  });
});

describe("the editor's template, period and tag icons", () => {
  it("fills a subscription's fields from its template, picks a period and gives a tag an icon", async () => {
    const opened = await open_mode("window");
    try {
      const { page, backend, problems } = opened;
      await new_record(page);
      const dialog = page.getByRole("dialog");
      await dialog.getByLabel("名称").fill("视频会员");
      await dialog.getByLabel("类型").selectOption({ label: "订阅" });
      await dialog.getByRole("button", { name: "使用类型模板" }).click();
      const period = dialog.locator(".field-row").filter({ has: page.locator("option", { hasText: "月付" }) });
      await period.getByRole("combobox").first().selectOption({ label: "年付" });
      await dialog.getByLabel("标签").fill("工作");
      await dialog.getByLabel("工作的图案").selectOption("📌");
      expect(await dialog.getByLabel("标签").inputValue()).toBe("📌 工作");
      await dialog.getByRole("button", { name: "保存", exact: true }).click();
      await page.getByRole("status").filter({ hasText: "已保存" }).waitFor();
      const saved = backend.calls("save_snapshot")[0]?.args["snapshot"] as {
        entities: { name: string; templateId?: string; tags: string[]; fields: { key: string; value: unknown }[] }[];
      };
      const entity = saved.entities.find((item) => item.name === "视频会员")!;
      expect(entity.templateId).toBe("subscription");
      expect(entity.tags).toEqual(["📌 工作"]);
      expect(entity.fields.map((field) => [field.key, field.value])).toEqual([["billing_period", "yearly"]]);
      expect(problems).toEqual([]);
    } finally {
      await opened.close();
    }
  });
});

describe("relation completion", () => {
  it("saves the ticked relations and lowers the needs-relations count", async () => {
    const opened = await open_mode("preview");
    try {
      const { page, problems } = opened;
      await page.getByRole("button", { name: "记忆", exact: true }).click();
      const filter = page.getByRole("button", { name: /^待补关联 \d+$/ });
      const before = Number((await filter.textContent())!.replace(/\D/g, ""));
      await page.getByRole("button", { name: "从字段补全关联" }).click();
      const dialog = page.getByRole("dialog");
      await dialog.getByRole("heading", { name: "从已有字段补全关联" }).waitFor();
      const boxes = dialog.getByRole("checkbox");
      const total = await boxes.count();
      expect(total).toBeGreaterThan(1);
      await dialog.getByRole("button", { name: `保存 ${total} 条关联` }).waitFor();
      await boxes.first().uncheck();
      await dialog.getByRole("button", { name: `保存 ${total - 1} 条关联` }).click();
      await page.getByRole("status").filter({ hasText: "已补全关联" }).waitFor();
      expect(await page.getByRole("dialog").count()).toBe(0);
      const after = Number((await filter.textContent())!.replace(/\D/g, ""));
      expect(after).toBeLessThan(before);
      expect(problems).toEqual([]);
    } finally {
      await opened.close();
    }
  });
});
