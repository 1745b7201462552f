// The self-hosted server edition's calls: the server's own JSON paths
// (`server_request`), its sync copy, and the account operations of its
// sign-in service through the pinned better-auth client (email, TOTP, backup
// code and passkey sign-in, two-factor set-up, passkeys and sessions). Every
// call goes to the page's own origin and carries the server's session cookie;
// none sends an Authorization header.
//
// `create_self_host_layer` binds the rules to a fetch and an account client so
// that both can be stubbed; the account client is made on first use only (the
// other editions never load its state), and its session store is never
// subscribed, so the client neither polls nor refetches on focus.

import { is_object } from "../json_object.ts";

export const REQUEST_FAILED_TEXT = "请求失败";
export const NO_SERVER_COPY_TEXT = "服务器尚无同步副本";
export const SERVER_COPY_FAILED_TEXT = "读取同步副本失败";
export const NOT_SELFHOST_TEXT = "此操作只在自建服务器版本中可用";
export const SERVER_UNREACHABLE_TEXT = "无法连接服务器";
export const SYNC_COPY_PATH = "/api/sync";

/** What an account operation of the sign-in service answers: its data, or an error with a message. */
export interface AuthAnswer<T = unknown> {
  data: T | null;
  error: { message?: string | undefined; status?: number; statusText?: string } | null;
}

/** The account operations the page uses, as the better-auth client offers them. */
export interface AuthPort {
  sign_in_email(email: string, password: string): Promise<AuthAnswer<{ twoFactorRedirect?: boolean }>>;
  verify_totp(code: string): Promise<AuthAnswer>;
  verify_backup_code(code: string): Promise<AuthAnswer>;
  sign_in_passkey(): Promise<AuthAnswer>;
  enable_two_factor(password: string): Promise<AuthAnswer<{ totpURI?: unknown; backupCodes?: unknown }>>;
  disable_two_factor(password: string): Promise<AuthAnswer>;
  add_passkey(name: string): Promise<AuthAnswer>;
  list_passkeys(): Promise<AuthAnswer<unknown[]>>;
  delete_passkey(id: string): Promise<AuthAnswer>;
  get_session(): Promise<AuthAnswer<{ user?: Record<string, unknown>; session?: Record<string, unknown> }>>;
  list_sessions(): Promise<AuthAnswer<unknown[]>>;
  revoke_session(token: string): Promise<AuthAnswer>;
}

export interface SelfHostEnv {
  fetch: typeof fetch;
  /** The account client, made when first asked for. */
  make_auth(): AuthPort;
  /** The page address's query text ("?user_code=…" or empty). */
  read_query(): string;
  /** Replaces the address by its bare path (no query, no fragment). */
  drop_query(): void;
  origin: string;
  /** Whether the page runs in a secure context (WebAuthn needs one). */
  secure_context: boolean;
  write_clipboard(text: string): Promise<void>;
}

export interface SessionInfo {
  user: Record<string, unknown>;
  session: Record<string, unknown>;
}

export interface PasskeyInfo {
  id: string;
  name: string;
}

export interface SessionRow {
  token: string;
  created_at: string;
  user_agent: string;
  ip_address: string;
}

function text_of(value: unknown): string {
  return typeof value === "string" ? value : "";
}

/** An account operation's data; its failure becomes its error message. */
async function answered<T>(pending: Promise<AuthAnswer<T>>): Promise<T | null> {
  const answer = await pending;
  if (answer.error) throw new Error(text_of(answer.error.message) || text_of(answer.error.statusText) || REQUEST_FAILED_TEXT);
  return answer.data;
}

export type SelfHostLayer = ReturnType<typeof create_self_host_layer>;

export function create_self_host_layer(env: SelfHostEnv) {
  let auth: AuthPort | null = null;
  const account = (): AuthPort => (auth ??= env.make_auth());

  async function fetch_or_fail(path: string, init: RequestInit): Promise<Response> {
    try {
      return await env.fetch(path, { ...init, credentials: "same-origin" });
    } catch {
      throw new Error(SERVER_UNREACHABLE_TEXT);
    }
  }

  return {
    /** The origin the page was served from: the server's address for sync keys. */
    server_origin: (): string => env.origin,
    /** Passkeys need a secure context as well as the server's offer. */
    passkeys_possible: (): boolean => env.secure_context,
    /** The `user_code` query parameter of the page's address, or null. */
    page_user_code: (): string | null => new URLSearchParams(env.read_query()).get("user_code"),
    drop_page_query: (): void => env.drop_query(),
    copy_text: (text: string): Promise<void> => env.write_clipboard(text),

    /**
     * One JSON request to the server: with a body a POST of its JSON text, else
     * a GET. A reply outside 2xx fails with its `message`, else "请求失败".
     */
    server_request: async (path: string, body?: unknown): Promise<unknown> => {
      const init: RequestInit =
        body === undefined
          ? { method: "GET" }
          : { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) };
      const reply = await fetch_or_fail(path, init);
      const answer: unknown = await reply.json().catch(() => null);
      if (reply.status < 200 || reply.status > 299) {
        const message = is_object(answer) ? text_of(answer["message"]) : "";
        throw new Error(message || REQUEST_FAILED_TEXT);
      }
      return answer;
    },

    /** The server's copy of the encrypted vault, as text for the restore. */
    read_server_copy: async (): Promise<string> => {
      const reply = await fetch_or_fail(SYNC_COPY_PATH, { method: "GET" });
      if (reply.status === 404) throw new Error(NO_SERVER_COPY_TEXT);
      if (reply.status < 200 || reply.status > 299) throw new Error(SERVER_COPY_FAILED_TEXT);
      return reply.text();
    },

    /** Email sign-in; answers whether the service asks for a second factor. */
    server_sign_in_email: async (email: string, password: string): Promise<{ two_factor: boolean }> => {
      const data = await answered(account().sign_in_email(email, password));
      return { two_factor: Boolean(data?.twoFactorRedirect) };
    },
    server_verify_totp: async (code: string): Promise<void> => void (await answered(account().verify_totp(code))),
    server_verify_backup_code: async (code: string): Promise<void> => void (await answered(account().verify_backup_code(code))),
    server_sign_in_passkey: async (): Promise<void> => void (await answered(account().sign_in_passkey())),
    server_enable_two_factor: async (password: string): Promise<{ totp_uri: string; backup_codes: string[] }> => {
      const data = await answered(account().enable_two_factor(password));
      const codes = Array.isArray(data?.backupCodes) ? data.backupCodes.map(String) : [];
      return { totp_uri: text_of(data?.totpURI), backup_codes: codes };
    },
    server_disable_two_factor: async (password: string): Promise<void> =>
      void (await answered(account().disable_two_factor(password))),
    server_add_passkey: async (name: string): Promise<void> => void (await answered(account().add_passkey(name))),
    server_list_passkeys: async (): Promise<PasskeyInfo[]> => {
      const data = await answered(account().list_passkeys());
      return (Array.isArray(data) ? data : []).filter(is_object).map((key) => ({ id: text_of(key["id"]), name: text_of(key["name"]) }));
    },
    server_delete_passkey: async (id: string): Promise<void> => void (await answered(account().delete_passkey(id))),
    /** The signed-in session, or null when there is none. */
    server_session: async (): Promise<SessionInfo | null> => {
      const data = await answered(account().get_session());
      if (!is_object(data) || !is_object(data.user)) return null;
      return { user: data.user, session: is_object(data.session) ? data.session : {} };
    },
    server_list_sessions: async (): Promise<SessionRow[]> => {
      const data = await answered(account().list_sessions());
      return (Array.isArray(data) ? data : []).filter(is_object).map((row) => ({
        token: text_of(row["token"]),
        created_at: text_of(row["createdAt"]),
        user_agent: text_of(row["userAgent"]),
        ip_address: text_of(row["ipAddress"]),
      }));
    },
    server_revoke_session: async (token: string): Promise<void> => void (await answered(account().revoke_session(token))),
  };
}

/** The layer outside the self-hosted edition: every call refuses. */
export function refusing_self_host_layer(): SelfHostLayer {
  const refuse = (): never => {
    throw new Error(NOT_SELFHOST_TEXT);
  };
  return create_self_host_layer({
    fetch: () => Promise.reject(new Error(NOT_SELFHOST_TEXT)),
    make_auth: refuse,
    read_query: () => "",
    drop_query: () => {},
    origin: "",
    secure_context: false,
    write_clipboard: () => Promise.reject(new Error(NOT_SELFHOST_TEXT)),
  });
}
