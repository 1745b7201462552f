// The sync section: server addresses, and the form's actions over a fake data
// layer — conflicts asked first, the server sign-in's poll, secrets emptied
// after success only, the other vault and its adoption.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BAD_SERVER_TEXT, is_connected_server, server_address_of, server_sync_url } from "../../src/lib/sync/addresses.ts";
import { SyncSettings, type SyncNeeds } from "../../src/lib/sync/sync_settings.svelte.ts";
import { initial_sync } from "../../src/lib/ui/sync_cloud.svelte.ts";
import type { SyncStatus } from "../../src/lib/records/records.ts";
import { DESKTOP_WINDOW, fake_ports, type Answers } from "../ui/fakes.ts";

describe("server addresses", () => {
  it.each([
    ["192.168.1.20:8443", "https://192.168.1.20:8443/api/sync"],
    ["sync.example.com", "https://sync.example.com/api/sync"],
    ["https://sync.example.com/", "https://sync.example.com/api/sync"],
    ["  http://localhost:9000  ", "http://localhost:9000/api/sync"],
    ["[::1]:8443", "https://[::1]:8443/api/sync"],
  ])("%s syncs at %s", (address, url) => {
    expect(server_sync_url(address)).toBe(url);
  });

  it.each(["sync.example.com/api", "sync.example.com?x=1", "sync.example.com#top", "sync.example.com?", "", "https://", "user:pw@host", "javascript:alert(1)", "https://a b"])(
    "refuses %j",
    (address) => {
      expect(() => server_sync_url(address)).toThrow(BAD_SERVER_TEXT);
    },
  );

  it.each([
    ["server", "https://s.example/api/sync", "https://s.example"],
    ["server", "https://s.example", "https://s.example"],
    ["webdav", "https://dav.example/api/sync", ""],
  ])("a %s configured at %s shows the address %j", (kind, url, address) => {
    expect(server_address_of(kind, url)).toBe(address);
  });

  it.each([
    ["https://s.example/api/sync", "https://s.example", true],
    ["https://s.example/api/sync", "https://s.example/", true],
    ["https://s.example/api/sync", "https://other.example", false],
    ["", "", false],
  ])("status %s, server %s: connected %s", (status_url, server_url, connected) => {
    expect(is_connected_server(status_url, server_url)).toBe(connected);
  });
});

const configured = (extra: Partial<SyncStatus> = {}): SyncStatus => ({ ...initial_sync(), configured: true, kind: "server", url: "https://s.example/api/sync", ...extra });
const dav = (url: string, username = ""): SyncStatus => ({ ...initial_sync(), configured: true, kind: "webdav", url, username });
const SIGN_IN = { deviceCode: "dev-1", userCode: "ABCD-EFGH", url: "https://s.example", verificationUrl: "https://s.example/device" };

function section(answers: Answers, options: { agree?: boolean; status?: SyncStatus; loaded?: boolean; read?: boolean } = {}) {
  const fake = fake_ports(answers, DESKTOP_WINDOW);
  let status = options.status ?? initial_sync();
  let loaded = options.loaded ?? true;
  const asked: string[] = [];
  let changed = 0;
  const needs: SyncNeeds = {
    data: fake.ports.data,
    modes: fake.ports.modes,
    status: () => status,
    loaded: () => loaded,
    take: (next) => ((status = next), (loaded = true)),
    read: options.read ? () => fake.ports.data.read_sync_status() : undefined,
    ask: async (question) => (asked.push(question), options.agree ?? true),
    changed: async () => void (changed += 1),
  };
  const arrive = (next: SyncStatus) => ((status = next), (loaded = true));
  return { ...fake, form: new SyncSettings(needs), asked, status: () => status, changed: () => changed, arrive };
}

describe("the sync form", () => {
  it("opened before any status arrived, fills itself from the first one only", () => {
    const { form, arrive } = section({}, { loaded: false });
    expect([form.kind, form.server_address, form.automatic]).toEqual(["webdav", "", false]);
    form.take_status();
    expect(form.kind).toBe("webdav");
    arrive(configured({ automatic: true }));
    form.take_status();
    expect([form.kind, form.server_address, form.automatic]).toEqual(["server", "https://s.example", true]);
    // What the user types afterwards stays, whatever status comes next.
    form.server_address = "https://typed.example";
    arrive(configured({ url: "https://other.example/api/sync" }));
    form.take_status();
    expect(form.server_address).toBe("https://typed.example");
  });

  it("opened on a status already read, keeps the user's typing from the start", () => {
    const { form, arrive } = section({}, { status: configured() });
    form.server_address = "https://typed.example";
    arrive(configured({ url: "https://other.example/api/sync" }));
    form.take_status();
    expect(form.server_address).toBe("https://typed.example");
  });

  it.each([
    ["an untouched form shows them", () => {}, "https://dav.example/new/"],
    ["a form being edited keeps the user's text", (form: SyncSettings) => void (form.username = "typed"), "https://dav.example/old/"],
    ["a typed password counts as editing", (form: SyncSettings) => void (form.secret = "app-password"), "https://dav.example/old/"],
  ])("when another entry changed the settings, %s", (_, edit, url) => {
    const { form, arrive } = section({}, { status: dav("https://dav.example/old/") });
    edit(form);
    arrive(dav("https://dav.example/new/"));
    form.take_status();
    expect(form.webdav_url).toBe(url);
  });

  it("a save over settings changed elsewhere shows them with a word, and saves only when asked again", async () => {
    const { form, calls, arrive } = section(
      { configure_sync: async () => dav("https://dav.example/mine/", "me"), run_sync: async () => dav("https://dav.example/mine/", "me") },
      { status: dav("https://dav.example/old/") },
    );
    Object.assign(form, { webdav_url: "https://dav.example/mine/", username: "me", secret: "app-password" });
    arrive(dav("https://dav.example/new/"));
    form.take_status();
    await form.save();
    expect([calls, form.webdav_url, form.username, form.secret, form.notice]).toEqual([[], "https://dav.example/new/", "", "", "这些设置已在别处更改，已显示最新值。"]);
    Object.assign(form, { webdav_url: "https://dav.example/mine/", username: "me", secret: "app-password" });
    await form.save();
    expect(calls.map(([name]) => name)).toEqual(["configure_sync", "run_sync"]);
    expect([form.notice, form.edited]).toEqual(["", false]);
  });

  it("a save reads the stored settings afresh, so a change since the last poll is caught too", async () => {
    let stored = dav("https://dav.example/old/");
    const { form, calls } = section({
      read_sync_status: async () => stored,
      configure_sync: async () => dav("https://dav.example/mine/", "me"),
      run_sync: async () => dav("https://dav.example/mine/", "me"),
    }, { status: dav("https://dav.example/old/"), read: true });
    Object.assign(form, { webdav_url: "https://dav.example/mine/", username: "me", secret: "app-password" });
    // Another entry changes the settings; no poll has seen it yet.
    stored = dav("https://dav.example/new/");
    await form.save();
    expect([calls.map(([name]) => name), form.webdav_url, form.notice]).toEqual([["read_sync_status"], "https://dav.example/new/", "这些设置已在别处更改，已显示最新值。"]);
    Object.assign(form, { webdav_url: "https://dav.example/mine/", username: "me", secret: "app-password" });
    await form.save();
    expect(calls.map(([name]) => name)).toEqual(["read_sync_status", "read_sync_status", "configure_sync", "run_sync"]);
    expect(form.notice).toBe("");
  });

  it("starts from the status but never with its secret", () => {
    const { form } = section({}, { status: configured({ username: "me", automatic: true }) });
    expect([form.kind, form.server_address, form.secret, form.automatic, form.use_key]).toEqual(["server", "https://s.example", "", true, false]);
  });

  it("a declined conflict question sends nothing; an agreed one runs with the side chosen", async () => {
    const declined = section({}, { agree: false });
    await declined.form.sync_now("remote");
    expect([declined.calls, declined.asked]).toEqual([[], ["冲突条目使用远端版本？两份原始库会保留为加密备份。"]]);
    const agreed = section({ run_sync: async () => configured() });
    await agreed.form.sync_now("local");
    expect(agreed.calls).toEqual([["run_sync", ["local"]]]);
    expect(agreed.changed()).toBe(1);
  });

  it("connects with a sync key at the server's origin, then syncs, and empties the key", async () => {
    const { form, calls, changed } = section({ configure_sync: async () => configured(), run_sync: async () => configured() });
    Object.assign(form, { kind: "server", use_key: true, server_address: "10.0.0.5:8443", secret: "vsk_secret", automatic: true });
    await form.save();
    expect(calls).toEqual([
      ["configure_sync", [{ kind: "server", url: "https://10.0.0.5:8443/api/sync", username: "", password: "vsk_secret", automatic: true }]],
      ["run_sync", [undefined]],
    ]);
    expect([form.secret, changed()]).toEqual(["", 1]);
  });

  it.each([
    ["a refused configuration", async () => Promise.reject(new Error("同步密钥无效"))],
  ])("keeps the WebDAV password after %s and shows why", async (_, answer) => {
    const { form } = section({ configure_sync: answer });
    Object.assign(form, { kind: "webdav", webdav_url: "https://dav.example/v/", username: "me", secret: "app-password" });
    await form.save();
    expect([form.secret, form.error, form.busy]).toEqual(["app-password", "同步密钥无效", false]);
  });

  it("a bad server address is refused before anything is sent", async () => {
    const { form, calls } = section({});
    Object.assign(form, { kind: "server", use_key: true, server_address: "s.example/path", secret: "k" });
    await form.save();
    expect([calls, form.error]).toEqual([[], BAD_SERVER_TEXT]);
  });

  it("shows the other vault and adopts it with the password, emptied whatever the outcome", async () => {
    const { form, calls, changed, answers } = section({ run_sync: async () => Promise.reject(new Error("REMOTE_VAULT_DIFFERENT")) });
    await form.sync_now();
    expect([form.remote_different, form.error]).toEqual([true, "远端是另一份记忆库"]);
    answers.adopt_remote_vault = async () => Promise.reject(new Error("主密码不正确"));
    form.adopt_password = "wrong one";
    await form.adopt();
    expect([form.adopt_password, form.error, form.remote_different]).toEqual(["", "主密码不正确", true]);
    answers.adopt_remote_vault = async () => configured();
    form.adopt_password = "right one";
    await form.adopt();
    expect(calls.filter(([name]) => name === "adopt_remote_vault").map(([, args]) => args)).toEqual([["wrong one"], ["right one"]]);
    expect([form.adopt_password, form.remote_different, changed()]).toEqual(["", false, 1]);
  });

  it("connects a personal server as an automatic server, then syncs", async () => {
    const { form, calls } = section({ connect_cloud_server: async () => configured({ automatic: true }), run_sync: async () => configured() });
    await form.connect_server({ id: "srv-1", name: "家里", url: "https://home.example" });
    expect(calls.map(([name, args]) => [name, ...args])).toEqual([["connect_cloud_server", "srv-1"], ["run_sync", undefined]]);
    expect([form.kind, form.server_address, form.automatic]).toEqual(["server", "https://home.example", true]);
  });

  it("lists the personal servers only when the account is signed in, keeping only rows with an id", async () => {
    const signed_in = section({
      read_cloud_status: async () => ({ connected: true }),
      cloud_request: async () => ({ servers: [{ id: "a", name: "<img src=x onerror=alert(1)>", url: "https://a.example" }, { name: "no id" }, null] }),
    });
    await signed_in.form.open();
    expect(signed_in.form.servers).toEqual([{ id: "a", name: "<img src=x onerror=alert(1)>", url: "https://a.example" }]);
    const signed_out = section({ read_cloud_status: async () => ({ connected: false }) });
    await signed_out.form.open();
    expect(signed_out.names()).toEqual(["read_cloud_status"]);
  });

  it("disconnects, reads the status again and reloads", async () => {
    const { form, names, status, changed } = section({ disconnect_sync: async () => {}, read_sync_status: async () => initial_sync() }, { status: configured() });
    await form.disconnect();
    expect([names(), status().configured, changed()]).toEqual([["disconnect_sync", "read_sync_status"], false, 1]);
  });
});

describe("the server sign-in", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  async function signing_in(poll: Answers["poll_server_sign_in"]) {
    const setup = section({ start_server_sign_in: async () => SIGN_IN, poll_server_sign_in: poll, run_sync: async () => configured() });
    Object.assign(setup.form, { kind: "server", server_address: " https://s.example ", automatic: true });
    await setup.form.save();
    return setup;
  }

  it("polls every 5 seconds with the device code, and ends after 10 minutes without another poll", async () => {
    const { form, calls } = await signing_in(async () => ({ pending: true }));
    expect(calls[0]).toEqual(["start_server_sign_in", ["https://s.example"]]);
    expect(form.pending?.userCode).toBe("ABCD-EFGH");
    await vi.advanceTimersByTimeAsync(5_000);
    expect(calls[1]).toEqual(["poll_server_sign_in", ["https://s.example", "dev-1", true]]);
    await vi.advanceTimersByTimeAsync(600_000);
    const polls = calls.filter(([name]) => name === "poll_server_sign_in").length;
    expect(polls).toBe(120);
    expect([form.pending, form.error]).toEqual([null, "授权已过期，请重新连接"]);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(calls.filter(([name]) => name === "poll_server_sign_in").length).toBe(polls);
  });

  it("survives a failed poll and finishes with the status, then syncs", async () => {
    let round = 0;
    const { form, names, status } = await signing_in(async () => {
      round += 1;
      if (round === 1) throw new Error("网络不可用");
      return { pending: false, status: configured({ automatic: true }) };
    });
    await vi.advanceTimersByTimeAsync(5_000);
    expect([form.error, form.pending?.deviceCode]).toEqual(["网络不可用", "dev-1"]);
    await vi.advanceTimersByTimeAsync(5_000);
    expect([form.pending, form.error, status().configured]).toEqual([null, "", true]);
    expect(names().slice(-1)).toEqual(["run_sync"]);
  });

  it("an answer without status says so; leaving the section ends the poll", async () => {
    const { form, names } = await signing_in(async () => ({ pending: false }));
    await vi.advanceTimersByTimeAsync(5_000);
    expect(form.error).toBe("同步状态缺失");
    form.close();
    const before = names().length;
    await vi.advanceTimersByTimeAsync(30_000);
    expect(names().length).toBe(before);
  });
});
