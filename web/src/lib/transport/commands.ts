// The one way the page reaches an application command, and the page's
// subscriptions to application events.
//
// `create_command_transport` binds the rules to an environment (mode flags,
// window bridge, session storage, fetch) so that the rules can be exercised
// against stubs; `index.ts` binds them to the real page.
//
// Command calls, in this order:
// 1. in the window: the bridge's invoke, result or rejection passed on as is;
// 2. with no back end: fails with "此操作需要应用或本机网页入口";
// 3. in local web mode: POST "/api/invoke" with {command, args}, the access
//    token as a bearer token (not in the self-hosted edition, whose session
//    cookie travels instead);
// 4. 401: the token is forgotten and the call fails with the sign-in text;
// 5. any other status outside 2xx: "网页服务返回 " and the status;
// 6. the reply envelope: `ok` false fails with its `error` text unchanged,
//    otherwise `data` is the result; a 2xx body that is not JSON at all
//    fails like any other body that is no envelope.
// A request that never gets a reply (the server is gone) fails with
// "无法连接网页服务" rather than the browser's own English text.
// No call is retried here; retry policies belong to the callers.

import { forget_access_token, read_access_token, type TokenStorage } from "./access_token.ts";
import type { BridgeEventMessage, WindowBridge } from "./bridge.ts";
import type { PageModes } from "./modes.ts";
import { is_object } from "../json_object.ts";

export const NO_BACKEND_TEXT = "此操作需要应用或本机网页入口";
export const TOKEN_INVALID_TEXT = "访问口令无效";
export const SESSION_EXPIRED_TEXT = "登录已过期，请重新登录";
export const STATUS_TEXT_PREFIX = "网页服务返回 ";
export const SIGN_IN_SERVICE_TEXT = "无法连接登录服务";
// A 2xx reply that is not a result envelope must not pass for success.
export const BAD_ENVELOPE_TEXT = "网页服务返回的内容无效";
export const UNREACHABLE_TEXT = "无法连接网页服务";

export const INVOKE_PATH = "/api/invoke";
export const SESSION_PATH = "/api/auth/get-session";

export type CommandArgs = Record<string, unknown>;
export type EventHandler = (payload: unknown) => void;
export type EndSubscription = () => Promise<void>;

export interface TransportEnv {
  modes: Pick<PageModes, "is_window" | "is_local_web" | "is_selfhost">;
  bridge: WindowBridge | null;
  storage: TokenStorage;
  fetch: typeof fetch;
}

/**
 * A command's answer with the reply's text where the transport has one (the
 * local web entry's body, the window bridge's reply text; a bridge without
 * `invokeText` hands a value it has already read, so `text` is null there).
 * `same` says the reply was byte for byte the text the caller gave, and was
 * not read at all.
 */
export type TextAnswer = { same: true } | { same: false; result: unknown; text: string | null };

export interface CommandTransport {
  invoke_command(command: string, args?: CommandArgs): Promise<unknown>;
  /** As `invoke_command`, but a reply whose text equals `unchanged` is not parsed: a large answer that did not change costs no reading. */
  invoke_command_unless(command: string, args: CommandArgs, unchanged: string | null): Promise<TextAnswer>;
  has_web_access(): Promise<boolean>;
  listen_app_event(event: string, handler: EventHandler): Promise<EndSubscription>;
}

export function create_command_transport(env: TransportEnv): CommandTransport {
  function window_bridge(): WindowBridge {
    if (!env.modes.is_window || env.bridge === null) {
      throw new Error("application events exist only in the window");
    }
    return env.bridge;
  }

  async function invoke_over_web(command: string, args: CommandArgs): Promise<unknown> {
    return read_envelope(await json_body(await post_command(command, args)));
  }

  // The last reply the server tagged (the vault load) with its tag: a load
  // given that text as `unchanged` names it, and the server answers 304
  // with no body while the vault is the same, so nothing is read at all.
  // Dropped at a lock and whenever a load is given any other text.
  let tagged: { text: string; tag: string } | null = null;

  // The request and its status rules; the body is the caller's to read. A
  // request naming a tag may also be answered 304.
  async function post_command(command: string, args: CommandArgs, tag: string | null = null): Promise<Response> {
    const headers: Record<string, string> = { "Content-Type": "application/json" };
    if (tag !== null) headers["If-None-Match"] = tag;
    if (!env.modes.is_selfhost) {
      headers["Authorization"] = "Bearer " + (read_access_token(env.storage) ?? "");
    }
    const reply = await fetch_or_fail(env.fetch, UNREACHABLE_TEXT, INVOKE_PATH, {
      method: "POST",
      headers,
      credentials: "same-origin",
      body: JSON.stringify({ command, args }),
    });
    if (reply.status === 401) {
      forget_access_token(env.storage);
      throw new Error(env.modes.is_selfhost ? SESSION_EXPIRED_TEXT : TOKEN_INVALID_TEXT);
    }
    if ((reply.status < 200 || reply.status > 299) && !(tag !== null && reply.status === 304)) {
      throw new Error(STATUS_TEXT_PREFIX + String(reply.status));
    }
    return reply;
  }

  return {
    async invoke_command(command, args = {}) {
      if (env.modes.is_window && env.bridge !== null) {
        return env.bridge.invoke(command, args);
      }
      if (!env.modes.is_local_web) throw new Error(NO_BACKEND_TEXT);
      if (command === "lock_vault") tagged = null;
      return invoke_over_web(command, args);
    },

    async invoke_command_unless(command, args, unchanged) {
      let text: string;
      let tag: string | null = null;
      const bridge = env.modes.is_window ? env.bridge : null;
      if (bridge !== null) {
        if (typeof bridge.invokeText !== "function") {
          return { same: false, result: await bridge.invoke(command, args), text: null };
        }
        text = await bridge.invokeText(command, args);
      } else {
        if (!env.modes.is_local_web) throw new Error(NO_BACKEND_TEXT);
        if (unchanged === null || tagged?.text !== unchanged) tagged = null;
        const reply = await post_command(command, args, tagged?.tag ?? null);
        if (reply.status === 304) return { same: true };
        text = await text_body(reply);
        tag = reply.headers.get("ETag");
      }
      // Only a successful reply's text is ever given back as `unchanged`.
      if (unchanged !== null && text === unchanged) return { same: true };
      const result = read_envelope(parse_body(text));
      // Over the web, the load's tag is kept with its text for the next poll.
      if (bridge === null) tagged = tag === null ? null : { text, tag };
      return { same: false, result, text };
    },

    async has_web_access() {
      if (env.modes.is_selfhost) {
        const reply = await fetch_or_fail(env.fetch, SIGN_IN_SERVICE_TEXT, SESSION_PATH, {
          method: "GET",
          credentials: "include",
        });
        if (reply.status < 200 || reply.status > 299) throw new Error(SIGN_IN_SERVICE_TEXT);
        // The sign-in service answers null when nobody is signed in.
        const session = await json_body(reply);
        return is_object(session) && Boolean(session["user"]);
      }
      return !(env.modes.is_local_web && read_access_token(env.storage) === null);
    },

    async listen_app_event(event, handler) {
      const bridge = window_bridge();
      const callback_id = bridge.registerCallback((message: BridgeEventMessage) => {
        handler(message.payload);
      });
      let event_id: unknown;
      try {
        event_id = await bridge.invoke("plugin:event|listen", {
          event,
          target: { kind: "Any" },
          handler: callback_id,
        });
      } catch (failure) {
        bridge.unregisterCallback(callback_id);
        throw failure;
      }
      let ended = false;
      return async () => {
        if (ended) return;
        ended = true;
        // The page-side listener goes first so no event arrives while the
        // window is still being told.
        bridge.unregisterCallback(callback_id);
        await bridge.invoke("plugin:event|unlisten", { event, eventId: event_id });
      };
    },
  };
}

// One request; a rejected fetch (no connection, server gone) becomes `unreachable`.
async function fetch_or_fail(
  fetch: typeof globalThis.fetch,
  unreachable: string,
  path: string,
  init: RequestInit,
): Promise<Response> {
  try {
    return await fetch(path, init);
  } catch {
    throw new Error(unreachable);
  }
}

// The reply's JSON value; a body that does not read as JSON (a proxy's HTML
// page, a cut-off reply) fails with the invalid-content text, never with the
// parser's own message.
async function json_body(reply: Response): Promise<unknown> {
  try {
    return (await reply.json()) as unknown;
  } catch {
    throw new Error(BAD_ENVELOPE_TEXT);
  }
}

async function text_body(reply: Response): Promise<string> {
  try {
    return await reply.text();
  } catch {
    throw new Error(BAD_ENVELOPE_TEXT);
  }
}

function parse_body(text: string): unknown {
  try {
    return JSON.parse(text) as unknown;
  } catch {
    throw new Error(BAD_ENVELOPE_TEXT);
  }
}

// {"data": value, "ok": true} or {"error": text, "ok": false}.
function read_envelope(body: unknown): unknown {
  if (!is_object(body) || typeof body["ok"] !== "boolean") throw new Error(BAD_ENVELOPE_TEXT);
  if (body["ok"] === false) throw new Error(String(body["error"]));
  return body["data"] ?? null;
}
