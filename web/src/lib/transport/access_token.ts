// The local web access token: kept per browser tab in session storage, so it
// is gone when the tab closes. It arrives in the page address's fragment
// ("#access=" and the token, written by the application's `web_open`) or is
// typed on the access screen.

export const ACCESS_TOKEN_KEY = "varnello-access";

export type TokenStorage = Pick<Storage, "getItem" | "setItem" | "removeItem">;

// The stored token, or null when there is none. An empty stored text counts
// as none: sending it could only earn a 401.
export function read_access_token(storage: TokenStorage): string | null {
  const token = storage.getItem(ACCESS_TOKEN_KEY);
  return token === null || token === "" ? null : token;
}

export function write_access_token(storage: TokenStorage, text: string): void {
  storage.setItem(ACCESS_TOKEN_KEY, text.trim());
}

export function forget_access_token(storage: TokenStorage): void {
  storage.removeItem(ACCESS_TOKEN_KEY);
}

// The one query parameter the replaced address keeps: the self-hosted
// server's device sign-in opens the page with it and reads it afterwards.
const KEPT_QUERY_KEY = "user_code";

// Moves an `access` parameter of the address fragment into storage and
// replaces the history entry by the bare path (plus a `user_code` query, if
// any), so that the token stays neither in the address bar nor in the
// history. The fragment's value is stored as it stands (after the usual
// query-parameter decoding).
export function take_access_token_from_address(
  location: Pick<Location, "hash" | "pathname" | "search">,
  history: Pick<History, "replaceState">,
  storage: TokenStorage,
): boolean {
  const params = new URLSearchParams(location.hash.replace(/^#/, ""));
  const token = params.get("access");
  if (token === null) return false;
  storage.setItem(ACCESS_TOKEN_KEY, token);
  const user_code = new URLSearchParams(location.search).get(KEPT_QUERY_KEY);
  const kept = user_code === null ? "" : "?" + new URLSearchParams([[KEPT_QUERY_KEY, user_code]]).toString();
  history.replaceState(null, "", location.pathname + kept);
  return true;
}
