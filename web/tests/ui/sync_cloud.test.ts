// Sync and the cloud account: the poll's sync step (one automatic connection
// to the only personal server, with a pause after each try; the automatic
// run and its errors) and the lock screen's device-code sign-in.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { PageCore } from "../../src/lib/ui/page_core.svelte.ts";
import { SyncCloud } from "../../src/lib/ui/sync_cloud.svelte.ts";
import type { SyncStatus } from "../../src/lib/records/records.ts";
import { DESKTOP_WINDOW, fake_ports, LOCAL_WEB, type Answers } from "./fakes.ts";

const unconfigured: SyncStatus = { configured: false, kind: "webdav", url: "", username: "", automatic: false, lastSync: null, conflicts: [] };
const linked: SyncStatus = { ...unconfigured, configured: true, kind: "server", url: "https://sync.example", automatic: true };

function syncing(answers: Answers, modes = LOCAL_WEB, restart = async () => {}) {
  const fake = fake_ports(answers, modes);
  const core = new PageCore(modes);
  return { ...fake, core, sync: new SyncCloud(core, fake.ports, restart) };
}

describe("the poll's sync step", () => {
  it("links the account's only personal server, runs sync on it, and tries no new link for 5 minutes", async () => {
    const { sync, calls, names } = syncing({
      read_sync_status: async () => unconfigured,
      read_cloud_status: async () => ({ connected: true }),
      cloud_request: async () => ({ servers: [{ id: "srv-1" }] }),
      connect_cloud_server: async () => linked,
      run_sync: async () => ({ ...linked, lastSync: "2026-12-16T10:00:00Z" }),
    });
    expect(await sync.poll_step(() => false)).toBe(true);
    expect(calls.map(([name, args]) => [name, ...args])).toEqual([
      ["read_sync_status"],
      ["read_cloud_status"],
      ["cloud_request", "/api/account/servers"],
      ["connect_cloud_server", "srv-1"],
      ["run_sync"],
    ]);
    expect(sync.sync_status.lastSync).toBe("2026-12-16T10:00:00Z");
    calls.length = 0;
    await sync.poll_step(() => false);
    expect(names()).toEqual(["read_sync_status"]);
  });

  it.each([
    ["no server", { servers: [] }],
    ["two servers", { servers: [{ id: "a" }, { id: "b" }] }],
    ["a reply without a list", null],
  ])("links nothing when the account has %s", async (_, reply) => {
    const { sync, names } = syncing({
      read_sync_status: async () => unconfigured,
      read_cloud_status: async () => ({ connected: true }),
      cloud_request: async () => reply,
    });
    await sync.poll_step(() => false);
    expect(names()).not.toContain("connect_cloud_server");
    expect(sync.sync_status).toEqual(unconfigured);
  });

  it("never links a server by itself in the self-hosted edition", async () => {
    const { sync, names } = syncing({ read_sync_status: async () => unconfigured }, { ...LOCAL_WEB, is_selfhost: true });
    await sync.poll_step(() => false);
    expect(names()).toEqual(["read_sync_status"]);
  });

  it.each([
    ["REMOTE_VAULT_DIFFERENT", "远端是另一份记忆库，请在同步设置中导入"],
    ["同步服务器无法连接", "同步服务器无法连接"],
  ])("shows the failed run %s as its own line and keeps the status", async (failure, line) => {
    const { sync } = syncing({ read_sync_status: async () => linked, run_sync: () => Promise.reject(new Error(failure)) });
    expect(await sync.poll_step(() => false)).toBe(true);
    expect(sync.sync_error).toBe(line);
    expect(sync.sync_status).toEqual(linked);
  });

  it("stops automatic runs while conflicts are stored", async () => {
    const { sync, names } = syncing({ read_sync_status: async () => ({ ...linked, conflicts: [{ id: "x" }] }) });
    await sync.poll_step(() => false);
    expect(names()).toEqual(["read_sync_status"]);
  });

  it("stops at once when the page moved on", async () => {
    const { sync, names } = syncing({ read_sync_status: async () => linked });
    expect(await sync.poll_step(() => true)).toBe(false);
    expect(names()).toEqual(["read_sync_status"]);
    expect(sync.sync_status).toEqual(unconfigured);
  });
});

describe("the lock screen's cloud sign-in", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("shows the code, asks every 5 seconds while pending, then starts again and notes the local unlock", async () => {
    const polls = [{ pending: true }, { pending: false }];
    const restart = vi.fn(async () => {});
    const { sync, core, names } = syncing(
      { start_cloud_sign_in: async () => ({ userCode: "ABCD-1234" }), poll_cloud_sign_in: async () => polls.shift() ?? {} },
      DESKTOP_WINDOW,
      restart,
    );
    core.state = "unlock";
    await sync.lock_screen_cloud_login();
    expect(sync.cloud_user_code).toBe("ABCD-1234");
    await vi.advanceTimersByTimeAsync(4_999);
    expect(names()).toEqual(["start_cloud_sign_in"]);
    await vi.advanceTimersByTimeAsync(1);
    expect(names()).toEqual(["start_cloud_sign_in", "poll_cloud_sign_in"]);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(restart).toHaveBeenCalledOnce();
    expect(sync.cloud_user_code).toBe("");
    expect(sync.cloud_note).toBe("官网账号已登录。首次打开需解锁本机记忆库。");
  });

  it("hides the code and shows a failed poll", async () => {
    const { sync, core } = syncing(
      { start_cloud_sign_in: async () => ({ userCode: "C" }), poll_cloud_sign_in: () => Promise.reject(new Error("登录已过期")) },
      DESKTOP_WINDOW,
    );
    await sync.lock_screen_cloud_login();
    await vi.advanceTimersByTimeAsync(5_000);
    expect([sync.cloud_user_code, core.error]).toEqual(["", "登录已过期"]);
  });

  it("is offered only in the window", async () => {
    const { sync, calls } = syncing({}, LOCAL_WEB);
    await sync.lock_screen_cloud_login();
    expect(calls).toEqual([]);
  });
});
