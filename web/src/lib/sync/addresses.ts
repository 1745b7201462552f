// The sync section's addresses: a sync server typed as a host and port or
// as an https address, the address the form shows for a configured server,
// and which personal server the configuration points at.
import settings from "../../../build-settings.json";

export const SERVER_PATH = "/api/sync";
export const BAD_SERVER_TEXT = "填写服务器 IP＋端口或域名";

/** The fixed start of every sync key the personal servers hand out; the back end's build setting holds the same value. */
export const SYNC_KEY_PREFIX: string = settings.syncKeyPrefix;

/**
 * The sync url of a server typed by the user: "https://" in front when no
 * scheme is given, and only an origin (a path other than "/", a query or a
 * fragment is refused).
 */
export function server_sync_url(address: string): string {
  const typed = address.trim();
  let url: URL;
  try {
    url = new URL(typed.includes("://") ? typed : `https://${typed}`);
  } catch {
    throw new Error(BAD_SERVER_TEXT);
  }
  const bare = url.pathname === "/" && url.search === "" && url.hash === "" && !typed.endsWith("?") && !typed.endsWith("#");
  if (!bare || url.username !== "" || url.password !== "" || url.origin === "null") throw new Error(BAD_SERVER_TEXT);
  return `${url.origin}${SERVER_PATH}`;
}

/** The server address the form starts with: the configured url without its "/api/sync", for a server only. */
export function server_address_of(kind: string, url: string): string {
  if (kind !== "server") return "";
  return url.endsWith(SERVER_PATH) ? url.slice(0, -SERVER_PATH.length) : url;
}

/** Whether the sync configuration points at this personal server. */
export function is_connected_server(status_url: string, server_url: string): boolean {
  return status_url !== "" && status_url === `${server_url.replace(/\/+$/, "")}${SERVER_PATH}`;
}
