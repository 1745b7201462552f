// Capturing in local web mode: rules first and the model when they cannot
// book alone (on the real back end, with a fake model on loopback), the
// inbox's hygiene, the quick-capture dialog and the keyboard.
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { FakeBackend, sample_vault } from "./fake_backend.ts";
import { FAKE_MODEL_NAME } from "./fake_model.ts";
import {
  commands_sent,
  launch_browser,
  open_page,
  open_real_page,
  prepare_sample_vault,
  real_backend_kind,
  REAL_PASSWORD,
  sent_args,
  type RealBackend,
} from "./harness.ts";

// Which real back end runs here; none outside CI skips those journeys.
const REAL = real_backend_kind();

let browser: Browser;
beforeAll(async () => {
  browser = await launch_browser();
});
afterAll(async () => {
  await browser?.close();
});

const MODEL_REPLY = JSON.stringify({
  entitiesToCreate: [
    {
      ref: "supergrok",
      name: "SuperGrok",
      type: "Subscription",
      status: "ACTIVE",
      attributes: {},
      notes: "",
      evidence: "SuperGrok 的续费改用 PayPal 支付",
    },
  ],
  entitiesToUpdate: [],
  relationsToCreate: [],
  eventsToCreate: [],
  uncertainty: [],
});

async function open_ready(backend = FakeBackend.with_vault(sample_vault())) {
  const opened = await open_page(browser, "local-web", { backend });
  await opened.page.getByRole("heading", { name: "随手记" }).waitFor();
  return opened;
}

// A fresh real back end with the sample vault, its AI settings on the fake model.
async function open_real_ready(replies: string[] = []) {
  const opened = await open_real_page(browser, REAL!, {
    prepare: async (backend, model) => {
      model.replies = replies;
      await prepare_sample_vault(backend, model);
    },
  });
  await opened.page.getByRole("heading", { name: "随手记" }).waitFor();
  return opened;
}

async function capture(page: Page, text: string): Promise<void> {
  await page.getByLabel("告诉Tolvane一件事").fill(text);
  await page.getByRole("button", { name: "整理预览" }).click();
}

interface StoredVault {
  captures?: { id: string; rawText: string; inputType: string; status: string }[];
  // Left out while the vault holds none.
  proposals?: { captureId: string; status: string; content: { financeActions?: { type: string }[]; entitiesToCreate?: { name: string }[] } }[];
}

const stored = async (backend: RealBackend) => (await backend.invoke("load_snapshot")) as StoredVault;

describe.skipIf(REAL === null)("capture, parse and stage on the real back end", () => {
  it("books two small expenses by the rules alone: no model call, one staged proposal with two entries", async () => {
    const opened = await open_real_ready();
    try {
      const { page, requests, backend, model } = opened;
      await capture(page, "午餐22.5，打车14.7");
      await page.getByRole("heading", { name: "变更预览" }).waitFor();
      const sent = commands_sent(requests);
      expect(sent).not.toContain("ai_chat");
      expect(model.chats).toHaveLength(0);
      expect(sent_args(requests, "stage_proposal")).toHaveLength(1);
      expect(sent_args(requests, "begin_text_capture")).toEqual([{ text: "午餐22.5，打车14.7", inputType: "text" }]);

      const vault = await stored(backend);
      expect((vault.captures ?? []).map(({ rawText, status }) => ({ rawText, status }))).toEqual([{ rawText: "午餐22.5，打车14.7", status: "PENDING" }]);
      const pending = (vault.proposals ?? []).filter((proposal) => proposal.status === "PENDING");
      expect(pending).toHaveLength(1);
      expect(pending[0]!.captureId).toBe(vault.captures?.[0]?.id);
      expect(pending[0]!.content.financeActions?.filter((action) => action.type === "ledger.add")).toHaveLength(2);
      await page.getByText("午餐22.5，打车14.7").first().waitFor();
    } finally {
      await opened.close();
    }
  });

  it("sends a payment-method sentence without an amount to the model exactly once", async () => {
    const opened = await open_real_ready([MODEL_REPLY]);
    try {
      const { page, requests, backend, model } = opened;
      await capture(page, "SuperGrok 的续费改用 PayPal 支付");
      await page.getByRole("heading", { name: "变更预览" }).waitFor();
      expect(sent_args(requests, "ai_chat")).toHaveLength(1);
      expect(model.chats).toHaveLength(1);
      expect(model.chats[0]!.body.model).toBe(FAKE_MODEL_NAME);
      expect(model.chats[0]!.body.messages?.at(-1)?.content).toContain("SuperGrok 的续费改用 PayPal 支付");
      expect(sent_args(requests, "stage_proposal")).toHaveLength(1);
      await page.getByText("1 项变更").waitFor();
      const pending = ((await stored(backend)).proposals ?? []).filter((proposal) => proposal.status === "PENDING");
      expect(pending.map((proposal) => proposal.content.entitiesToCreate?.map((entity) => entity.name))).toEqual([["SuperGrok"]]);
    } finally {
      await opened.close();
    }
  });

  // A command of the capture held in the browser (so the server is free to
  // lock) until the lock screen shows; its late answer is the locked vault's.
  it.each([
    { held: "ai_chat", step: "the model call", late_error: "Vault 已锁定，请重新解锁", captures: 1 },
    { held: "begin_text_capture", step: "storing the raw text", late_error: "Vault 已锁定", captures: 0 },
  ])("stages and shows nothing when the vault is locked while $step is pending", async ({ held: command, late_error, captures }) => {
    const opened = await open_real_ready([MODEL_REPLY]);
    try {
      const { page, requests, backend } = opened;
      let release: () => void = () => {};
      const held = new Promise<void>((resolve) => (release = resolve));
      let late: Promise<void> | null = null;
      await page.route(`${opened.origin}/api/invoke`, async (route) => {
        const body = route.request().postDataJSON() as { command: string };
        if (body.command === command) {
          late = held.then(() => route.continue());
          return late;
        }
        return route.continue();
      });
      await capture(page, "SuperGrok 的续费改用 PayPal 支付");
      await expect.poll(() => sent_args(requests, command).length).toBe(1);
      await page.keyboard.press("Control+Shift+L");
      await page.getByRole("heading", { name: "解锁记忆库" }).waitFor();
      const answered = page.waitForResponse(
        (response) => (response.request().postDataJSON() as { command?: string } | null)?.command === command,
      );
      release();
      await late;
      // Give the late answer every chance to show or stage.
      expect(await (await answered).json()).toEqual({ error: late_error, ok: false });
      await page.waitForTimeout(300);
      expect(sent_args(requests, "stage_proposal")).toHaveLength(0);
      expect(await page.getByRole("alert").allTextContents()).toEqual([]);
      await backend.invoke("unlock_vault", { password: REAL_PASSWORD });
      const vault = await stored(backend);
      expect(vault.proposals ?? []).toEqual([]);
      expect(vault.captures ?? []).toHaveLength(captures);
    } finally {
      await opened.close();
    }
  });

  it("keeps the raw text in the inbox when the model fails", async () => {
    // No reply: the fake model answers HTTP 500.
    const opened = await open_real_ready([]);
    try {
      const { page, requests, backend } = opened;
      await capture(page, "SuperGrok 的续费改用 PayPal 支付");
      await page.getByRole("alert").filter({ hasText: "模型返回 HTTP 500" }).filter({ hasText: "原文已保留在待确认区。" }).waitFor();
      await page.getByRole("heading", { name: "待确认", exact: true }).waitFor();
      await page.getByText("待整理").waitFor();
      expect(sent_args(requests, "stage_proposal")).toHaveLength(0);
      const vault = await stored(backend);
      expect((vault.captures ?? []).map(({ rawText, status }) => ({ rawText, status }))).toEqual([{ rawText: "SuperGrok 的续费改用 PayPal 支付", status: "PENDING" }]);
      expect(vault.proposals ?? []).toEqual([]);
    } finally {
      await opened.close();
    }
  });
});

// Sentences with money words that the rules must not book alone: a renewal
// up to a later month, a reminder beside a fee, a renewal planned for next
// week. Each reply is the fake model's reading of its sentence.
const NETFLIX = "Netflix 续费到 2027 年 8 月，之后不续";
const KUMO = "新邮箱 Kumo，用它注册了论坛账号 Kumo 论坛，月费 10，12 月 15 日提醒我续费";
const RENEWAL = "下周三续费阿里云服务器 299 元";
const reading = (parts: Record<string, unknown>) =>
  JSON.stringify({ entitiesToCreate: [], entitiesToUpdate: [], relationsToCreate: [], eventsToCreate: [], uncertainty: [], ...parts });
const creation = (ref: string, name: string, type: string, attributes: Record<string, unknown> = {}) => ({
  ref,
  name,
  type,
  status: "ACTIVE",
  attributes,
  notes: "",
});
const event = (entityRef: string, type: string, dueAt: string, policy: string) => ({ entityRef, type, dueAt, policy, note: "" });
const READINGS = [
  {
    text: NETFLIX,
    reply: reading({
      entitiesToCreate: [creation("netflix", "Netflix", "Subscription")],
      eventsToCreate: [event("netflix", "EXPIRY", "2027-08", "DO_NOT_RENEW")],
    }),
    created: ["Netflix"],
  },
  {
    text: KUMO,
    reply: reading({
      entitiesToCreate: [creation("mail", "Kumo", "Email"), creation("forum", "Kumo 论坛", "Account", { fee: { amount: "10.00", asset: "CNY" } })],
      relationsToCreate: [{ from: "forum", to: "mail", type: "REGISTERED_WITH", note: "" }],
      eventsToCreate: [event("forum", "RENEWAL", "2026-12-15", "MANUAL")],
    }),
    created: ["Kumo", "Kumo 论坛"],
  },
  {
    text: RENEWAL,
    reply: reading({
      entitiesToCreate: [creation("server", "阿里云服务器", "Server", { fee: { amount: "299.00", asset: "CNY" } })],
      eventsToCreate: [event("server", "RENEWAL", "2026-12-23", "MANUAL")],
    }),
    created: ["阿里云服务器"],
  },
];

describe.skipIf(REAL === null)("captures the rules cannot book alone, on the real back end", () => {
  it.each(READINGS)("$text reaches the model once and stages its reading, no spend booked", async ({ text, reply, created }) => {
    const opened = await open_real_ready([reply]);
    try {
      const { page, requests, backend, model, problems } = opened;
      await capture(page, text);
      await page.getByRole("heading", { name: "变更预览" }).waitFor();
      for (const name of created) await page.getByRole("article", { name: `＋ 新增记忆：${name}`, exact: true }).waitFor();
      expect(model.chats).toHaveLength(1);
      expect(model.chats[0]!.body.messages?.at(-1)?.content).toContain(text);
      expect(sent_args(requests, "ai_chat")).toHaveLength(1);
      expect(sent_args(requests, "stage_proposal")).toHaveLength(1);
      expect(await page.locator(".finance-entry").count()).toBe(0);
      const pending = ((await stored(backend)).proposals ?? []).filter((proposal) => proposal.status === "PENDING");
      expect(pending.map((proposal) => proposal.content.entitiesToCreate?.map((entity) => entity.name))).toEqual([created]);
      expect(pending[0]!.content.financeActions ?? []).toEqual([]);
      expect(problems).toEqual([]);
    } finally {
      await opened.close();
    }
  });

  it("with no model answering, does not book the planned renewal as spent today and says the model could not be reached", async () => {
    const opened = await open_real_ready();
    try {
      const { page, requests, backend, model } = opened;
      // Nothing listens where the vault's AI settings point any more.
      await model.close();
      await capture(page, RENEWAL);
      await page
        .getByRole("alert")
        .filter({ hasText: "无法连接模型；请在设置中准备模型或检查连接" })
        .filter({ hasText: "原文已保留在待确认区。" })
        .waitFor();
      await page.getByRole("heading", { name: "待确认", exact: true }).waitFor();
      await page.getByText("待整理").waitFor();
      expect(sent_args(requests, "ai_chat")).toHaveLength(1);
      expect(sent_args(requests, "stage_proposal")).toHaveLength(0);
      const vault = await stored(backend);
      expect(vault.proposals ?? []).toEqual([]);
      expect((vault as { transactions?: unknown[] }).transactions ?? []).toEqual([]);
      expect((vault.captures ?? []).map(({ rawText, status }) => ({ rawText, status }))).toEqual([{ rawText: RENEWAL, status: "PENDING" }]);
    } finally {
      await opened.close();
    }
  });

  it("books 午餐 22.5 by the rules with no model call; 重新理解 asks the model, and its failure leaves the card", async () => {
    // No reply: the fake model answers HTTP 500.
    const opened = await open_real_ready([]);
    try {
      const { page, requests, backend, model, problems } = opened;
      await capture(page, "午餐 22.5");
      await page.getByRole("heading", { name: "变更预览" }).waitFor();
      expect(await page.locator(".finance-entry").count()).toBe(1);
      expect(model.chats).toHaveLength(0);
      expect(sent_args(requests, "ai_chat")).toHaveLength(0);

      await page.locator(".card-footer").getByRole("button", { name: "重新理解" }).click();
      await page.getByRole("alert").filter({ hasText: "模型返回 HTTP 500" }).filter({ hasText: "原文已保留在待确认区。" }).waitFor();
      expect(model.chats).toHaveLength(1);
      expect(sent_args(requests, "stage_proposal")).toHaveLength(1);
      await page.getByRole("heading", { name: "变更预览" }).waitFor();
      expect(await page.locator(".finance-entry").getByLabel("金额").inputValue()).toBe("22.50");

      await page.getByRole("button", { name: "确认保存" }).click();
      await page.getByRole("heading", { name: "账本" }).waitFor();
      const booked = ((await backend.invoke("load_snapshot")) as { transactions?: { kind: string; legs: { money: { amount: string } }[] }[] }).transactions ?? [];
      expect(booked.map((transaction) => [transaction.kind, transaction.legs.map((leg) => leg.money.amount)])).toEqual([["SPEND", ["-22.50", "22.50"]]]);
      expect(model.chats).toHaveLength(1);
      expect(problems).toEqual([]);
    } finally {
      await opened.close();
    }
  });
});

describe.skipIf(REAL === null)("inbox hygiene on the real back end", () => {
  it("stores the raw text with 先存原文, counts it, and removes it from the inbox", async () => {
    const opened = await open_real_ready();
    try {
      const { page, backend, requests, model } = opened;
      await page.getByLabel("告诉Tolvane一件事").fill("  明天记得续费域名  ");
      await page.getByRole("button", { name: "先存原文" }).click();
      await page.getByRole("status").filter({ hasText: "已存入待确认" }).waitFor();
      await page.getByRole("heading", { name: "待确认", exact: true }).waitFor();
      await page.getByText("明天记得续费域名").waitFor();
      await page.getByText("待整理").waitFor();
      expect(await page.getByRole("button", { name: "待确认 1" }).count()).toBe(1);
      expect(commands_sent(requests)).not.toContain("ai_chat");
      expect(model.chats).toHaveLength(0);
      const kept = (await stored(backend)).captures ?? [];
      expect(kept.map(({ rawText, status }) => ({ rawText, status }))).toEqual([{ rawText: "明天记得续费域名", status: "PENDING" }]);

      await page.getByRole("button", { name: "移出待确认" }).click();
      await page.getByText("没有待确认的内容").waitFor();
      await page.getByRole("status").filter({ hasText: "已移出待确认" }).waitFor();
      expect(sent_args(requests, "dismiss_capture")).toEqual([{ captureId: kept[0]!.id }]);
      expect(((await stored(backend)).captures ?? []).map((capture) => capture.status)).toEqual(["DISMISSED"]);
      expect(await page.getByRole("button", { name: "待确认 1" }).count()).toBe(0);
      await page.getByRole("button", { name: "开始记录" }).click();
      await page.getByRole("heading", { name: "随手记" }).waitFor();
    } finally {
      await opened.close();
    }
  });
});

describe("quick capture and the keyboard", () => {
  it("opens with Ctrl+K, shares the draft with Home, and closes with Escape", async () => {
    const opened = await open_ready();
    try {
      const { page } = opened;
      await page.keyboard.press("Control+K");
      const dialog = page.getByRole("dialog", { name: "随手记下一件事" });
      await dialog.waitFor();
      await expect.poll(() => page.evaluate(() => document.activeElement?.id)).toBe("quick-capture");
      await page.keyboard.type("一条草稿");
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "hidden" });
      expect(await page.getByLabel("告诉Tolvane一件事").inputValue()).toBe("一条草稿");
    } finally {
      await opened.close();
    }
  });

  it("reads Ctrl+Shift+Space and Ctrl+Alt+V/R by key position, never during composition", async () => {
    const backend = FakeBackend.with_vault(sample_vault());
    const opened = await open_ready(backend);
    try {
      const { page } = opened;
      const dialog = page.getByRole("dialog", { name: "随手记下一件事" });
      const press = (init: Record<string, string | boolean>): Promise<boolean> =>
        page.evaluate((init: Record<string, string | boolean>) => {
          const event = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
          window.dispatchEvent(event);
          return event.defaultPrevented;
        }, init);

      // Composing: nothing opens and the key stays the input method's.
      expect(await press({ ctrlKey: true, shiftKey: true, code: "Space", key: " ", isComposing: true })).toBe(false);
      expect(await press({ ctrlKey: true, shiftKey: true, code: "KeyL", key: "L", isComposing: true })).toBe(false);
      expect(await dialog.isVisible()).toBe(false);
      expect(await page.getByRole("heading", { name: "随手记" }).isVisible()).toBe(true);

      // Ctrl+Shift+Space opens the dialog in text mode.
      expect(await press({ ctrlKey: true, shiftKey: true, code: "Space", key: " " })).toBe(true);
      await dialog.waitFor();
      await page.getByRole("button", { name: "关闭快速输入" }).click();
      await dialog.waitFor({ state: "hidden" });

      // Alt turns V into another character on some layouts: the position decides.
      expect(await press({ ctrlKey: true, altKey: true, code: "KeyR", key: "®" })).toBe(true);
      // The local web page has no voice: the microphone says so where the user is.
      await page.getByText("语音输入只在桌面窗口中可用。").waitFor();
      expect(await page.getByRole("heading", { name: "随手记" }).isVisible()).toBe(true);
      expect(await press({ ctrlKey: true, altKey: true, code: "KeyQ", key: "v" })).toBe(false);
    } finally {
      await opened.close();
    }
  });
});
