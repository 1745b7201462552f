// A stand-in engine and platform for the AI layer: the proposal engine and
// bookkeeping parser reduced to what these tests need, a scripted model and
// the page's data layer on a recording command call, so each request is
// seen as the command and arguments the application receives.
import { vi } from "vitest";
import { create_data_layer } from "../../src/lib/data/index.ts";
import { PreviewStore } from "../../src/lib/preview/preview_store.ts";
import type { AccountInput, FinanceAction } from "../../src/lib/money";
import type { AiEnv, AiSnapshot, PageEngine } from "../../src/lib/ai";
import type { ChatRequest } from "../../src/lib/ai";

const DEFAULT_ACCOUNTS = (asset: string): AccountInput[] => [
  { id: `unassigned:${asset}`, name: "未指定账户", kind: "ASSET", asset },
  { id: "expense:0", name: "餐饮", kind: "EXPENSE" },
  { id: "expense:8", name: "其他支出", kind: "EXPENSE" },
  { id: "income:2", name: "其他收入", kind: "INCOME" },
];

export function fake_engine(overrides: Partial<PageEngine> = {}): PageEngine {
  const candidates = (snapshot: AiSnapshot, asset = "CNY") => [
    ...(snapshot.ledgerAccounts ?? []).filter((a) => a.asset === undefined || a.asset === asset),
    ...DEFAULT_ACCOUNTS(asset),
  ];
  return {
    page_has_remove_intent: (text) => /删除|解绑|取消.*提醒/.test(text),
    parse_model_json: (reply) => {
      try {
        return JSON.parse(reply);
      } catch {
        throw new Error("模型没有返回有效提案。原文已保留，可以重试。");
      }
    },
    check_proposal: () => undefined,
    empty_proposal: () => ({ entitiesToCreate: [], entitiesToUpdate: [], relationsToCreate: [], eventsToCreate: [], uncertainty: [] }),
    list_candidate_accounts: candidates,
    resolve_account: (snapshot, actions, name_or_id, kind, asset, fallback) => {
      const all = candidates(snapshot, asset);
      const wanted = name_or_id || fallback;
      const found = all.find((a) => (a.id === wanted || a.name === wanted) && a.kind === kind);
      if (found) return found;
      const proposed = actions.find((a) => a.type === "account.add" && a.account.name === wanted);
      if (proposed?.type === "account.add") return proposed.account as AccountInput;
      const account: AccountInput = { id: `account-${actions.length}`, name: wanted, kind, privacy: "PRIVATE" };
      actions.push({ type: "account.add", account } as FinanceAction);
      return account;
    },
    reconcile_proposed_accounts: (_snapshot, actions) => structuredClone([...actions]),
    page_check_amount_evidence: () => [],
    guess_expense_category: (text) => (text.includes("午餐") ? "餐饮" : "其他支出"),
    ...overrides,
  };
}

export interface FakeEnv extends AiEnv {
  invoke: ReturnType<typeof vi.fn>;
}

export function fake_env(options: { has_backend?: boolean; engine?: Partial<PageEngine>; invoke?: (command: string, args?: Record<string, unknown>) => unknown } = {}): FakeEnv {
  let ids = 0;
  const invoke = vi.fn(async (command: string, args?: Record<string, unknown>) => options.invoke?.(command, args));
  const has_backend = options.has_backend ?? true;
  const data = create_data_layer({
    has_backend,
    is_window: false,
    is_windows: false,
    is_android: false,
    invoke_command: invoke,
    read_browser_clipboard: () => Promise.resolve(""),
    store: new PreviewStore(),
    download_file: () => {},
    has_web_access: () => Promise.resolve(true),
    store_access_token: () => {},
    listen_app_event: () => Promise.resolve(() => Promise.resolve()),
  });
  return {
    has_backend,
    backend: data,
    invoke,
    fetch: vi.fn(async () => {
      throw new Error("no network in tests");
    }) as unknown as typeof fetch,
    random_uuid: () => `00000000-0000-4000-8000-${String((ids += 1)).padStart(12, "0")}`,
    engine: fake_engine(options.engine),
  };
}

/** A model that answers each call with the next scripted reply, recording the requests. */
export function scripted_model(...replies: unknown[]) {
  const requests: ChatRequest[] = [];
  const transport = vi.fn(async (request: ChatRequest) => {
    requests.push(structuredClone(request));
    const next = replies[requests.length - 1];
    if (next instanceof Error) throw next;
    return typeof next === "string" ? next : JSON.stringify(next);
  });
  return { transport, requests };
}

export function entity(id: string, name: string, category = "Generic", extra: Partial<AiSnapshot["entities"][number]> = {}) {
  return { id, name, category, status: "ACTIVE", privacy: "PRIVATE", fields: [], ...extra };
}

export function vault(parts: Partial<AiSnapshot> = {}): AiSnapshot {
  return { entities: [], relations: [], events: [], ledgerAccounts: [], transactions: [], ...parts };
}

export const LOCAL = { kind: "local", baseUrl: "http://127.0.0.1:11435", model: "qwen3.5:4b-q4_K_M", apiKey: "", responseFormat: "json_schema" } as const;
export const OLLAMA = { kind: "ollama", baseUrl: "http://localhost:11434", model: "qwen3.5:4b-q4_K_M", apiKey: "", responseFormat: "json_object" } as const;
export const CLOUD = { kind: "cloud", baseUrl: "https://cloud.varnello.app", model: "qwen3.7-flash-2026-07-15", apiKey: "", responseFormat: "json_schema" } as const;
