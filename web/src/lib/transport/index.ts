// The page's transport, bound to the real page: the mode flags computed once
// at load, and the command, access and event functions every other module
// uses. Nothing else in the page talks to the window bridge or to
// "/api/invoke" directly.

import {
  take_access_token_from_address,
  write_access_token,
} from "./access_token.ts";
import { find_window_bridge } from "./bridge.ts";
import { create_command_transport } from "./commands.ts";
import { detect_page_modes } from "./modes.ts";

const bridge = find_window_bridge(globalThis);

export const page_modes = detect_page_modes({
  has_bridge: bridge !== null,
  root: typeof document === "undefined" ? null : document.documentElement,
  user_agent: typeof navigator === "undefined" ? "" : navigator.userAgent,
});

export const {
  is_window,
  is_local_web,
  is_selfhost,
  has_backend,
  is_windows,
  is_android,
} = page_modes;

const transport = create_command_transport({
  modes: page_modes,
  bridge,
  storage: {
    getItem: (key) => window.sessionStorage.getItem(key),
    setItem: (key, value) => window.sessionStorage.setItem(key, value),
    removeItem: (key) => window.sessionStorage.removeItem(key),
  },
  fetch: (input, init) => window.fetch(input, init),
});

export const invoke_command = transport.invoke_command;
export const invoke_command_unless = transport.invoke_command_unless;
export const has_web_access = transport.has_web_access;
export const listen_app_event = transport.listen_app_event;

// Stores a token typed on the access screen, trimmed.
export function store_access_token(text: string): void {
  write_access_token(window.sessionStorage, text);
}

// First step of the page's start, before the root component mounts: in local
// web mode the token moves from the address fragment into session storage.
export function take_access_token_at_start(): void {
  if (!is_local_web) return;
  take_access_token_from_address(window.location, window.history, window.sessionStorage);
}

export { error_text } from "./errors.ts";
export { TOKEN_INVALID_TEXT } from "./commands.ts";
export type { EndSubscription, EventHandler, CommandArgs, TextAnswer } from "./commands.ts";
