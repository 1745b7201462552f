// The command transport's rules, in their order, against a stubbed window
// bridge and a stubbed fetch.
import { describe, expect, it, vi } from "vitest";
import {
  create_command_transport,
  type TransportEnv,
} from "../../src/lib/transport/commands.ts";
import { error_text } from "../../src/lib/transport/errors.ts";
import { ACCESS_TOKEN_KEY } from "../../src/lib/transport/access_token.ts";
import { fake_bridge, memory_storage, replying_fetch } from "./fakes.ts";

const WINDOW = { is_window: true, is_local_web: false, is_selfhost: false };
const LOCAL_WEB = { is_window: false, is_local_web: true, is_selfhost: false };
const SELFHOST = { is_window: false, is_local_web: true, is_selfhost: true };
const PREVIEW = { is_window: false, is_local_web: false, is_selfhost: false };

async function failure_of(promise: Promise<unknown>): Promise<string> {
  try {
    await promise;
  } catch (failure) {
    return error_text(failure);
  }
  throw new Error("expected the call to fail");
}

function web_env(modes: TransportEnv["modes"], status: number, body: unknown, token?: string) {
  const storage = memory_storage(token === undefined ? {} : { [ACCESS_TOKEN_KEY]: token });
  const { fetch, sent } = replying_fetch(status, body);
  const transport = create_command_transport({ modes, bridge: null, storage, fetch });
  return { transport, storage, sent };
}

describe("invoke_command in the window", () => {
  it("hands name and arguments to the bridge and passes the result on", async () => {
    const bridge = fake_bridge(async () => ({ locked: true }));
    const { fetch, sent } = replying_fetch(200, { ok: true, data: 1 });
    const transport = create_command_transport({
      modes: { ...WINDOW, is_local_web: true },
      bridge,
      storage: memory_storage(),
      fetch,
    });
    await expect(transport.invoke_command("vault_status")).resolves.toEqual({ locked: true });
    await transport.invoke_command("unlock_vault", { password: "pw" });
    expect(bridge.calls).toEqual([
      { command: "vault_status", args: {} },
      { command: "unlock_vault", args: { password: "pw" } },
    ]);
    // The window wins even when the page also looks like local web.
    expect(sent).toEqual([]);
  });

  it("passes the command's rejection text on unchanged", async () => {
    const bridge = fake_bridge(() => Promise.reject("Vault 已锁定"));
    const transport = create_command_transport({
      modes: WINDOW,
      bridge,
      storage: memory_storage(),
      fetch: replying_fetch(200, {}).fetch,
    });
    await expect(transport.invoke_command("load_snapshot")).rejects.toBe("Vault 已锁定");
    expect(await failure_of(transport.invoke_command("load_snapshot"))).toBe("Vault 已锁定");
  });
});

describe("invoke_command without a back end", () => {
  it("fails with the no-back-end text and sends nothing", async () => {
    const { transport, sent } = web_env(PREVIEW, 200, { ok: true, data: null });
    expect(await failure_of(transport.invoke_command("sync_status"))).toBe(
      "此操作需要应用或本机网页入口",
    );
    expect(sent).toEqual([]);
  });
});

describe("invoke_command over the local web API", () => {
  it("posts the command with the bearer token", async () => {
    const { transport, sent } = web_env(LOCAL_WEB, 200, { ok: true, data: [1] }, "abc");
    await expect(transport.invoke_command("save_snapshot", { unlinkIds: [] })).resolves.toEqual([1]);
    expect(sent).toEqual([
      {
        path: "/api/invoke",
        method: "POST",
        headers: { "Content-Type": "application/json", Authorization: "Bearer abc" },
        credentials: "same-origin",
        body: { command: "save_snapshot", args: { unlinkIds: [] } },
      },
    ]);
  });

  it.each([
    ["no stored token", undefined],
    ["an empty stored token", ""],
  ])("sends a bare bearer word with %s", async (_name, token) => {
    const { transport, sent } = web_env(LOCAL_WEB, 401, "Unauthorized", token);
    await failure_of(transport.invoke_command("vault_status"));
    expect(sent[0]?.headers["Authorization"]).toBe("Bearer ");
  });

  it("never sends the token in the self-hosted edition", async () => {
    const { transport, sent } = web_env(SELFHOST, 200, { ok: true, data: null }, "abc");
    await expect(transport.invoke_command("vault_status")).resolves.toBeNull();
    expect(sent[0]?.headers).toEqual({ "Content-Type": "application/json" });
    expect(sent[0]?.credentials).toBe("same-origin");
  });

  it.each([
    { name: "401", modes: LOCAL_WEB, status: 401, body: "Unauthorized", text: "访问口令无效", token_left: false },
    { name: "401 self-hosted", modes: SELFHOST, status: 401, body: "Unauthorized", text: "登录已过期，请重新登录", token_left: false },
    { name: "403", modes: LOCAL_WEB, status: 403, body: "Forbidden", text: "网页服务返回 403", token_left: true },
    { name: "404", modes: LOCAL_WEB, status: 404, body: "Not found", text: "网页服务返回 404", token_left: true },
    { name: "405", modes: LOCAL_WEB, status: 405, body: "Method not allowed", text: "网页服务返回 405", token_left: true },
    { name: "500", modes: LOCAL_WEB, status: 500, body: "boom", text: "网页服务返回 500", token_left: true },
    { name: "302", modes: LOCAL_WEB, status: 302, body: "", text: "网页服务返回 302", token_left: true },
    { name: "ok false", modes: LOCAL_WEB, status: 200, body: { error: "Vault 已锁定", ok: false }, text: "Vault 已锁定", token_left: true },
    { name: "ok false, machine text", modes: LOCAL_WEB, status: 200, body: { error: "REMOTE_VAULT_DIFFERENT", ok: false }, text: "REMOTE_VAULT_DIFFERENT", token_left: true },
    { name: "not an envelope", modes: LOCAL_WEB, status: 200, body: { data: 1 }, text: "网页服务返回的内容无效", token_left: true },
    { name: "null body", modes: LOCAL_WEB, status: 200, body: null, text: "网页服务返回的内容无效", token_left: true },
    { name: "HTML page", modes: LOCAL_WEB, status: 200, body: "<!doctype html><p>proxy</p>", text: "网页服务返回的内容无效", token_left: true },
    { name: "cut-off JSON", modes: LOCAL_WEB, status: 200, body: '{"ok": tr', text: "网页服务返回的内容无效", token_left: true },
    { name: "empty 200", modes: LOCAL_WEB, status: 200, body: "", text: "网页服务返回的内容无效", token_left: true },
    { name: "204", modes: LOCAL_WEB, status: 204, body: "", text: "网页服务返回的内容无效", token_left: true },
  ])("reply $name fails with its text", async ({ modes, status, body, text, token_left }) => {
    const { transport, storage } = web_env(modes, status, body, "abc");
    expect(await failure_of(transport.invoke_command("sync_run"))).toBe(text);
    expect(storage.items.has(ACCESS_TOKEN_KEY)).toBe(token_left);
  });

  it.each([
    { name: "local web", modes: LOCAL_WEB },
    { name: "self-hosted", modes: SELFHOST },
  ])("fails with the unreachable text when the request gets no reply ($name)", async ({ modes }) => {
    const storage = memory_storage({ [ACCESS_TOKEN_KEY]: "abc" });
    const fetch = (async () => {
      throw new TypeError("Failed to fetch");
    }) as typeof globalThis.fetch;
    const transport = create_command_transport({ modes, bridge: null, storage, fetch });
    expect(await failure_of(transport.invoke_command("vault_status"))).toBe("无法连接网页服务");
    expect(storage.items.get(ACCESS_TOKEN_KEY)).toBe("abc");
  });

  it.each([
    [{ data: { revision: 3 }, ok: true }, { revision: 3 }],
    [{ data: null, ok: true }, null],
    [{ ok: true }, null],
    [{ data: false, ok: true }, false],
  ])("envelope %j gives %j", async (body, result) => {
    const { transport } = web_env(LOCAL_WEB, 200, body, "abc");
    await expect(transport.invoke_command("vault_status")).resolves.toEqual(result);
  });
});

describe("has_web_access", () => {
  it.each([
    { name: "window", modes: WINDOW, token: undefined, answer: true },
    { name: "preview", modes: PREVIEW, token: undefined, answer: true },
    { name: "local web with a token", modes: LOCAL_WEB, token: "abc", answer: true },
    { name: "local web without a token", modes: LOCAL_WEB, token: undefined, answer: false },
  ])("answers $answer in the $name", async ({ modes, token, answer }) => {
    const { transport, sent } = web_env(modes, 200, {}, token);
    await expect(transport.has_web_access()).resolves.toBe(answer);
    expect(sent).toEqual([]);
  });

  it.each([
    [{ user: { id: "u1" }, session: {} }, true],
    [{ user: null }, false],
    [null, false],
    [{}, false],
  ])("self-hosted session %j gives %s", async (body, answer) => {
    const { transport, sent } = web_env(SELFHOST, 200, body);
    await expect(transport.has_web_access()).resolves.toBe(answer);
    expect(sent).toMatchObject([{ path: "/api/auth/get-session", method: "GET", credentials: "include" }]);
  });

  it("fails when the self-hosted sign-in service does not answer 2xx", async () => {
    const { transport } = web_env(SELFHOST, 502, "bad gateway");
    expect(await failure_of(transport.has_web_access())).toBe("无法连接登录服务");
  });

  it("fails with the invalid-content text when the session reply is no JSON", async () => {
    const { transport } = web_env(SELFHOST, 200, "<html>sign in</html>");
    expect(await failure_of(transport.has_web_access())).toBe("网页服务返回的内容无效");
  });

  it("fails with the sign-in text when the session request gets no reply", async () => {
    const fetch = (async () => {
      throw new TypeError("Failed to fetch");
    }) as typeof globalThis.fetch;
    const transport = create_command_transport({ modes: SELFHOST, bridge: null, storage: memory_storage(), fetch });
    expect(await failure_of(transport.has_web_access())).toBe("无法连接登录服务");
  });
});

describe("listen_app_event", () => {
  function window_transport(listen_answer: () => Promise<unknown>) {
    const bridge = fake_bridge((command) =>
      command === "plugin:event|listen" ? listen_answer() : Promise.resolve(null),
    );
    const transport = create_command_transport({
      modes: WINDOW,
      bridge,
      storage: memory_storage(),
      fetch: replying_fetch(200, {}).fetch,
    });
    return { bridge, transport };
  }

  it("subscribes with the callback id, delivers payloads and unsubscribes in order", async () => {
    const { bridge, transport } = window_transport(async () => 42);
    const payloads: unknown[] = [];
    const end = await transport.listen_app_event("tarnu-quick-capture", (payload) => payloads.push(payload));

    expect(bridge.calls[0]).toEqual({
      command: "plugin:event|listen",
      args: { event: "tarnu-quick-capture", target: { kind: "Any" }, handler: 1 },
    });
    bridge.callbacks.get(1)?.({ event: "tarnu-quick-capture", id: 42, payload: "voice" });
    expect(payloads).toEqual(["voice"]);

    await end();
    await end();
    expect(bridge.log).toEqual([
      "register 1",
      "invoke plugin:event|listen",
      "unregister 1",
      "invoke plugin:event|unlisten",
    ]);
    expect(bridge.calls[1]).toEqual({
      command: "plugin:event|unlisten",
      args: { event: "tarnu-quick-capture", eventId: 42 },
    });
  });

  it("drops the page callback when the subscription is refused", async () => {
    const { bridge, transport } = window_transport(() => Promise.reject("not allowed"));
    await expect(transport.listen_app_event("tarnu-model-progress", () => {})).rejects.toBe("not allowed");
    expect(bridge.callbacks.size).toBe(0);
  });

  it("is refused outside the window", async () => {
    const { transport } = web_env(LOCAL_WEB, 200, {});
    await expect(transport.listen_app_event("tarnu-model-progress", () => {})).rejects.toThrow();
  });
});

describe("error_text", () => {
  it.each([
    [new Error("解锁失败"), "解锁失败"],
    [new TypeError("Failed to fetch"), "Failed to fetch"],
    ["Vault 已锁定", "Vault 已锁定"],
    [404, "404"],
    [undefined, "undefined"],
  ])("turns %o into %j", (failure, text) => {
    expect(error_text(failure)).toBe(text);
  });
});

describe("invoke_command_unless", () => {
  const VAULT_REPLY = '{"data":{"revision":5,"entities":[]},"ok":true}';

  it("reads a reply that differs from the given text and hands its text back", async () => {
    const { transport, sent } = web_env(LOCAL_WEB, 200, VAULT_REPLY, "t".repeat(32));
    expect(await transport.invoke_command_unless("load_snapshot", {}, null)).toEqual({
      same: false,
      result: { revision: 5, entities: [] },
      text: VAULT_REPLY,
    });
    expect(sent[0]?.body).toEqual({ command: "load_snapshot", args: {} });
  });

  it("leaves a reply unread that is byte for byte the given text", async () => {
    const { transport } = web_env(LOCAL_WEB, 200, VAULT_REPLY, "t".repeat(32));
    const parse = vi.spyOn(JSON, "parse");
    expect(await transport.invoke_command_unless("load_snapshot", {}, VAULT_REPLY)).toEqual({ same: true });
    // The fake fetch reads the request it was sent; the reply is never parsed.
    expect(parse.mock.calls.some(([text]) => text === VAULT_REPLY)).toBe(false);
  });

  it("names the tag of the reply it was given and reads nothing of a 304", async () => {
    const sent: Array<Record<string, string>> = [];
    const replies = [
      new Response(VAULT_REPLY, { status: 200, headers: { ETag: '"v5"' } }),
      new Response(null, { status: 304, headers: { ETag: '"v5"' } }),
      new Response(VAULT_REPLY, { status: 200, headers: { ETag: '"v5"' } }),
      new Response(VAULT_REPLY, { status: 200, headers: { ETag: '"v5"' } }),
    ];
    const fetch = (async (_: RequestInfo | URL, init?: RequestInit) => {
      sent.push({ ...(init?.headers as Record<string, string>) });
      return replies.shift()!;
    }) as typeof globalThis.fetch;
    const transport = create_command_transport({ modes: LOCAL_WEB, bridge: null, storage: memory_storage({ [ACCESS_TOKEN_KEY]: "t".repeat(32) }), fetch });
    const first = await transport.invoke_command_unless("load_snapshot", {}, null);
    expect(first).toEqual({ same: false, result: { revision: 5, entities: [] }, text: VAULT_REPLY });
    expect(await transport.invoke_command_unless("load_snapshot", {}, VAULT_REPLY)).toEqual({ same: true });
    // Another text than the tagged one, then a lock: no tag is named.
    await transport.invoke_command_unless("load_snapshot", {}, "another text");
    replies.unshift(new Response('{"data":null,"ok":true}', { status: 200 }));
    await transport.invoke_command("lock_vault");
    await transport.invoke_command_unless("load_snapshot", {}, VAULT_REPLY);
    expect(sent.map((headers) => headers["If-None-Match"])).toEqual([undefined, '"v5"', undefined, undefined, undefined]);
  });

  it("fails on a 304 it did not ask for", async () => {
    const { transport } = web_env(LOCAL_WEB, 304, "", "t".repeat(32));
    expect(await failure_of(transport.invoke_command_unless("load_snapshot", {}, VAULT_REPLY))).toBe("网页服务返回 304");
  });

  it.each([
    ["a refusal", 200, '{"error":"Vault 已锁定","ok":false}', "Vault 已锁定"],
    ["a body that is no JSON", 200, "<html>", "网页服务返回的内容无效"],
    ["a status outside 2xx", 500, VAULT_REPLY, "网页服务返回 500"],
  ])("fails on %s as invoke_command does", async (_, status, body, text) => {
    const { transport } = web_env(LOCAL_WEB, status, body, "t".repeat(32));
    expect(await failure_of(transport.invoke_command_unless("load_snapshot", {}, VAULT_REPLY.slice(1)))).toBe(text);
  });

  it("in a window whose bridge has no invokeText hands on the bridge's value with no text to compare", async () => {
    const bridge = fake_bridge(async () => ({ revision: 5 }));
    const transport = create_command_transport({ modes: WINDOW, bridge, storage: memory_storage(), fetch: replying_fetch(200, {}).fetch });
    expect(await transport.invoke_command_unless("load_snapshot", {}, "anything")).toEqual({ same: false, result: { revision: 5 }, text: null });
  });
});

describe("invoke_command_unless in the window, through the bridge's reply text", () => {
  // The window host writes "ok" first; the page reads either order.
  const WINDOW_REPLY = '{"ok":true,"data":{"revision":5,"entities":[]}}';

  function text_bridge(reply: string | (() => Promise<string>)) {
    const texts: { command: string; args: Record<string, unknown> }[] = [];
    const bridge = {
      ...fake_bridge(async () => {
        throw new Error("invoke is not the poll's road");
      }),
      invokeText(command: string, args: Record<string, unknown>): Promise<string> {
        texts.push({ command, args });
        return typeof reply === "string" ? Promise.resolve(reply) : reply();
      },
    };
    const transport = create_command_transport({ modes: WINDOW, bridge, storage: memory_storage(), fetch: replying_fetch(200, {}).fetch });
    return { transport, texts, bridge };
  }

  it("reads a reply that differs from the given text and hands its text back", async () => {
    const { transport, texts } = text_bridge(WINDOW_REPLY);
    expect(await transport.invoke_command_unless("load_snapshot", {}, null)).toEqual({
      same: false,
      result: { revision: 5, entities: [] },
      text: WINDOW_REPLY,
    });
    expect(texts).toEqual([{ command: "load_snapshot", args: {} }]);
  });

  it("leaves a reply unread that is byte for byte the given text", async () => {
    const { transport } = text_bridge(WINDOW_REPLY);
    const parse = vi.spyOn(JSON, "parse");
    expect(await transport.invoke_command_unless("load_snapshot", {}, WINDOW_REPLY)).toEqual({ same: true });
    expect(parse.mock.calls.some(([text]) => text === WINDOW_REPLY)).toBe(false);
    parse.mockRestore();
  });

  it.each([
    ["a refusal", () => Promise.resolve('{"ok":false,"error":"Vault 已锁定"}'), "Vault 已锁定"],
    ["a reply that is no JSON", () => Promise.resolve("<html>"), "网页服务返回的内容无效"],
    ["a bridge that rejects", () => Promise.reject("Command load_snapshot not allowed by ACL"), "Command load_snapshot not allowed by ACL"],
  ])("fails on %s", async (_, reply, text) => {
    const { transport } = text_bridge(reply);
    expect(await failure_of(transport.invoke_command_unless("load_snapshot", {}, WINDOW_REPLY))).toBe(text);
  });

  it("leaves every other call on invoke", async () => {
    const { transport, texts, bridge } = text_bridge(WINDOW_REPLY);
    await failure_of(transport.invoke_command("load_snapshot"));
    expect(bridge.calls).toEqual([{ command: "load_snapshot", args: {} }]);
    expect(texts).toEqual([]);
  });
});
