// The self-hosted server's calls: JSON requests to the page's origin (GET
// without a body, POST with one, the reply's message on failure, never an
// Authorization header), the sync copy's 404, the account client made once
// on first use, and its failures as their messages.
import { describe, expect, it } from "vitest";
import {
  create_self_host_layer,
  NO_SERVER_COPY_TEXT,
  REQUEST_FAILED_TEXT,
  SERVER_COPY_FAILED_TEXT,
  SERVER_UNREACHABLE_TEXT,
  type AuthPort,
} from "../../src/lib/data/self_host.ts";

interface Sent {
  path: string;
  init: RequestInit;
}

function layer(reply: (path: string) => Response | Promise<Response>, auth: Partial<AuthPort> = {}) {
  const sent: Sent[] = [];
  let made = 0;
  const dropped: string[] = [];
  const self_host = create_self_host_layer({
    fetch: async (input, init) => {
      sent.push({ path: String(input), init: init ?? {} });
      return reply(String(input));
    },
    make_auth: () => {
      made += 1;
      return auth as AuthPort;
    },
    read_query: () => "?user_code=AB-12&x=1",
    drop_query: () => dropped.push("dropped"),
    origin: "http://localhost:4000",
    secure_context: true,
    write_clipboard: async () => {},
  });
  return { self_host, sent, made: () => made, dropped };
}

const json = (status: number, body: unknown) =>
  new Response(JSON.stringify(body), { status, headers: { "Content-Type": "application/json" } });

describe("server requests", () => {
  it("sends a GET without a body and a POST with its JSON, with cookies and no Authorization", async () => {
    const { self_host, sent } = layer(() => json(200, { ok: 1 }));
    expect(await self_host.server_request("/api/setup")).toEqual({ ok: 1 });
    await self_host.server_request("/api/setup", { email: "a@b.c" });
    expect(sent.map(({ path, init }) => [path, init.method, init.body ?? null])).toEqual([
      ["/api/setup", "GET", null],
      ["/api/setup", "POST", '{"email":"a@b.c"}'],
    ]);
    for (const { init } of sent) {
      expect(init.credentials).toBe("same-origin");
      expect(JSON.stringify(init.headers ?? {})).not.toMatch(/authorization/i);
    }
    expect(sent[1]?.init.headers).toEqual({ "Content-Type": "application/json" });
  });

  it.each([
    ["the reply's message", json(400, { message: "设置码无效" }), "设置码无效"],
    ["no message", json(500, { error: "x" }), REQUEST_FAILED_TEXT],
    ["a body that is no JSON", new Response("<html>", { status: 502 }), REQUEST_FAILED_TEXT],
    ["a message that is no text", json(403, { message: { html: "<img src=x onerror=alert(1)>" } }), REQUEST_FAILED_TEXT],
  ])("a refusal with %s fails with it", async (_, reply, text) => {
    const { self_host } = layer(() => reply);
    await expect(self_host.server_request("/api/security/sync-keys", { name: "x" })).rejects.toThrow(text);
  });

  it("a server that does not answer fails with its own text", async () => {
    const { self_host } = layer(() => Promise.reject(new TypeError("Failed to fetch")));
    await expect(self_host.server_request("/api/setup")).rejects.toThrow(SERVER_UNREACHABLE_TEXT);
  });

  it.each([
    [404, NO_SERVER_COPY_TEXT],
    [500, SERVER_COPY_FAILED_TEXT],
    [401, SERVER_COPY_FAILED_TEXT],
  ])("the sync copy answered %i fails with %s", async (status, text) => {
    const { self_host } = layer(() => new Response("nope", { status }));
    await expect(self_host.read_server_copy()).rejects.toThrow(text);
  });

  it("reads the sync copy as text from /api/sync", async () => {
    const { self_host, sent } = layer(() => new Response('{"version":1}', { status: 200 }));
    expect(await self_host.read_server_copy()).toBe('{"version":1}');
    expect(sent.map(({ path, init }) => [path, init.method])).toEqual([["/api/sync", "GET"]]);
  });
});

describe("the page address", () => {
  it("reads the device code and drops the query", () => {
    const { self_host, dropped } = layer(() => json(200, {}));
    expect(self_host.page_user_code()).toBe("AB-12");
    self_host.drop_page_query();
    expect(dropped).toEqual(["dropped"]);
  });
});

describe("the account client", () => {
  it("is made on the first account operation only, and once", async () => {
    const auth: Partial<AuthPort> = {
      sign_in_email: async () => ({ data: { twoFactorRedirect: true }, error: null }),
      verify_totp: async () => ({ data: {}, error: null }),
    };
    const { self_host, made } = layer(() => json(200, {}), auth);
    await self_host.server_request("/api/setup");
    expect(made()).toBe(0);
    expect(await self_host.server_sign_in_email("a@b.c", "pw")).toEqual({ two_factor: true });
    await self_host.server_verify_totp("123456");
    expect(made()).toBe(1);
  });

  it.each([
    [{ message: "Invalid email or password", status: 401 }, "Invalid email or password"],
    [{ statusText: "UNAUTHORIZED", status: 401 }, "UNAUTHORIZED"],
    [{ status: 500 }, REQUEST_FAILED_TEXT],
  ])("a failure %j shows %s", async (error, text) => {
    const { self_host } = layer(() => json(200, {}), { sign_in_email: async () => ({ data: null, error }) });
    await expect(self_host.server_sign_in_email("a@b.c", "pw")).rejects.toThrow(text);
  });

  it("takes the session only with a user, and rows of sessions and passkeys as texts", async () => {
    const { self_host } = layer(() => json(200, {}), {
      get_session: async () => ({ data: null, error: null }),
      list_sessions: async () => ({
        data: [{ token: "t1", createdAt: "2026-12-01T10:00:00.000Z", userAgent: "<img src=x onerror=alert(1)>", ipAddress: null }, "junk"],
        error: null,
      }),
      list_passkeys: async () => ({ data: [{ id: "p1", name: null }], error: null }),
    });
    expect(await self_host.server_session()).toBeNull();
    expect(await self_host.server_list_sessions()).toEqual([
      { token: "t1", created_at: "2026-12-01T10:00:00.000Z", user_agent: "<img src=x onerror=alert(1)>", ip_address: "" },
    ]);
    expect(await self_host.server_list_passkeys()).toEqual([{ id: "p1", name: "" }]);
  });

  it("gives the two-factor set-up's address and backup codes as texts", async () => {
    const { self_host } = layer(() => json(200, {}), {
      enable_two_factor: async () => ({ data: { totpURI: "otpauth://totp/x?secret=AB", backupCodes: ["a1", 2] }, error: null }),
    });
    expect(await self_host.server_enable_two_factor("pw")).toEqual({ totp_uri: "otpauth://totp/x?secret=AB", backup_codes: ["a1", "2"] });
  });
});
