// What the page's feature classes take from below: the data layer (every call
// to the application), the mode flags and the model client, as one `PagePorts`
// value that the page binds once and the tests replace with fakes; and the
// proposal engine's functions and the vault's types the screens use.
import { create_ai_client, type AiClient, type AiConfig } from "../ai/index.ts";
import { data_layer, type DataLayer, type Snapshot } from "../data/index.ts";
import { page_ai_env } from "../page_ai.ts";
import { page_modes } from "../transport/index.ts";
import type { PageModes } from "../transport/modes.ts";

export interface PagePorts {
  data: DataLayer;
  modes: PageModes;
  /** The model client for the given settings. */
  ai_client(config: AiConfig): AiClient;
}

/** The ports bound to the real page. */
export function page_ports(): PagePorts {
  return { data: data_layer, modes: page_modes, ai_client: (config) => create_ai_client(config, page_ai_env(data_layer)) };
}

/** The ids of the vault's captures, to tell which capture a command added. */
export function capture_ids(snapshot: Snapshot): ReadonlySet<string> {
  return new Set((snapshot.captures ?? []).map((capture) => capture.id));
}

export { empty_snapshot, now_iso, type DataLayer } from "../data/index.ts";
export type {
  PasskeyInfo,
  SessionRow,
  SessionInfo,
  Capture,
  Entity,
  Field,
  InputType,
  Progress,
  ProposalRecord,
  QuickCaptureStatus,
  Relation,
  Snapshot,
  SyncStatus,
  VaultEvent,
  VaultStatus,
  VoiceStatus,
} from "../data/index.ts";
export type { PageModes } from "../transport/modes.ts";
export { check_proposal, merge_model_proposal, search_locally, vault_view_of } from "../proposal/index.ts";
