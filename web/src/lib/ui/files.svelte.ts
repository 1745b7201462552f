// Files: exporting the encrypted backup and the redacted list, restoring a
// backup (its password asked in the page's own field), and importing an old
// Tarnu JSON file after a preview of what it adds.
import { FILE_LIMIT_BYTES, import_summary } from "./derive.ts";
import type { Navigation } from "./navigation.svelte.ts";
import type { PageCore } from "./page_core.svelte.ts";
import type { Session } from "./session.svelte.ts";
import type { Settings } from "./settings.svelte.ts";
import type { SyncCloud } from "./sync_cloud.svelte.ts";
import type { PagePorts } from "./vault_port.ts";

export type FileMode = "restore" | "import";

export const BACKUP_FILE_NAME = "varnello-encrypted-backup.json";
export const REDACTED_FILE_NAME = "varnello-redacted.json";
export const FILE_TOO_LARGE_TEXT = "文件超过 128 MiB";
export const RESTORED_TEXT = "加密备份已恢复";

/**
 * The restore's notice. A restore replaces the vault's side files, so sync
 * and device unlock are off afterwards, and the restored vault brings its own
 * idle lock: each of them that was on before and is off now is named in one
 * sentence, so that none goes unnoticed.
 */
export function restored_notice(off: { sync: boolean; device_unlock: boolean; idle_lock: boolean }): string {
  const names = [off.sync && "同步", off.device_unlock && "自动解锁", off.idle_lock && "自动锁定"].filter((name) => name !== false);
  if (names.length === 0) return RESTORED_TEXT;
  const listed = names.length === 1 ? names[0] : `${names.slice(0, -1).join("、")}和${names[names.length - 1]}`;
  return `${RESTORED_TEXT}。${listed}现已关闭，可在设置中重新开启。`;
}

export interface FilesNeeds {
  session: Session;
  settings: Settings;
  navigation: Navigation;
  sync: SyncCloud;
}

export class Files {
  import_preview = $state<{ text: string; summary: string } | null>(null);
  restore_request = $state<{ text: string } | null>(null);

  private readonly core: PageCore;
  private readonly ports: PagePorts;
  private readonly needs: FilesNeeds;

  constructor(core: PageCore, ports: PagePorts, needs: FilesNeeds) {
    this.core = core;
    this.ports = ports;
    this.needs = needs;
    core.on_reset(() => {
      this.import_preview = null;
      this.restore_request = null;
    });
  }

  /** Saves a file; false when the user cancelled the window's save dialog. */
  async save_file(filename: string, payload: string): Promise<boolean> {
    return (await this.ports.data.save_file(filename, payload)) !== false;
  }

  async export_backup_file(): Promise<void> {
    await this.core.shown(async () => {
      if (await this.save_file(BACKUP_FILE_NAME, await this.ports.data.export_backup_text())) {
        this.core.show_notice(`已导出加密备份：${BACKUP_FILE_NAME}`);
      }
    }, "files");
  }

  async export_redacted_file(): Promise<void> {
    await this.core.shown(async () => {
      if (await this.save_file(REDACTED_FILE_NAME, await this.ports.data.export_redacted_copy(true))) {
        this.core.show_notice(`已导出脱敏清单：${REDACTED_FILE_NAME}`);
      }
    }, "files");
  }

  /** The window's open dialog; a cancelled one does nothing. */
  async pick_import_file(mode: FileMode): Promise<void> {
    await this.core.shown(async () => {
      const text = await this.ports.data.read_import_file();
      if (typeof text !== "string" || text === "") return;
      await this.handle_file_text(mode, text);
    }, "files");
  }

  /** A file chosen in a file input: refused by size before it is read; the input is cleared in every case. */
  async read_chosen_file(input: HTMLInputElement, mode: FileMode): Promise<void> {
    const file = input.files?.[0];
    try {
      if (!file) return;
      this.core.error = "";
      if (file.size > FILE_LIMIT_BYTES) throw new Error(FILE_TOO_LARGE_TEXT);
      await this.handle_file_text(mode, await file.text());
    } catch (error) {
      this.core.show_error(error, "files");
    } finally {
      input.value = "";
    }
  }

  async handle_file_text(mode: FileMode, text: string): Promise<void> {
    const core = this.core;
    if (core.busy) return;
    if (mode === "restore") {
      // The password is asked in the page's own password field.
      core.error = "";
      this.restore_request = { text };
      return;
    }
    core.generation += 1;
    const preview = await this.ports.data.preview_import(text);
    this.import_preview = { text, summary: import_summary(preview) };
  }

  cancel_restore(): void {
    this.restore_request = null;
    this.needs.session.password = "";
    if (this.core.error_place === "restore") this.core.close_error();
  }

  async restore_with_password(): Promise<void> {
    const core = this.core;
    const { session, settings, navigation, sync } = this.needs;
    const request = this.restore_request;
    if (!request || core.busy || session.password === "") return;
    const password = session.password;
    const before = { sync: sync.sync_loaded && sync.sync_status.configured, device_unlock: settings.device_unlock_on, idle_lock: settings.idle_minutes > 0 };
    core.generation += 1;
    core.busy = true;
    core.error = "";
    try {
      const restored = await this.ports.data.restore_backup_text(request.text, password);
      this.restore_request = null;
      session.take_opened(restored);
      settings.forget_device_unlock();
      navigation.selected_entity = null;
      navigation.selected_proposal = null;
      this.import_preview = null;
      sync.sync_error = "";
      core.busy = false;
      await session.read_opened_status().catch((error: unknown) => core.show_error(error));
      core.show_notice(
        restored_notice({
          sync: before.sync && !sync.sync_status.configured,
          device_unlock: before.device_unlock && !settings.device_unlock_on,
          idle_lock: before.idle_lock && settings.idle_minutes === 0,
        }),
      );
      const warning = (restored as { restoreWarning?: unknown }).restoreWarning;
      if (typeof warning === "string" && warning !== "") core.show_error(warning, "files");
    } catch (error) {
      // A wrong password: said beside the password field, which stays open for another try.
      core.show_error(error, "restore");
    } finally {
      session.password = "";
      core.busy = false;
    }
  }

  cancel_import(): void {
    this.import_preview = null;
  }

  async confirm_import(): Promise<void> {
    const core = this.core;
    const preview = this.import_preview;
    if (!preview || core.busy) return;
    await core.while_busy(async (noted) => {
      const imported = await this.ports.data.import_file(preview.text);
      core.still(noted);
      core.snapshot = imported;
      this.import_preview = null;
      core.show_notice("旧记忆已导入");
    }, "files");
  }
}
