// Structured requests to the cloud account's AI endpoint. Each request gets
// a random request id, kept while the request has not succeeded: repeating
// an identical request after a failure reuses the id, so the service can
// tell a retry from a new request and never charges twice.
import { read_form } from "../money";
import type { AiPlatform } from "./engine";
import { CloudAiRequestSchema, type CloudAiRequest } from "./schemas";
import { refuse_secret_text } from "./secret_text";

export type CloudAiRequestBody = Omit<CloudAiRequest, "requestId">;

const CLOUD_FAILED = "云请求失败，请重试。";
const pending_requests = new Map<string, CloudAiRequest>();

/** Forgets the request ids of failed requests (the vault was locked). */
export function clear_cloud_request_cache(): void {
  pending_requests.clear();
}

export async function cloud_ai_request(platform: AiPlatform, request: CloudAiRequestBody): Promise<unknown> {
  refuse_secret_text(request.text);
  // The time of a retry differs; it must not make the request a new one.
  const key = JSON.stringify({ ...request, now: "" });
  let body = pending_requests.get(key);
  if (!body) {
    const candidate = { ...request, requestId: platform.random_uuid() };
    read_form(CloudAiRequestSchema, candidate);
    body = candidate;
    pending_requests.set(key, body);
  }
  let reply: unknown;
  try {
    reply = await platform.backend.cloud_request("/api/account/ai", body);
  } catch (failure) {
    if (typeof failure === "string") throw new Error(failure, { cause: failure });
    throw new Error(CLOUD_FAILED, { cause: failure });
  }
  pending_requests.delete(key);
  return typeof reply === "object" && reply !== null ? (reply as Record<string, unknown>).result : undefined;
}
