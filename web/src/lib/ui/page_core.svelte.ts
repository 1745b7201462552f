// What every feature of the page shares: the application state, the working
// copy of the vault and the model settings in use, the one `busy` flag that
// serialises vault-changing actions, the `generation` that drops stale
// asynchronous work, and the error and notice lines. A lock resets the core
// and runs what each feature registered with `on_reset`.
import { DEFAULT_AI_SETTINGS, type AiConfig } from "../ai/index.ts";
import { error_text } from "../transport/index.ts";
import { Confirmation } from "./confirmation.svelte.ts";
import { empty_snapshot } from "../records/shared.ts";
import type { PageModes } from "../transport/modes.ts";
import type { Snapshot } from "../records/records.ts";

export type AppState = "loading" | "access" | "create" | "unlock" | "ready";

/**
 * Where a failure is drawn: beside the control that caused it, so a user
 * far down the settings page sees it there ("files": the backup and import
 * buttons, "restore": the backup's password field, "model": the model
 * section); "" at the top of the page.
 */
export type ErrorPlace = "" | "files" | "restore" | "model";

export const NOTICE_MS = 5_000;

/** Thrown inside an action to leave it silently: its results belong to earlier work. */
export class Stale extends Error {}

function current_month(): string {
  const now = new Date();
  return `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, "0")}`;
}

/** The local runtime's answer while its default model is not prepared (the back end's text). */
export const LOCAL_MODEL_NOT_PREPARED = "默认模型尚未准备，请在设置中点击下载并准备";
/** The same, where the page cannot download it: what to do instead. */
const LOCAL_MODEL_NOT_PREPARED_HERE = "默认模型尚未准备。在 Linux 上请先安装 ollama，或在设置中改用自带 API Key（OpenAI 兼容地址，https 或本机）。";
/** The back end's answer when no model answered at the address in the settings. */
export const CANNOT_CONNECT_MODEL = "无法连接模型；请在设置中准备模型或检查连接";

export class PageCore {
  state = $state<AppState>("loading");
  /** The working copy, replaced whole and never changed in place: a raw state, since a deep proxy of a full vault costs seconds. */
  snapshot = $state.raw<Snapshot>(empty_snapshot());
  ai_settings = $state<AiConfig>({ ...DEFAULT_AI_SETTINGS });
  generation = 0;
  busy = $state(false);
  notice = $state("");
  private error_line = $state("");
  private error_home = $state<ErrorPlace>("");
  /** The page's own yes-or-no dialog, drawn by the shell. */
  readonly confirmation = new Confirmation();

  /** The local year and month, taken once when the page starts. */
  readonly month = current_month();
  readonly modes: PageModes;

  private notice_timer: ReturnType<typeof setTimeout> | null = null;
  private readonly resets: (() => void)[] = [];

  constructor(modes: PageModes) {
    this.modes = modes;
  }

  /** Adds what a lock resets of a feature's own state. */
  on_reset(reset: () => void): void {
    this.resets.push(reset);
  }

  /** Forgets the working copy and everything the user had open; earlier work becomes stale. */
  reset_after_lock(): void {
    this.generation += 1;
    // A question still open belongs to the locked page: it is answered no.
    this.confirmation.answer(false);
    for (const reset of this.resets) reset();
    this.snapshot = empty_snapshot();
    this.ai_settings = { ...DEFAULT_AI_SETTINGS };
    this.busy = false;
    this.notice = "";
    this.error = "";
  }

  dispose(): void {
    this.generation += 1;
    if (this.notice_timer) clearTimeout(this.notice_timer);
  }

  // --- messages -----------------------------------------------------------

  /**
   * The error line as the shell shows it, and whether it leads to the AI
   * settings. The local runtime's "not prepared" text points at the download,
   * which works only in the Windows window: elsewhere it names the way there
   * is (ollama or an own API key). The browser's "cannot connect" text names
   * the settings, which the line then opens.
   */
  get error_shown(): { text: string; to_ai_settings: boolean } {
    const line = this.error_line;
    const windows_download = this.modes.is_windows && !this.modes.is_linux;
    if (this.ai_settings.kind === "local" && !windows_download && line.includes(LOCAL_MODEL_NOT_PREPARED)) {
      // The text here is a sentence of its own, with its own full stop.
      const said = line.includes(`${LOCAL_MODEL_NOT_PREPARED}。`) ? `${LOCAL_MODEL_NOT_PREPARED}。` : LOCAL_MODEL_NOT_PREPARED;
      return { text: line.replace(said, LOCAL_MODEL_NOT_PREPARED_HERE), to_ai_settings: true };
    }
    return { text: line, to_ai_settings: this.modes.is_local_web && line.includes(CANNOT_CONNECT_MODEL) };
  }

  get error(): string {
    return this.error_line;
  }

  /** A text set directly belongs to the top of the page; clearing it clears its place too. */
  set error(text: string) {
    this.error_line = text;
    this.error_home = "";
  }

  /** Where the current failure is drawn; "" when at the top or when there is none. */
  get error_place(): ErrorPlace {
    return this.error_line === "" ? "" : this.error_home;
  }

  /** The current failure when it belongs beside the controls of `place`, else "". */
  error_at(place: Exclude<ErrorPlace, "">): string {
    return this.error_place === place ? this.error_line : "";
  }

  show_error(error: unknown, place: ErrorPlace = ""): void {
    this.error_line = error_text(error);
    this.error_home = place;
  }

  /** Shows a success; it replaces an earlier failure, which would otherwise hide it. */
  show_notice(text: string): void {
    this.error = "";
    this.notice = text;
    if (this.notice_timer) clearTimeout(this.notice_timer);
    this.notice_timer = setTimeout(() => {
      this.notice = "";
      this.notice_timer = null;
    }, NOTICE_MS);
  }

  close_error(): void {
    this.error = "";
  }

  close_notice(): void {
    this.notice = "";
  }

  /**
   * Runs a vault-changing action under `busy`, showing its failure; the
   * previous message goes when it starts. The action gets the generation it
   * started in and calls `still` after each await: once a lock, a restore or
   * an import moved the generation on, its results and failures are dropped
   * and `busy` belongs to whatever runs now.
   */
  async while_busy(action: (noted: number) => Promise<void>, place: ErrorPlace = ""): Promise<void> {
    const noted = this.generation;
    this.busy = true;
    this.error = "";
    try {
      await action(noted);
    } catch (error) {
      this.show_failure(error, noted, place);
    } finally {
      if (this.generation === noted) this.busy = false;
    }
  }

  /** Runs an action, showing its failure (at `place`), with the previous message cleared and late results dropped as above. */
  async shown(action: (noted: number) => Promise<void>, place: ErrorPlace = ""): Promise<void> {
    const noted = this.generation;
    this.error = "";
    try {
      await action(noted);
    } catch (error) {
      this.show_failure(error, noted, place);
    }
  }

  /** Shows a failure of work started in generation `noted` at `place`, unless that work is stale. */
  show_failure(error: unknown, noted: number, place: ErrorPlace = ""): void {
    if (error instanceof Stale || this.generation !== noted) return;
    this.show_error(error, place);
  }

  /** Fails with `Stale` when the generation moved on since `noted`. */
  still(noted: number, ready_too = false): void {
    if (this.generation !== noted || (ready_too && this.state !== "ready")) throw new Stale();
  }
}
