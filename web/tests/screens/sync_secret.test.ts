// The sync section's secret field: "已保存" and optional only while the form
// names the target whose secret the back end holds (kind, address and user
// name); any other target, such as an address corrected after a failed sync,
// needs its secret typed.
import { flushSync } from "svelte";
import { describe, expect, it } from "vitest";
import SyncSettings from "../../src/screens/SyncSettings.svelte";
import { initial_sync } from "../../src/lib/ui/sync_cloud.svelte.ts";
import type { SyncStatus } from "../../src/lib/records/records.ts";
import { show, test_root } from "./screen.ts";

const WEBDAV: SyncStatus = { ...initial_sync(), configured: true, kind: "webdav", url: "https://dav.example/missing/v.json", username: "me" };
const SERVER: SyncStatus = { ...initial_sync(), configured: true, kind: "server", url: "https://s.example/api/sync" };

function type_into(input: HTMLInputElement, text: string): void {
  input.value = text;
  input.dispatchEvent(new Event("input", { bubbles: true }));
  flushSync();
}

function section(status: SyncStatus) {
  const root = test_root({ modes: { is_window: true, has_backend: true }, data: { read_cloud_status: async () => ({ connected: false }) } });
  root.core.state = "ready";
  root.sync.sync_status = status;
  root.sync.sync_loaded = true;
  const page = show(root, SyncSettings);
  const field = (label: string) => [...page.querySelectorAll("label")].find((node) => node.textContent?.startsWith(label))!.querySelector("input")!;
  const secret = () => [...page.querySelectorAll<HTMLInputElement>('input[type="password"]')][0]!;
  const shown = () => [secret().placeholder, secret().required];
  return { page, field, secret, shown };
}

describe("the sync section's secret field", () => {
  it.each([
    ["the stored address", "https://dav.example/missing/v.json", "me", ["已保存", false]],
    ["the stored address typed with spaces", "  https://dav.example/missing/v.json ", "me", ["已保存", false]],
    ["a corrected address", "https://dav.example/found/v.json", "me", ["", true]],
    ["another user name", "https://dav.example/missing/v.json", "you", ["", true]],
  ])("a WebDAV form naming %s (%j as %s) shows %j", (_, url, username, expected) => {
    const { field, shown } = section(WEBDAV);
    expect(shown()).toEqual(["已保存", false]);
    type_into(field("WebDAV 文件地址"), url);
    type_into(field("用户名"), username);
    expect(shown()).toEqual(expected);
  });

  it.each([
    ["the stored server", "https://s.example", ["已保存", false]],
    ["the stored server as host and port", "s.example:443", ["已保存", false]],
    ["another server", "https://t.example", ["vsk_…", true]],
    ["an address that is no server", "s.example/path", ["vsk_…", true]],
  ])("a sync key form naming %s (%j) shows %j", (_, address, expected) => {
    const { field, shown, page } = section(SERVER);
    page.querySelector<HTMLInputElement>('label.check input[type="checkbox"]')!.click();
    flushSync();
    type_into(field("服务器地址"), address);
    expect(shown()).toEqual(expected);
  });

  it("a WebDAV form over a stored server, and any form before a target is stored, asks for the secret", () => {
    const over_server = section(SERVER);
    [...over_server.page.querySelectorAll("button")].find((button) => button.textContent === "网盘 / WebDAV")!.click();
    flushSync();
    type_into(over_server.field("WebDAV 文件地址"), "https://s.example/api/sync");
    expect(over_server.shown()).toEqual(["", true]);
    const fresh = section(initial_sync());
    expect(fresh.shown()).toEqual(["", true]);
  });
});
