// What the page's feature classes take from below: the data layer (every call
// to the application), the mode flags and the model client, as one `PagePorts`
// value that the page binds once and the tests replace with fakes. The types
// of what they carry are imported from the modules that define them.
import { create_ai_client, type AiClient, type AiConfig } from "../ai/index.ts";
import { data_layer, type DataLayer } from "../data/index.ts";
import type { Snapshot } from "../records/records.ts";
import { page_ai_env } from "./page_ai.ts";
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
