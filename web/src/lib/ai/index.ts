// The page's AI layer, in one import. `page_ai_platform` binds the layer to
// the real page (its mode, fetch and random source) and to the application's
// calls the data layer makes; the caller adds the proposal engine and the
// bookkeeping parser as `engine`.
import { has_backend } from "../transport";
import type { AiBackend, AiPlatform } from "./engine";

export function page_ai_platform(backend: AiBackend): AiPlatform {
  return {
    has_backend,
    backend,
    fetch: (input, init) => globalThis.fetch(input, init),
    random_uuid: () => crypto.randomUUID(),
  };
}

export type { AiBackend, AiEnv, AiEntity, AiEvent, AiField, AiPlatform, AiRelation, AiSnapshot, PageEngine } from "./engine";
export * from "./settings";
export { SECRET_TEXT_REFUSAL, refuse_secret_text } from "./secret_text";
export { capture_terms, existing_links, relevant_entities, type ExistingLinks, type RelevantEntity } from "./relevant";
export { model_schema, proposal_json_schema } from "./model_schema";
export {
  CAPTURE_EXAMPLES,
  CAPTURE_PROMPT,
  EDIT_PROMPT,
  KEEP_EXISTING_LINE,
  LEDGER_QUERY_SYSTEM_PROMPT,
  LEDGER_SYSTEM_PROMPT,
  QUERY_SYSTEM_PROMPT,
  choose_capture_prompt,
  edit_examples,
  type WorkedExample,
} from "./prompts";
export * from "./schemas";
export { model_transport, preview_chat, preview_health_check, type ChatMessage, type ChatRequest, type ModelTransport } from "./transport";
export { clear_cloud_request_cache, cloud_ai_request, type CloudAiRequestBody } from "./cloud";
export { STILL_INVALID, NOT_AN_OBJECT, parse_capture_with_model, read_capture_reply } from "./capture";
export { CloudAiClient, create_ai_client, type AiClient } from "./client";
export { entries_to_proposal, ledger_context, parse_ledger_query, parse_ledger_text, type LedgerContext } from "./ledger";
