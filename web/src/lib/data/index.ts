// The page's data layer bound to the real page: the mode flags and the
// command transport, the browser's clipboard and downloads, and the one
// preview store that lives as long as the page.
import { page_check_amount_evidence } from "../bookkeeping/index.ts";
import {
  has_backend,
  has_web_access,
  invoke_command,
  invoke_command_unless,
  is_android,
  is_selfhost,
  is_window,
  is_windows,
  listen_app_event,
  store_access_token,
} from "../transport/index.ts";
import { make_auth_port } from "./auth_client.ts";
import { create_data_layer } from "./data_layer.ts";
import { create_self_host_layer } from "./self_host.ts";
import { PreviewStore } from "../preview/preview_store.ts";

export const preview_store = new PreviewStore();
// The preview checks booked amounts against the raw text with the same rule
// as the bookkeeping parser.
preview_store.check_amount_evidence = page_check_amount_evidence;

/** The browser downloads the text as a file of that name. */
function download_file(filename: string, payload: string): void {
  const type = filename.endsWith(".csv") ? "text/csv;charset=utf-8" : "application/json";
  const url = URL.createObjectURL(new Blob([payload], { type }));
  const link = document.createElement("a");
  link.href = url;
  link.download = filename;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1_000);
}

export const data_layer = create_data_layer({
  has_backend,
  is_window,
  is_windows,
  is_android,
  invoke_command,
  invoke_command_unless,
  read_browser_clipboard: () => navigator.clipboard.readText(),
  store: preview_store,
  download_file,
  has_web_access,
  store_access_token,
  listen_app_event,
  ...(is_selfhost ? { self_host: self_host_layer() } : {}),
});

/** The self-hosted server at the page's own origin; its account client is made on first use. */
function self_host_layer() {
  return create_self_host_layer({
    fetch: (input, init) => window.fetch(input, init),
    make_auth: () => make_auth_port(window.location.origin),
    read_query: () => window.location.search,
    drop_query: () => window.history.replaceState(null, "", window.location.pathname),
    origin: window.location.origin,
    secure_context: window.isSecureContext,
    write_clipboard: (text) => navigator.clipboard.writeText(text),
  });
}

export * from "./data_layer.ts";
export * from "./self_host.ts";
export { CLIPBOARD_EMPTY, CLIPBOARD_TOO_LONG, read_clipboard_with, type ClipboardEnv } from "./clipboard.ts";
