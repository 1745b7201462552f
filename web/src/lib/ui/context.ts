// The page's features in Svelte's context: the root component provides them
// once, and each screen takes only the features it uses.
import { createContext } from "svelte";
import type { AppRoot } from "./app_root.svelte.ts";
import type { CaptureInbox } from "./capture.svelte.ts";
import type { Files } from "./files.svelte.ts";
import type { Ledger } from "./ledger.svelte.ts";
import type { Memory } from "./memory.svelte.ts";
import type { Navigation } from "./navigation.svelte.ts";
import type { PageCore } from "./page_core.svelte.ts";
import type { SelfHost } from "./self_host.svelte.ts";
import type { Session } from "./session.svelte.ts";
import type { Settings } from "./settings.svelte.ts";
import type { SyncCloud } from "./sync_cloud.svelte.ts";
import type { Voice } from "./voice.svelte.ts";

export const [use_core, provide_core] = createContext<PageCore>();
export const [use_session, provide_session] = createContext<Session>();
export const [use_navigation, provide_navigation] = createContext<Navigation>();
export const [use_memory, provide_memory] = createContext<Memory>();
export const [use_capture, provide_capture] = createContext<CaptureInbox>();
export const [use_settings, provide_settings] = createContext<Settings>();
export const [use_files, provide_files] = createContext<Files>();
export const [use_voice, provide_voice] = createContext<Voice>();
export const [use_sync, provide_sync] = createContext<SyncCloud>();
export const [use_ledger, provide_ledger] = createContext<Ledger>();
export const [use_self_host, provide_self_host] = createContext<SelfHost>();

/** Puts every feature of the root into the context of the calling component. */
export function provide_features(root: AppRoot): void {
  provide_core(root.core);
  provide_session(root.session);
  provide_navigation(root.navigation);
  provide_memory(root.memory);
  provide_capture(root.capture);
  provide_settings(root.settings);
  provide_files(root.files);
  provide_voice(root.voice);
  provide_sync(root.sync);
  provide_ledger(root.ledger);
  provide_self_host(root.self_host);
}
