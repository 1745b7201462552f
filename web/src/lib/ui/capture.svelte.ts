// Capture and inbox: the capture text shared by Home and the quick-capture
// dialog, storing it as a capture, turning a capture into a staged proposal
// (the rule parser first, the model when the rules cannot book it alone),
// and the inbox's actions on proposals: confirm, later, dismiss, undo, and
// staging a proposal the ledger page wrote.
import type { PageProposal } from "../records/proposal_schema.ts";
import { error_text } from "../transport/index.ts";
import { LEDGER_PAGE_PROVIDER } from "../review/rule_reading.ts";
import { append_to_draft, fits_in_draft, pending_captures, rule_reading, undoable_proposal } from "./derive.ts";
import type { Navigation } from "./navigation.svelte.ts";
import { Stale, type PageCore } from "./page_core.svelte.ts";
import { capture_ids, type PagePorts } from "./vault_port.ts";
import { check_proposal, merge_model_proposal, vault_view_of } from "../proposal/index.ts";
import { now_iso } from "../records/shared.ts";
import { is_secret, type Capture, type InputType, type Snapshot } from "../records/records.ts";
import { prepare_voice_first_text, VOICE_ONLY_IN_WINDOW_TEXT, type Voice, type VoiceDraft } from "./voice.svelte.ts";

export const DRAFT_TOO_LONG_TEXT = "草稿加上剪贴板超过 10000 字，请先整理当前记录";
/** Follows a failed parse: the capture is still in the inbox. */
const KEPT_TEXT = " 原文已保留在待确认区。";

/**
 * A failed parse's line: the failure as a sentence, then where the capture
 * is kept. A failure that already says the text is kept ("原文已保留") says it
 * once, in the line's own words.
 */
export function kept_failure_text(failure: string): string {
  const said = failure.replace(/[，,]?原文已保留(?:[，,]|$)/, (found) => (found.startsWith("，") && found.endsWith("，") ? "，" : ""));
  if (said === "") return KEPT_TEXT.trim();
  const sentence = /[。！？.!?]$/.test(said) ? said : `${said}。`;
  return `${sentence}${KEPT_TEXT}`;
}

/**
 * The capture one submission stored, in the vault its command answered:
 * among the captures that were not there before, the last one with the
 * submitted (trimmed) text and input type. Another entry may have stored a
 * capture meanwhile; only when a single capture is new is it taken as is.
 */
export function stored_capture(saved: Snapshot, known: ReadonlySet<string>, text: string, input_type: string): Capture | undefined {
  const added = (saved.captures ?? []).filter((capture) => !known.has(capture.id));
  const raw = text.trim();
  const same = added.filter((capture) => capture.rawText === raw && capture.inputType === input_type);
  return same.at(-1) ?? (added.length === 1 ? added[0] : undefined);
}

export class CaptureInbox {
  capture_text = $state("");
  capture_input_type = $state<InputType>("text");
  /** The id of the capture being parsed. */
  parsing = $state<string | null>(null);
  quick_capture_open = $state(false);

  /** The text boxes the capture goes to, set by the capture boxes. */
  home_input: HTMLTextAreaElement | null = null;
  quick_input: HTMLTextAreaElement | null = null;

  /** Captures still PENDING, newest first, and the change that can be undone. */
  readonly pending = $derived.by(() => pending_captures(this.core.snapshot));
  readonly undoable = $derived.by(() => undoable_proposal(this.core.snapshot));

  private readonly core: PageCore;
  private readonly ports: PagePorts;
  private readonly voice: Voice;
  private readonly navigation: Navigation;

  constructor(core: PageCore, ports: PagePorts, voice: Voice, navigation: Navigation) {
    this.core = core;
    this.ports = ports;
    this.voice = voice;
    this.navigation = navigation;
    core.on_reset(() => {
      this.quick_capture_open = false;
      this.capture_text = "";
      this.capture_input_type = "text";
      this.parsing = null;
    });
  }

  /** Busy, recording or transcribing: no new capture starts. */
  get held(): boolean {
    return this.core.busy || this.voice.held;
  }

  // --- input ------------------------------------------------------------------------

  open_quick_capture(mode: "text" | "clipboard" | "voice"): void {
    const core = this.core;
    if (core.state !== "ready") {
      core.error = "先解锁记忆库，再使用快捷键记录。";
      return;
    }
    if (this.held) {
      core.show_notice("正在处理当前记录，请稍等。");
      return;
    }
    this.quick_capture_open = true;
    queueMicrotask(() => this.focus_capture());
    if (mode === "clipboard") void this.paste_clipboard();
    if (mode === "voice") void this.toggle_microphone();
  }

  close_quick_capture(): void {
    this.voice.cancel_recording();
    this.quick_capture_open = false;
  }

  focus_capture(): void {
    const input = this.quick_capture_open ? this.quick_input : this.home_input;
    input?.focus();
  }

  async paste_clipboard(): Promise<void> {
    if (this.held) return;
    await this.core.shown(async () => {
      const text = await this.ports.data.read_clipboard_text();
      if (!fits_in_draft(this.capture_text, text, this.capture_text.trim() !== "")) {
        this.core.error = DRAFT_TOO_LONG_TEXT;
        return;
      }
      const next = append_to_draft(this.capture_text, text, "clipboard");
      this.capture_text = next.text;
      this.capture_input_type = next.input_type as InputType;
      this.focus_capture();
    });
  }

  /** The capture text as the voice feature writes into it. */
  private readonly draft: VoiceDraft = {
    text: () => this.capture_text,
    put: (text, input_type) => {
      this.capture_text = text;
      this.capture_input_type = input_type;
    },
    focus: () => this.focus_capture(),
  };

  /**
   * The microphone button: stop and transcribe while recording, else start;
   * until the model is ready it leads to the settings. The local web page has
   * no voice input at all (its settings have nothing to prepare): it says so.
   */
  async toggle_microphone(): Promise<void> {
    if (this.voice.recording) return this.voice.stop_and_transcribe(this.draft);
    if (this.core.busy || this.voice.voice_busy) return;
    if (!this.voice.voice_status.ready) {
      this.voice.cancel_recording();
      this.quick_capture_open = false;
      if (this.ports.modes.is_local_web) {
        this.core.show_notice(VOICE_ONLY_IN_WINDOW_TEXT);
        return;
      }
      this.navigation.show_page("settings");
      this.core.show_notice(prepare_voice_first_text(this.ports.modes));
      return;
    }
    await this.voice.start_recording(this.draft);
  }

  // --- capture and parse --------------------------------------------------------------

  async submit_capture(parse_now: boolean): Promise<void> {
    const core = this.core;
    if (this.capture_text.trim() === "" || this.held) return;
    const noted = core.generation;
    const known = capture_ids(core.snapshot);
    core.busy = true;
    core.error = "";
    let capture: Capture | undefined;
    let saved: Snapshot;
    try {
      const text = this.capture_text;
      const input_type = this.capture_input_type;
      saved = await this.ports.data.begin_capture(text, input_type);
      core.still(noted);
      core.snapshot = saved;
      this.capture_text = "";
      this.capture_input_type = "text";
      this.quick_capture_open = false;
      capture = stored_capture(saved, known, text, input_type);
      if (!capture) throw new Error("原文保存失败");
      this.navigation.show_page("inbox");
    } catch (error) {
      core.show_failure(error, noted);
      if (core.generation === noted) core.busy = false;
      return;
    }
    if (parse_now) {
      // The command's answer is the vault as it stands: no reload before parsing.
      await this.parse_capture(capture, saved);
    } else {
      core.busy = false;
      core.show_notice("已存入待确认");
    }
  }

  /**
   * Turns a capture into a staged proposal: the rule parser first, the model
   * when the rules' proposal cannot stand alone (it books nothing, is unsure
   * of something, or skipped a plan, a reminder or a later time). When the
   * model fails, a proposal the rules did make is staged all the same and
   * the failure shown beside it. `current` is the vault a command has just
   * answered (a submission's); without it the vault is loaded first. The
   * model's proposal is merged against the vault loaded again after the
   * model answered, since the vault may have changed while it thought; the
   * rule parser's answers at once, against the vault in hand.
   */
  parse_capture(capture: Capture, current?: Snapshot): Promise<void> {
    return this.parse(capture, current, false);
  }

  /**
   * "重新理解": the model reads the capture again, whatever the rules make of
   * it (they would only give the same answer). A failure is shown and the
   * staged proposal stays as it was.
   */
  reread_capture(capture: Capture): Promise<void> {
    return this.parse(capture, undefined, true);
  }

  private async parse(capture: Capture, current: Snapshot | undefined, model_only: boolean): Promise<void> {
    const { core, ports } = this;
    const noted = core.generation;
    this.parsing = capture.id;
    core.busy = true;
    core.error = "";
    core.notice = "";
    try {
      let snapshot = current ?? (await ports.data.load_vault());
      core.still(noted);
      core.snapshot = snapshot;
      const settings = core.ai_settings;
      // Read at the capture's own day, as the review card reads it again.
      const rules = model_only ? null : rule_reading(capture, snapshot);
      const fallback = rules?.proposal ?? null;
      let proposal = rules?.alone ? fallback : null;
      let model_failure: string | null = null;
      if (!proposal) {
        proposal = await ports.ai_client(settings)
          .parseCapture(capture.rawText, snapshot, now_iso())
          .catch((error: unknown) => {
            if (core.generation !== noted || !fallback) throw error;
            model_failure = error_text(error);
            return fallback;
          });
        core.still(noted);
        if (model_failure === null) snapshot = await ports.data.load_vault();
      }
      core.still(noted, true);
      const merged = merge_model_proposal(proposal, snapshot, capture.rawText);
      const staged = await ports.data.stage_capture_proposal(capture.id, merged, settings.model);
      core.still(noted);
      core.snapshot = staged;
      const record = (staged.proposals ?? []).find((item) => item.captureId === capture.id && item.status === "PENDING");
      this.navigation.selected_proposal = record?.id ?? null;
      this.navigation.current_page = "inbox";
      if (model_failure !== null) core.error = kept_failure_text(model_failure);
    } catch (error) {
      // A failure that arrives after a lock (the model call then fails as
      // locked) belongs to work the lock ended: dropped like a late result.
      if (error instanceof Stale || core.generation !== noted) return;
      core.error = kept_failure_text(error_text(error));
      this.navigation.current_page = "inbox";
    } finally {
      if (core.generation === noted) {
        this.parsing = null;
        core.busy = false;
      }
    }
  }

  // --- proposal review ------------------------------------------------------------------

  /** Confirms the open proposal; a failure is thrown back to the card after the vault is reloaded. */
  async confirm_open_proposal(content: PageProposal): Promise<void> {
    const { core, navigation } = this;
    const record = (core.snapshot.proposals ?? []).find((item) => item.id === navigation.selected_proposal);
    const capture = (core.snapshot.captures ?? []).find((item) => item.id === record?.captureId);
    if (!record || !capture || core.busy) return;
    // The card has indexed this vault already.
    check_proposal(content, core.snapshot, capture.rawText, vault_view_of(core.snapshot));
    const noted = core.generation;
    core.busy = true;
    core.error = "";
    try {
      const confirmed = await this.ports.data.confirm_pending_proposal(record.id, content);
      core.still(noted);
      core.snapshot = confirmed;
      navigation.selected_proposal = null;
      core.notice = "";
      const done = (confirmed.proposals ?? []).find((item) => item.id === record.id);
      const target = (done?.entityIds ?? [])
        .map((id) => confirmed.entities.find((entity) => entity.id === id))
        .find((entity) => entity && !is_secret(entity));
      if (target) navigation.open_entity(target.id);
      else navigation.show_page((content.financeActions ?? []).length > 0 ? "ledger" : "memory");
    } catch (error) {
      // After a lock or a vault change the card is gone: nothing to reload or report.
      if (error instanceof Stale || core.generation !== noted) return;
      const reloaded = await this.ports.data.load_vault().catch(() => null);
      if (reloaded && core.generation === noted) core.snapshot = reloaded;
      throw error;
    } finally {
      if (core.generation === noted) core.busy = false;
    }
  }

  async save_for_later(content: PageProposal): Promise<void> {
    const { core, navigation } = this;
    const selected = navigation.selected_proposal;
    if (!selected || core.busy) return;
    const noted = core.generation;
    core.busy = true;
    core.error = "";
    try {
      const revised = await this.ports.data.revise_pending_proposal(selected, content);
      core.still(noted);
      core.snapshot = revised;
      navigation.selected_proposal = null;
      core.show_notice("提案已保存");
    } catch (error) {
      if (error instanceof Stale || core.generation !== noted) return;
      throw error;
    } finally {
      if (core.generation === noted) core.busy = false;
    }
  }

  async dismiss_capture_now(capture_id: string): Promise<void> {
    const core = this.core;
    if (core.busy) return;
    await core.while_busy(async (noted) => {
      const dismissed = await this.ports.data.dismiss_pending_capture(capture_id);
      core.still(noted);
      core.snapshot = dismissed;
      this.navigation.selected_proposal = null;
      core.show_notice("已移出待确认");
    });
  }

  async undo_latest(): Promise<void> {
    const { core, navigation } = this;
    const proposal = this.undoable;
    if (!proposal || this.held) return;
    await core.while_busy(async (noted) => {
      const undone = await this.ports.data.undo_confirmed_change(proposal.id);
      core.still(noted);
      core.snapshot = undone;
      navigation.selected_entity = null;
      const after = (undone.proposals ?? []).find((item) => item.id === proposal.id);
      if (after?.status === "DISMISSED") {
        navigation.show_page("ledger");
        core.show_notice("已撤销，账本已生成抵消记录");
      } else {
        navigation.show_page("inbox");
        navigation.selected_proposal = proposal.id;
        core.show_notice("已撤销，提案已回到待确认");
      }
    });
  }

  async stage_ledger_proposal(text: string, proposal: PageProposal): Promise<void> {
    const { core, ports } = this;
    if (core.busy) return;
    const known = capture_ids(core.snapshot);
    await core.while_busy(async (noted) => {
      const saved = await ports.data.begin_capture(text, "text");
      core.still(noted);
      core.snapshot = saved;
      const capture = stored_capture(saved, known, text, "text");
      if (!capture) throw new Error("原文未保存");
      const staged = await ports.data.stage_capture_proposal(capture.id, proposal, LEDGER_PAGE_PROVIDER);
      core.still(noted);
      core.snapshot = staged;
      this.navigation.selected_proposal =
        (staged.proposals ?? []).find((item) => item.captureId === capture.id && item.status === "PENDING")?.id ?? null;
      this.navigation.show_page("inbox");
    });
  }
}
