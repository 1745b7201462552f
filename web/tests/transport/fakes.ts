// Small stand-ins for the page's surroundings: session storage, a fetch that
// answers fixed replies and records what it was sent, and a window bridge.
import { vi } from "vitest";
import type { TokenStorage } from "../../src/lib/transport/access_token.ts";
import type { BridgeEventMessage, WindowBridge } from "../../src/lib/transport/bridge.ts";

export function memory_storage(initial: Record<string, string> = {}): TokenStorage & {
  items: Map<string, string>;
} {
  const items = new Map(Object.entries(initial));
  return {
    items,
    getItem: (key) => items.get(key) ?? null,
    setItem: (key, value) => void items.set(key, value),
    removeItem: (key) => void items.delete(key),
  };
}

export interface SentRequest {
  path: string;
  method: string;
  headers: Record<string, string>;
  credentials: RequestCredentials | undefined;
  body: unknown;
}

// A fetch that answers every request with `status` and the JSON text `body`.
export function replying_fetch(status: number, body: unknown) {
  const sent: SentRequest[] = [];
  const fetch = vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
    sent.push({
      path: String(input),
      method: init?.method ?? "GET",
      headers: { ...(init?.headers as Record<string, string> | undefined) },
      credentials: init?.credentials,
      body: typeof init?.body === "string" ? JSON.parse(init.body) : undefined,
    });
    const text = typeof body === "string" ? body : JSON.stringify(body);
    return new Response(status === 204 ? null : text, { status });
  });
  return { fetch: fetch as unknown as typeof globalThis.fetch, sent };
}

export interface FakeBridge extends WindowBridge {
  calls: Array<{ command: string; args: Record<string, unknown> }>;
  callbacks: Map<number, (message: BridgeEventMessage) => void>;
  log: string[];
}

// A bridge whose invoke answers through `answer` and whose callbacks can be
// fired by the test like the window would.
export function fake_bridge(
  answer: (command: string, args: Record<string, unknown>) => Promise<unknown>,
): FakeBridge {
  const calls: FakeBridge["calls"] = [];
  const callbacks = new Map<number, (message: BridgeEventMessage) => void>();
  const log: string[] = [];
  let next_id = 1;
  return {
    calls,
    callbacks,
    log,
    invoke(command, args) {
      calls.push({ command, args });
      log.push("invoke " + command);
      return answer(command, args);
    },
    registerCallback(callback) {
      const id = next_id++;
      callbacks.set(id, callback);
      log.push("register " + id);
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
      log.push("unregister " + id);
    },
  };
}
