// Files: restoring a backup with its password, importing after a preview,
// the size limit of a chosen file, and the exports' file names.
import { describe, expect, it } from "vitest";
import { fake_root, vault } from "./fakes.ts";

const SYNC = { configured: false, kind: "webdav", url: "", username: "", automatic: false, lastSync: null, conflicts: [] };

describe("restoring a backup", () => {
  function restoring(answers = {}) {
    const fake = fake_root({
      restore_backup_text: async () => vault({ revision: 12, aiConfig: { kind: "ollama", model: "restored" } }),
      load_vault: async () => vault({ revision: 12, aiConfig: { kind: "ollama", model: "restored" } }),
      read_sync_status: async () => SYNC,
      read_vault_status: async () => ({ exists: true, unlocked: true, entityCount: 0, idleMinutes: 15 }),
      ...answers,
    });
    const { root } = fake;
    root.core.state = "unlock";
    return fake;
  }

  it("opens the restored vault from the restore's answer, then reads the idle lock now in force", async () => {
    const { root, names } = restoring();
    await root.files.handle_file_text("restore", "BACKUP");
    root.session.password = "backup password";
    await root.files.restore_with_password();
    expect(names()).not.toContain("load_vault");
    expect(names()).toContain("read_vault_status");
    expect(root.settings.idle_minutes).toBe(15);
    expect(root.core.notice).toBe("加密备份已恢复");
  });

  it("says so when the restore turned the idle lock off", async () => {
    const { root } = restoring({ read_vault_status: async () => ({ exists: true, unlocked: true, entityCount: 0, idleMinutes: 0 }) });
    root.settings.idle_minutes = 5;
    await root.files.handle_file_text("restore", "BACKUP");
    root.session.password = "backup password";
    await root.files.restore_with_password();
    expect(root.settings.idle_minutes).toBe(0);
    expect(root.core.notice).toBe("加密备份已恢复。自动锁定现已关闭，可在设置中重新开启。");
  });

  it.each([
    ["nothing was on", { sync: false, device: false, idle: 0 }, 15, "加密备份已恢复"],
    ["sync was on", { sync: true, device: false, idle: 0 }, 0, "加密备份已恢复。同步现已关闭，可在设置中重新开启。"],
    ["device unlock was on", { sync: false, device: true, idle: 0 }, 0, "加密备份已恢复。自动解锁现已关闭，可在设置中重新开启。"],
    ["the idle lock stays on", { sync: false, device: false, idle: 5 }, 15, "加密备份已恢复"],
    ["sync and the idle lock were on", { sync: true, device: false, idle: 5 }, 0, "加密备份已恢复。同步和自动锁定现已关闭，可在设置中重新开启。"],
    ["all three were on", { sync: true, device: true, idle: 30 }, 0, "加密备份已恢复。同步、自动解锁和自动锁定现已关闭，可在设置中重新开启。"],
    ["sync and device unlock were on, the idle lock stays", { sync: true, device: true, idle: 30 }, 60, "加密备份已恢复。同步和自动解锁现已关闭，可在设置中重新开启。"],
  ])("when %s, the notice names each that the restore turned off", async (_, before, idle_after, notice) => {
    const { root } = restoring({ read_vault_status: async () => ({ exists: true, unlocked: true, entityCount: 0, idleMinutes: idle_after }) });
    root.sync.sync_status = { ...SYNC, configured: before.sync, url: before.sync ? "https://dav.example/v.json" : "" };
    root.sync.sync_loaded = true;
    root.settings.device_unlock_on = before.device;
    root.settings.idle_minutes = before.idle;
    await root.files.handle_file_text("restore", "BACKUP");
    root.session.password = "backup password";
    await root.files.restore_with_password();
    expect(root.core.notice).toBe(notice);
  });

  it("a restore from the lock screen, where no sync status was read, names sync not", async () => {
    const { root } = restoring({ read_vault_status: async () => ({ exists: true, unlocked: true, entityCount: 0, idleMinutes: 0 }) });
    root.sync.sync_status = { ...SYNC, configured: true };
    root.sync.sync_loaded = false;
    root.settings.idle_minutes = 5;
    await root.files.handle_file_text("restore", "BACKUP");
    root.session.password = "backup password";
    await root.files.restore_with_password();
    expect(root.core.notice).toBe("加密备份已恢复。自动锁定现已关闭，可在设置中重新开启。");
  });

  it("asks for the backup's password first, then restores and opens the vault", async () => {
    const { root, calls } = restoring();
    root.settings.device_unlock_on = true;
    root.sync.sync_error = "old failure";
    await root.files.handle_file_text("restore", "BACKUP");
    expect(root.files.restore_request).toEqual({ text: "BACKUP" });
    expect(calls).toEqual([]);
    root.session.password = "backup password";
    await root.files.restore_with_password();
    expect(calls[0]).toEqual(["restore_backup_text", ["BACKUP", "backup password"]]);
    expect(root.core.state).toBe("ready");
    expect(root.core.snapshot.revision).toBe(12);
    expect(root.core.ai_settings.model).toBe("restored");
    expect([root.settings.device_unlock_on, root.settings.remember_device]).toEqual([false, false]);
    expect([root.sync.sync_error, root.files.restore_request, root.session.password]).toEqual(["", null, ""]);
    expect(root.core.notice).toBe("加密备份已恢复。自动解锁现已关闭，可在设置中重新开启。");
  });

  it("shows the local web entry's restore warning as the error line", async () => {
    const { root } = restoring({ restore_backup_text: async () => ({ ...vault(), restoreWarning: "同步设置未恢复" }) });
    await root.files.handle_file_text("restore", "BACKUP");
    root.session.password = "pw";
    await root.files.restore_with_password();
    expect([root.core.notice, root.core.error]).toEqual(["加密备份已恢复", "同步设置未恢复"]);
    expect(root.core.error_at("files")).toBe("同步设置未恢复");
  });

  it("keeps the request but forgets the password when the backup refuses it", async () => {
    const { root } = restoring({ restore_backup_text: () => Promise.reject(new Error("备份密码错误")) });
    await root.files.handle_file_text("restore", "BACKUP");
    root.session.password = "wrong";
    await root.files.restore_with_password();
    expect([root.core.state, root.core.error, root.session.password]).toEqual(["unlock", "备份密码错误", ""]);
    // Said beside the password field, which stays open.
    expect(root.core.error_at("restore")).toBe("备份密码错误");
    expect(root.files.restore_request).toEqual({ text: "BACKUP" });
    expect(root.core.busy).toBe(false);
    root.files.cancel_restore();
    expect(root.core.error).toBe("");
  });

  it("does nothing without a password", async () => {
    const { root, calls } = restoring();
    await root.files.handle_file_text("restore", "BACKUP");
    await root.files.restore_with_password();
    expect(calls).toEqual([]);
  });
});

describe("importing an old file", () => {
  const counts = { entityCount: 3, relationCount: 2, eventCount: 1, transactionCount: 4, duplicateEntityCount: 0, duplicateRelationCount: 0, duplicateEventCount: 0 };

  it("shows what the file adds, then imports the same text on confirmation", async () => {
    const { root, calls } = fake_root({ preview_import: async () => counts, import_file: async () => vault({ revision: 5 }) });
    root.core.state = "ready";
    const generation = root.core.generation;
    await root.files.handle_file_text("import", "FILE");
    expect(root.core.generation).toBeGreaterThan(generation);
    expect(root.files.import_preview).toEqual({ text: "FILE", summary: "3 个实体 · 2 条关系 · 1 个事件 · 4 笔流水" });
    await root.files.confirm_import();
    expect(calls.at(-1)).toEqual(["import_file", ["FILE"]]);
    expect([root.files.import_preview, root.core.notice, root.core.snapshot.revision]).toEqual([null, "旧记忆已导入", 5]);
  });

  it("refuses a chosen file over 128 MiB before reading it, and clears the input in every case", async () => {
    const { root, calls } = fake_root();
    const read = { called: false };
    const file = { size: 134_217_729, text: async () => ((read.called = true), "") };
    const input = { files: [file], value: "C:\\fakepath\\big.json" } as unknown as HTMLInputElement;
    await root.files.read_chosen_file(input, "import");
    expect([root.core.error, input.value, read.called]).toEqual(["文件超过 128 MiB", "", false]);
    expect(root.core.error_at("files")).toBe("文件超过 128 MiB");
    expect(calls).toEqual([]);
  });

  it.each([
    [
      "the wrong file chosen in the browser",
      "preview_import",
      (root: ReturnType<typeof fake_root>["root"]) =>
        root.files.read_chosen_file({ files: [{ size: 8, text: async () => "NOT JSON" }], value: "x" } as unknown as HTMLInputElement, "import"),
    ],
    ["the window's file dialog", "read_import_file", (root: ReturnType<typeof fake_root>["root"]) => root.files.pick_import_file("import")],
    ["the backup export", "export_backup_text", (root: ReturnType<typeof fake_root>["root"]) => root.files.export_backup_file()],
  ])("shows a failure of %s beside the file buttons", async (_, port, act) => {
    const { root } = fake_root({ [port]: () => Promise.reject(new Error("无法读取文件")) });
    root.core.state = "ready";
    await act(root);
    expect([root.core.error, root.core.error_at("files")]).toEqual(["无法读取文件", "无法读取文件"]);
  });

  it("does nothing for a cancelled open dialog", async () => {
    const { root, names } = fake_root({ read_import_file: async () => null });
    await root.files.pick_import_file("import");
    expect(names()).toEqual(["read_import_file"]);
    expect(root.files.import_preview).toBeNull();
  });
});

describe("exports", () => {
  it.each([
    ["the encrypted backup", "export_backup_file", "export_backup_text", "varnello-encrypted-backup.json"],
    ["the redacted list", "export_redacted_file", "export_redacted_copy", "varnello-redacted.json"],
  ] as const)("saves %s under its file name", async (_, action, operation, filename) => {
    const { root, calls } = fake_root({ [operation]: async () => "TEXT", save_file: async () => true });
    await root.files[action]();
    expect(calls.at(-1)).toEqual(["save_file", [filename, "TEXT"]]);
  });

  it.each([
    ["the encrypted backup", "export_backup_file", "export_backup_text", true, "已导出加密备份：varnello-encrypted-backup.json"],
    ["the redacted list", "export_redacted_file", "export_redacted_copy", true, "已导出脱敏清单：varnello-redacted.json"],
    ["a cancelled save dialog", "export_backup_file", "export_backup_text", false, ""],
  ] as const)("after %s says what was written and its file name", async (_, action, operation, saved, notice) => {
    const { root } = fake_root({ [operation]: async () => "TEXT", save_file: async () => saved });
    await root.files[action]();
    expect([root.core.notice, root.core.error]).toEqual([notice, ""]);
  });

  it("asks for the redacted list with private values masked", async () => {
    const { root, calls } = fake_root({ export_redacted_copy: async () => "{}", save_file: async () => true });
    await root.files.export_redacted_file();
    expect(calls[0]).toEqual(["export_redacted_copy", [true]]);
  });
});
