// A model server on loopback that speaks the native chat call ("api/chat")
// and its model list ("api/tags"), as a user-run Ollama does. The real back
// end's `ai_chat` sends captures here when the vault's AI settings point at
// it; every chat request is kept in `chats` for assertions.
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { read_body } from "./http_util.ts";

export const FAKE_MODEL_NAME = "fake-model:1b";

/**
 * The model's reading of a ledger sentence as the chat call answers it: one
 * SPEND of 18.00 CNY noted "早餐", the fields `entry` does not give left empty.
 */
export function spend_reading(entry: Record<string, string>): string {
  const empty = { accountId: "", counterId: "", accountName: "", categoryName: "", occurredAt: "", projectId: "", resourceId: "", orderId: "", evidence: "" };
  return JSON.stringify({
    entries: [{ kind: "SPEND", amount: { amount: "18.00", asset: "CNY" }, ...empty, note: "早餐", ...entry }],
    uncertainty: [],
  });
}

export interface ModelChat {
  path: string;
  body: { model?: string; messages?: { role: string; content: string }[]; format?: unknown };
}

export class FakeModel {
  readonly chats: ModelChat[] = [];
  /** Replies of the chat call, used in order; the last one repeats. */
  replies: string[] = [];
  /** While set, a chat request waits for this promise before answering. */
  hold: Promise<void> | null = null;
  private server: Server | null = null;

  get base_url(): string {
    return `http://127.0.0.1:${(this.server!.address() as AddressInfo).port}`;
  }

  /** The AI settings that send the page's model requests here. */
  get ai_config() {
    return { kind: "ollama", baseUrl: this.base_url, model: FAKE_MODEL_NAME, apiKey: "", responseFormat: "json_object" };
  }

  async start(): Promise<this> {
    this.server = createServer((request, reply) => {
      void (async () => {
        const body = await read_body(request);
        if (request.method === "GET" && request.url === "/api/tags") {
          reply.writeHead(200, { "Content-Type": "application/json" }).end(JSON.stringify({ models: [{ name: FAKE_MODEL_NAME }] }));
          return;
        }
        if (request.method !== "POST" || request.url !== "/api/chat") {
          reply.writeHead(404).end();
          return;
        }
        this.chats.push({ path: request.url, body: JSON.parse(body) as ModelChat["body"] });
        if (this.hold) await this.hold;
        const content = this.replies.length > 1 ? this.replies.shift() : this.replies[0];
        if (content === undefined) {
          reply.writeHead(500).end();
          return;
        }
        reply.writeHead(200, { "Content-Type": "application/json" }).end(JSON.stringify({ message: { role: "assistant", content } }));
      })();
    });
    await new Promise<void>((resolve) => this.server!.listen(0, "127.0.0.1", resolve));
    return this;
  }

  close(): Promise<void> {
    return new Promise((resolve) => {
      if (!this.server) return resolve();
      this.server.closeAllConnections();
      this.server.close(() => resolve());
    });
  }
}
