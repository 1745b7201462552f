// Voice input: the recording flags, the voice model's status and its
// preparation. Recording itself arrives with the voice recorder; until then
// the capture box's microphone leads to the settings (see `CaptureInbox`).
import type { PageCore } from "./page_core.svelte.ts";
import type { PagePorts, Progress, VoiceStatus } from "./vault_port.ts";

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

  cancel_recording(): void {
    this.recording_counter += 1;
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
