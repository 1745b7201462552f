// Voice input: the recording flags, the voice model's status and its
// preparation, and a recording's way into the capture text: the microphone
// recorder, the 60-second timer, the local transcription. Each step checks
// the recording counter and the page's generation, so a cancelled or locked
// recording never writes into the draft.
import { error_text } from "../transport/index.ts";
import { PcmRecorder, transcribe_recording, type Recorder } from "../voice/index.ts";
import { append_to_draft, fits_in_draft } from "./derive.ts";
import type { PageCore } from "./page_core.svelte.ts";
import type { InputType, Progress, VoiceStatus } from "../records/records.ts";
import type { PageModes } from "../transport/modes.ts";
import type { PagePorts } from "./vault_port.ts";

/** The capture text a transcript goes to (the capture feature's). */
export interface VoiceDraft {
  text(): string;
  put(text: string, input_type: InputType): void;
  focus(): void;
}

const LIMIT_SECONDS = 60;
const TICK_MS = 250;
const RUNTIME_PREREQUISITE = "Microsoft Visual C++ v14 x64 运行库";
export const DENIED_TEXT = "麦克风未获授权。请允许Tolvane使用麦克风，或在输入框使用 Win H。";
export const LINUX_DENIED_TEXT = "麦克风未获授权。请在系统和浏览器设置中允许Tolvane使用麦克风。";
const PREPARE_FIRST_TEXT = "先在「语音输入」中准备本地语音模型，再回首页开口说。";

/** Win H is the dictation of Windows alone; elsewhere the texts do not offer it. */
function offers_win_h(modes: Pick<PageModes, "is_windows" | "is_linux">): boolean {
  return modes.is_windows && !modes.is_linux;
}

/** The line for a microphone the browser or the system refused. */
export function denied_text(modes: Pick<PageModes, "is_windows" | "is_linux">): string {
  return offers_win_h(modes) ? DENIED_TEXT : LINUX_DENIED_TEXT;
}

/** The notice that sends the microphone button to the voice settings until the model is ready. */
export function prepare_voice_first_text(modes: Pick<PageModes, "is_windows" | "is_linux">): string {
  return offers_win_h(modes) ? `${PREPARE_FIRST_TEXT}Windows 的 Win H 也能直接听写到输入框。` : PREPARE_FIRST_TEXT;
}
/** The local web page's answer to the microphone button: voice runs in the application window alone. */
export const VOICE_ONLY_IN_WINDOW_TEXT = "语音输入只在桌面窗口中可用。";
export const TRANSCRIPT_TOO_LONG_TEXT = "转写加上草稿超过 10000 字，请分段记录";
export const TRANSCRIBED_TEXT = "已转成文字。核对名称和数字后，按 Ctrl Enter 整理。";

function refused_permission(error: unknown): boolean {
  const name = (error as { name?: unknown } | null)?.name;
  return name === "NotAllowedError" || name === "PermissionDeniedError";
}

/** The voice status of the browser preview, which has no voice. */
export const preview_voice = (): VoiceStatus => ({ supported: false, ready: false, model: "Whisper Small Q5_1", prerequisite: null });

export class Voice {
  recording = $state(false);
  voice_busy = $state(false);
  voice_label = $state("正在本机转写…");
  seconds = $state(0);
  level = $state(0);
  /** Counts recordings, so that a late transcript of a cancelled one is dropped. */
  recording_counter = 0;
  voice_status = $state<VoiceStatus>(preview_voice());
  voice_progress = $state<Progress>({ stage: "", completed: 0, total: 0 });
  voice_preparing = $state(false);
  language = $state("auto");
  /** Makes the recorder; tests put stubs here. */
  make_recorder: (level: (value: number) => void, limit: () => void) => Recorder = (level, limit) => new PcmRecorder(level, limit);

  private recorder: Recorder | null = null;
  private timer: ReturnType<typeof setInterval> | null = null;
  private readonly core: PageCore;
  private readonly ports: PagePorts;

  constructor(core: PageCore, ports: PagePorts) {
    this.core = core;
    this.ports = ports;
    this.voice_status = { ...preview_voice(), supported: ports.modes.is_window };
    core.on_reset(() => this.cancel_recording());
  }

  /** Recording or transcribing: the capture box holds still meanwhile. */
  get held(): boolean {
    return this.recording || this.voice_busy;
  }

  /** Reads the voice status; `keep` says whether the answer still belongs to the page. */
  async read_status(keep: () => boolean): Promise<void> {
    if (!this.ports.modes.has_backend) {
      if (keep()) this.voice_status = preview_voice();
      return;
    }
    try {
      const status = await this.ports.data.read_voice_status();
      if (keep()) this.voice_status = status;
    } catch {
      // A failed status read leaves the last one.
    }
  }

  take_progress(progress: Progress): void {
    this.voice_progress = progress;
  }

  /** Starts a recording (the microphone button while voice is ready and nothing runs). */
  async start_recording(draft: VoiceDraft): Promise<void> {
    const core = this.core;
    core.error = "";
    this.voice_busy = true;
    this.voice_label = "请允许使用麦克风…";
    this.recording_counter += 1;
    const counter = this.recording_counter;
    const current = () => this.recording_counter === counter;
    const recorder = this.make_recorder(
      (value) => {
        if (current()) this.level = value;
      },
      () => {
        if (current()) void this.stop_and_transcribe(draft);
      },
    );
    this.recorder = recorder;
    try {
      await recorder.start();
    } catch (error) {
      if (!current()) return;
      recorder.cancel();
      this.recorder = null;
      this.voice_busy = false;
      core.error = refused_permission(error) ? denied_text(this.ports.modes) : `无法开始录音：${error_text(error)}`;
      return;
    }
    if (!current() || core.state !== "ready") {
      recorder.cancel();
      return;
    }
    this.recording = true;
    this.voice_busy = false;
    this.seconds = 0;
    const started = Date.now();
    this.timer = setInterval(() => {
      if (!current()) return;
      this.seconds = Math.floor((Date.now() - started) / 1000);
      if (this.seconds >= LIMIT_SECONDS) void this.stop_and_transcribe(draft);
    }, TICK_MS);
  }

  /** Stops the recording and puts its transcript into the draft. */
  async stop_and_transcribe(draft: VoiceDraft): Promise<void> {
    const recorder = this.recorder;
    if (!this.recording || !recorder) return;
    const core = this.core;
    const counter = this.recording_counter;
    const noted = core.generation;
    const overtaken = () => this.recording_counter !== counter || core.generation !== noted;
    this.recording = false;
    this.voice_busy = true;
    this.voice_label = "正在本机转写…";
    this.stop_timer();
    try {
      const wav = await recorder.stop();
      if (overtaken()) {
        wav.fill(0);
        return;
      }
      const text = await transcribe_recording((wav_base64, language) => this.ports.data.transcribe_voice(wav_base64, language), wav, this.language);
      if (overtaken() || core.state !== "ready") return;
      const held = draft.text();
      if (!fits_in_draft(held, text, held.trim() !== "")) {
        core.error = TRANSCRIPT_TOO_LONG_TEXT;
        return;
      }
      const next = append_to_draft(held, text, "voice");
      draft.put(next.text, next.input_type as InputType);
      core.show_notice(TRANSCRIBED_TEXT);
      draft.focus();
    } catch (error) {
      if (overtaken()) return;
      core.show_error(error);
      if (error_text(error).includes("运行库")) {
        this.voice_status = { ...this.voice_status, ready: false, prerequisite: RUNTIME_PREREQUISITE };
      }
    } finally {
      if (this.recording_counter === counter) {
        this.voice_busy = false;
        this.recorder = null;
        this.level = 0;
      }
    }
  }

  private stop_timer(): void {
    if (this.timer) clearInterval(this.timer);
    this.timer = null;
  }

  cancel_recording(): void {
    this.recording_counter += 1;
    this.recorder?.cancel();
    this.recorder = null;
    this.stop_timer();
    const was_active = this.held;
    this.recording = false;
    this.voice_busy = false;
    this.seconds = 0;
    this.level = 0;
    if (was_active && this.ports.modes.has_backend) void this.ports.data.cancel_voice_transcription().catch(() => {});
  }

  async prepare_voice(): Promise<void> {
    if (this.voice_preparing) return;
    const core = this.core;
    const noted = core.generation;
    this.voice_preparing = true;
    core.error = "";
    try {
      await this.ports.data.prepare_voice_model();
      if (core.generation !== noted) return;
      this.voice_status = await this.ports.data.read_voice_status();
      core.show_notice("语音已就绪");
    } catch (error) {
      core.show_error(error);
    } finally {
      this.voice_preparing = false;
    }
  }

  async open_voice_prerequisite(): Promise<void> {
    await this.core.shown(() => this.ports.data.open_voice_prerequisite());
  }
}
