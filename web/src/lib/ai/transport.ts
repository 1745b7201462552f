// How a model request reaches its provider. With a back end the application
// carries it (`ai_chat`) and returns the model's text unchanged. In the
// browser preview the page calls the provider itself: OpenAI-style
// "chat/completions" for openai-compatible services, the native "api/chat"
// for every other kind. Before the page sends anything itself, the address
// must pass the provider address rule, so a key never travels in clear.
import type { AiPlatform } from "./engine";
import { check_ai_settings, trimmed_base, type AiConfig } from "./settings";

export interface ChatMessage {
  role: "system" | "user";
  content: string;
}

export interface ChatRequest {
  config: AiConfig;
  messages: ChatMessage[];
  schema: unknown;
}

export type ModelTransport = (request: ChatRequest) => Promise<string>;

const CHAT_TIMEOUT_MS = 180_000;
const HEALTH_TIMEOUT_MS = 5_000;
const NO_TEXT = "模型没有返回文本提案";

function headers_for(config: AiConfig, json: boolean): Record<string, string> {
  const headers: Record<string, string> = {};
  if (json) headers["Content-Type"] = "application/json";
  if (config.apiKey !== "") headers.Authorization = `Bearer ${config.apiKey}`;
  return headers;
}

function chat_body(request: ChatRequest): { path: string; body: Record<string, unknown> } {
  const { config, messages, schema } = request;
  if (config.kind === "openai-compatible") {
    const body: Record<string, unknown> = { model: config.model, messages, temperature: 0.1, max_tokens: 3072, stream: false };
    if (config.responseFormat === "json_schema") {
      body.response_format = { type: "json_schema", json_schema: { name: "tarnu_proposal", strict: false, schema } };
    } else if (config.responseFormat === "json_object") {
      body.response_format = { type: "json_object" };
    }
    return { path: "/chat/completions", body };
  }
  const body: Record<string, unknown> = { model: config.model, messages };
  if (config.responseFormat === "json_object") body.format = "json";
  else if (config.responseFormat === "json_schema") body.format = schema;
  Object.assign(body, {
    stream: false,
    think: false,
    keep_alive: "10m",
    options: { temperature: 0, seed: 42, num_ctx: 4096, num_predict: 1536, num_thread: 8, repeat_penalty: 1, presence_penalty: 0 },
  });
  return { path: "/api/chat", body };
}

function reply_text(kind: AiConfig["kind"], reply: unknown): string {
  const record = (value: unknown) => (typeof value === "object" && value !== null ? (value as Record<string, unknown>) : {});
  const message =
    kind === "openai-compatible"
      ? record(Array.isArray(record(reply).choices) ? (record(reply).choices as unknown[])[0] : undefined).message
      : record(reply).message;
  const content = record(message).content;
  if (typeof content !== "string") throw new Error(NO_TEXT);
  return content;
}

/** One chat request sent by the page itself, as the browser preview does. */
export async function preview_chat(platform: Pick<AiPlatform, "fetch">, request: ChatRequest): Promise<string> {
  check_ai_settings(request.config);
  const { path, body } = chat_body(request);
  const reply = await platform.fetch(`${trimmed_base(request.config.baseUrl)}${path}`, {
    method: "POST",
    headers: headers_for(request.config, true),
    body: JSON.stringify(body),
    signal: AbortSignal.timeout(CHAT_TIMEOUT_MS),
  });
  if (!reply.ok) throw new Error(`模型返回 HTTP ${reply.status}，原文已保留`);
  let parsed: unknown;
  try {
    parsed = await reply.json();
  } catch {
    throw new Error(NO_TEXT);
  }
  return reply_text(request.config.kind, parsed);
}

/** The transport of the page: the application's `ai_chat`, or the provider itself in the preview. */
export function model_transport(platform: AiPlatform): ModelTransport {
  return async (request) => {
    if (platform.has_backend) {
      const text = await platform.backend.ai_chat(request);
      if (typeof text !== "string") throw new Error(NO_TEXT);
      return text;
    }
    return preview_chat(platform, request);
  };
}

/** Whether the provider answers and offers the configured model, asked by the page itself. */
export async function preview_health_check(platform: Pick<AiPlatform, "fetch">, config: AiConfig): Promise<boolean> {
  // An address the page must not talk to is refused with its own text, before any request.
  check_ai_settings(config);
  const openai = config.kind === "openai-compatible";
  try {
    const reply = await platform.fetch(`${trimmed_base(config.baseUrl)}${openai ? "/models" : "/api/tags"}`, {
      method: "GET",
      headers: headers_for(config, false),
      signal: AbortSignal.timeout(HEALTH_TIMEOUT_MS),
    });
    if (!reply.ok) return false;
    const body = (await reply.json()) as Record<string, unknown> | null;
    const list = openai ? body?.data : body?.models;
    if (!Array.isArray(list)) return false;
    return list.some((item) => {
      const entry = item as Record<string, unknown> | null;
      return (openai ? entry?.id : entry?.name) === config.model;
    });
  } catch {
    return false;
  }
}
