// The secret-text refusal, the provider address rule and the preview's own
// requests to a provider.
import { describe, expect, it, vi } from "vitest";
import {
  DEFAULT_AI_SETTINGS,
  create_ai_client,
  default_ai_settings,
  model_transport,
  preview_chat,
  provider_presets,
  refuse_secret_text,
  type ChatRequest,
} from "../../src/lib/ai";
import { OLLAMA, fake_env } from "./fakes";

describe("refuse_secret_text", () => {
  it("refuses credential-looking texts and lets ordinary ones pass", () => {
    const refused = [
      "-----BEGIN OPENSSH PRIVATE KEY-----",
      "-----begin private key-----",
      "key sk-abcdefghijklmnop1234",
      "ghp_abcdefghijklmnopqrstuvwx",
      "Authorization: Bearer abcdefghijklmnopq",
      "password: hunter2",
      "API-KEY=xyz",
      "apikey = 1",
      "密码：花园",
      "私钥=abc",
      "CVV: 123",
      "卡号 6222020200112233",
      "4111111111111111",
    ];
    const passed = [
      "我的密码在 Vaultwarden 里",
      "token 在密码库",
      "尾号 1234 的卡",
      "电话 130012345678",
      "订单 202401010000000000000",
      "task-abcdefghijklmnopqrstu",
      "Bearer short",
    ];
    for (const text of refused) expect(() => refuse_secret_text(text), text).toThrow("请移除密码、Token、私钥或完整卡号，仅使用密码库引用和卡号后四位。");
    for (const text of passed) expect(() => refuse_secret_text(text), text).not.toThrow();
  });
});

describe("provider settings", () => {
  it("offers the providers the mode allows, in order", () => {
    expect(provider_presets({ is_windows: true, has_backend: true }).map((p) => p.kind)).toEqual(["local", "ollama", "openai-compatible", "cloud"]);
    expect(provider_presets({ is_windows: false, has_backend: false }).map((p) => p.label)).toEqual(["Ollama", "自带 API Key"]);
    expect(default_ai_settings(true)).toEqual(DEFAULT_AI_SETTINGS);
    expect(default_ai_settings(false)).toEqual({ ...DEFAULT_AI_SETTINGS, kind: "ollama", baseUrl: "http://localhost:11434" });
  });
});

function request(config: Partial<ChatRequest["config"]> = {}): ChatRequest {
  return {
    config: { ...OLLAMA, ...config },
    messages: [{ role: "system", content: "s" }, { role: "user", content: "u" }],
    schema: { type: "object" },
  };
}

function fetch_answering(status: number, body: unknown) {
  return vi.fn(async (_url: string, _init?: RequestInit) => new Response(JSON.stringify(body), { status }));
}

describe("the preview's own requests", () => {
  it("writes the native chat body and reads the message content", async () => {
    const fetch = fetch_answering(200, { message: { content: "{}" } });
    expect(await preview_chat({ fetch: fetch as unknown as typeof globalThis.fetch }, request({ baseUrl: "http://localhost:11434//", responseFormat: "json_schema" }))).toBe("{}");
    const [url, init] = fetch.mock.calls[0] ?? [];
    expect(url).toBe("http://localhost:11434/api/chat");
    expect(init?.headers).toEqual({ "Content-Type": "application/json" });
    const body = JSON.parse(String(init?.body));
    expect(body).toMatchObject({ model: OLLAMA.model, format: { type: "object" }, stream: false, think: false, keep_alive: "10m" });
    expect(body.options).toEqual({ temperature: 0, seed: 42, num_ctx: 4096, num_predict: 1536, num_thread: 8, repeat_penalty: 1, presence_penalty: 0 });
    const formats: [string, unknown][] = [["json_object", "json"], ["prompt", undefined]];
    for (const [responseFormat, format] of formats) {
      const f = fetch_answering(200, { message: { content: "x" } });
      await preview_chat({ fetch: f as unknown as typeof globalThis.fetch }, request({ responseFormat: responseFormat as "prompt" }));
      expect(JSON.parse(String(f.mock.calls[0]?.[1]?.body)).format).toEqual(format);
    }
  });

  it("writes the OpenAI-style body with the key as bearer token", async () => {
    const config = { kind: "openai-compatible" as const, baseUrl: "https://api.example.com/v1/", model: "m", apiKey: "k-1", responseFormat: "json_schema" as const };
    const fetch = fetch_answering(200, { choices: [{ message: { content: "{\"a\":1}" } }] });
    expect(await preview_chat({ fetch: fetch as unknown as typeof globalThis.fetch }, request(config))).toBe("{\"a\":1}");
    const [url, init] = fetch.mock.calls[0] ?? [];
    expect(url).toBe("https://api.example.com/v1/chat/completions");
    expect(init?.headers).toEqual({ "Content-Type": "application/json", Authorization: "Bearer k-1" });
    expect(JSON.parse(String(init?.body))).toEqual({
      model: "m", messages: request().messages, temperature: 0.1, max_tokens: 3072, stream: false,
      response_format: { type: "json_schema", json_schema: { name: "tarnu_proposal", strict: false, schema: { type: "object" } } },
    });
  });

  it("fails on an error status or a reply without text", async () => {
    const cases: [number, unknown, string][] = [
      [503, {}, "模型返回 HTTP 503，原文已保留"],
      [200, { message: { content: 5 } }, "模型没有返回文本提案"],
      [200, { choices: [] }, "模型没有返回文本提案"],
    ];
    for (const [status, body, message] of cases) {
      const fetch = fetch_answering(status, body);
      await expect(preview_chat({ fetch: fetch as unknown as typeof globalThis.fetch }, request())).rejects.toThrow(message);
    }
  });

  it("never sends anything to a remote host over plain HTTP, nor to an address with credentials", async () => {
    const cases: [string, string][] = [
      ["http://models.example.com/v1", "远程模型需使用 HTTPS；本机模型可使用 HTTP"],
      ["http://192.168.1.5:11434", "远程模型需使用 HTTPS；本机模型可使用 HTTP"],
      ["https://user:pw@api.example.com/v1", "远程模型需使用 HTTPS；本机模型可使用 HTTP"],
      ["https://api.example.com/v1?x=1", "远程模型需使用 HTTPS；本机模型可使用 HTTP"],
      ["not a url", "模型地址无效"],
    ];
    for (const [baseUrl, message] of cases) {
      const env = fake_env({ has_backend: false });
      const client = create_ai_client({ ...OLLAMA, kind: "openai-compatible", baseUrl, apiKey: "secret" }, env);
      await expect(preview_chat(env, request({ baseUrl, apiKey: "secret" })), baseUrl).rejects.toThrow(message);
      await expect(client.healthCheck(), baseUrl).rejects.toThrow(message);
      await expect(client.parseQuery("x", "2025-01-01T00:00:00Z"), baseUrl).rejects.toThrow(message);
      expect(env.fetch).not.toHaveBeenCalled();
    }
    for (const baseUrl of ["http://LOCALHOST:11434", "http://127.0.0.1:11434", "http://[::1]:11434"]) {
      const fetch = fetch_answering(200, { message: { content: "ok" } });
      expect(await preview_chat({ fetch: fetch as unknown as typeof globalThis.fetch }, request({ baseUrl }))).toBe("ok");
    }
  });
});

describe("model_transport with a back end", () => {
  it.each<[string, unknown, string | null]>([
    ["the model's text", '{"search":"x"}', null],
    ["no text", { text: "x" }, "模型没有返回文本提案"],
    ["nothing", null, "模型没有返回文本提案"],
  ])("hands the request to the application's ai_chat and reads %s", async (_name, reply, refusal) => {
    const env = fake_env({ invoke: (command) => (command === "ai_chat" ? reply : undefined) });
    const sent = model_transport(env)(request());
    if (refusal === null) expect(await sent).toBe(reply);
    else await expect(sent).rejects.toThrow(refusal);
    expect(env.invoke.mock.calls).toEqual([["ai_chat", { request: request() }]]);
    expect(env.fetch).not.toHaveBeenCalled();
  });
});

describe("healthCheck", () => {
  it("asks the application with a back end, else lists the provider's models itself", async () => {
    const backed = fake_env({ invoke: (command) => command === "ai_health" });
    expect(await create_ai_client(OLLAMA, backed).healthCheck()).toBe(true);
    expect(backed.invoke).toHaveBeenCalledWith("ai_health", { config: OLLAMA });

    const cases: [Partial<typeof OLLAMA> | object, number, unknown, string, boolean][] = [
      [{}, 200, { models: [{ name: "other" }, { name: OLLAMA.model }] }, "http://localhost:11434/api/tags", true],
      [{}, 200, { models: [{ name: "other" }] }, "http://localhost:11434/api/tags", false],
      [{}, 500, { models: [{ name: OLLAMA.model }] }, "http://localhost:11434/api/tags", false],
      [{ kind: "openai-compatible", baseUrl: "https://api.example.com/v1/", model: "m" }, 200, { data: [{ id: "m" }] }, "https://api.example.com/v1/models", true],
    ];
    for (const [change, status, body, url, healthy] of cases) {
      const env = fake_env({ has_backend: false });
      env.fetch = fetch_answering(status, body) as unknown as typeof fetch;
      expect(await create_ai_client({ ...OLLAMA, ...change } as typeof OLLAMA, env).healthCheck()).toBe(healthy);
      expect((env.fetch as unknown as ReturnType<typeof vi.fn>).mock.calls[0]?.[0]).toBe(url);
    }
  });
});

describe("check_ai_settings", () => {
  it("applies the provider settings rule, first failure first", async () => {
    const { check_ai_settings, CLOUD_BASE_URL } = await import("../../src/lib/ai");
    const cases: [Partial<typeof OLLAMA> | Record<string, string>, string | undefined][] = [
      [{}, undefined],
      [{ kind: "gpt" }, "模型配置无效"],
      [{ model: "  " }, "模型配置无效"],
      [{ model: "模".repeat(67) }, "模型配置无效"],
      [{ responseFormat: "xml" }, "模型配置无效"],
      [{ kind: "cloud", baseUrl: "https://evil.example", model: "qwen3.7-flash-2026-07-15" }, "官网云服务使用固定地址，不接受自定义 Key"],
      [{ kind: "cloud", baseUrl: CLOUD_BASE_URL, model: "qwen3.7-flash-2026-07-15" }, undefined],
      [{ kind: "openai-compatible", baseUrl: "http://api.example.com/v1", apiKey: "k" }, "远程模型需使用 HTTPS；本机模型可使用 HTTP"],
      [{ kind: "local", baseUrl: "http://127.0.0.1:11435/" }, undefined],
      [{ kind: "local", baseUrl: "http://127.0.0.1:11434" }, "Tarnu Local 使用固定本机地址和已支持的小模型"],
      [{ kind: "local", baseUrl: "http://127.0.0.1:11435", model: "llama3" }, "Tarnu Local 使用固定本机地址和已支持的小模型"],
    ];
    for (const [change, message] of cases) {
      const run = () => check_ai_settings({ ...OLLAMA, ...change } as typeof OLLAMA);
      if (message === undefined) expect(run, JSON.stringify(change)).not.toThrow();
      else expect(run, JSON.stringify(change)).toThrow(message);
    }
  });
});
