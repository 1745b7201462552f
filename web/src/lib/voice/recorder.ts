// The microphone recorder: one per recording. It opens the microphone, runs
// the recorder worklet behind a silent gain, keeps the blocks it receives (at
// most 60 seconds), and on stop resamples them to 16 kHz and encodes the WAV.
// Every start, cancel and stop moves the generation on, so late callbacks of
// an abandoned recording do nothing; every path closes the context, stops the
// tracks and zeroes the audio it held.
import { base64_of, encode_wav, normalise_recording, resampled_frames, rms, WAV_RATE } from "./wav.ts";

export const WORKLET_URL = "/tarnu-recorder.worklet.js";
export const PROCESSOR_NAME = "tarnu-pcm-recorder";
const LIMIT_SECONDS = 60;
const MIN_SECONDS = 0.35;
const FLUSH_WAIT_MS = 300;
const RESUME_WAIT_MS = 2_500;
export const CANCELLED_TEXT = "录音已取消";

/** The browser's audio classes, replaced by stubs in tests. */
export interface AudioRuntime {
  get_user_media(constraints: MediaStreamConstraints): Promise<MediaStream>;
  audio_context(): AudioContext;
  worklet_node(context: AudioContext, name: string): AudioWorkletNode;
  offline_context(channels: number, frames: number, rate: number): OfflineAudioContext;
  worklet_url(): string;
}

export const browser_audio: AudioRuntime = {
  get_user_media: (constraints) => navigator.mediaDevices.getUserMedia(constraints),
  audio_context: () => new AudioContext(),
  worklet_node: (context, name) => new AudioWorkletNode(context, name),
  offline_context: (channels, frames, rate) => new OfflineAudioContext(channels, frames, rate),
  worklet_url: () => new URL(WORKLET_URL, document.baseURI).href,
};

export interface Recorder {
  start(): Promise<void>;
  stop(): Promise<Uint8Array>;
  cancel(): void;
}

const MICROPHONE: MediaStreamConstraints = {
  audio: { channelCount: 1, echoCancellation: true, autoGainControl: true, noiseSuppression: false },
  video: false,
};

function stop_tracks(stream: MediaStream | null): void {
  for (const track of stream?.getTracks() ?? []) track.stop();
}

function quietly(action: () => void): void {
  try {
    action();
  } catch {
    // A node already disconnected or a context already closed.
  }
}

export class PcmRecorder implements Recorder {
  private stream: MediaStream | null = null;
  private context: AudioContext | null = null;
  private source: MediaStreamAudioSourceNode | null = null;
  private node: AudioWorkletNode | null = null;
  private gain: GainNode | null = null;
  private chunks: Float32Array[] = [];
  private sample_count = 0;
  private generation = 0;
  private flush: (() => void) | null = null;
  private capped = false;
  private readonly level: (value: number) => void;
  private readonly limit: () => void;
  private readonly audio: AudioRuntime;

  constructor(level: (value: number) => void, limit: () => void, audio: AudioRuntime = browser_audio) {
    this.level = level;
    this.limit = limit;
    this.audio = audio;
  }

  async start(): Promise<void> {
    this.generation += 1;
    const generation = this.generation;
    const stream = await this.audio.get_user_media(MICROPHONE);
    if (generation !== this.generation) {
      stop_tracks(stream);
      throw new Error(CANCELLED_TEXT);
    }
    this.stream = stream;
    try {
      const context = this.audio.audio_context();
      this.context = context;
      await context.audioWorklet.addModule(this.audio.worklet_url());
      this.still(generation);
      const node = this.audio.worklet_node(context, PROCESSOR_NAME);
      this.node = node;
      const limit = context.sampleRate * LIMIT_SECONDS;
      node.port.onmessage = (event: MessageEvent) => {
        if (generation === this.generation) this.take(event.data, limit);
      };
      this.source = context.createMediaStreamSource(stream);
      this.gain = context.createGain();
      this.gain.gain.value = 0;
      this.source.connect(node);
      node.connect(this.gain);
      this.gain.connect(context.destination);
      await this.resumed(context);
      this.still(generation);
    } catch (error) {
      this.cancel();
      throw error;
    }
  }

  async stop(): Promise<Uint8Array> {
    const { context, node } = this;
    if (!context || !node) throw new Error("录音尚未开始");
    const generation = this.generation;
    const rate = context.sampleRate;
    quietly(() => this.source?.disconnect());
    stop_tracks(this.stream);
    await new Promise<void>((resolve) => {
      const timer = setTimeout(resolve, FLUSH_WAIT_MS);
      this.flush = () => {
        clearTimeout(timer);
        resolve();
      };
      node.port.postMessage({ type: "flush" });
    });
    this.flush = null;
    this.still(generation);
    const joined = new Float32Array(this.sample_count);
    let offset = 0;
    for (const chunk of this.chunks) {
      joined.set(chunk, offset);
      offset += chunk.length;
    }
    this.cancel();
    let source_buffer: AudioBuffer | null = null;
    let rendered: Float32Array | null = null;
    try {
      if (joined.length < rate * MIN_SECONDS) throw new Error("录音太短，请说完一句话再停止");
      const offline = this.audio.offline_context(1, resampled_frames(joined.length, rate), WAV_RATE);
      source_buffer = offline.createBuffer(1, joined.length, rate);
      source_buffer.copyToChannel(joined, 0);
      joined.fill(0);
      const player = offline.createBufferSource();
      player.buffer = source_buffer;
      player.connect(offline.destination);
      player.start();
      rendered = (await offline.startRendering()).getChannelData(0);
      return encode_wav(normalise_recording(rendered));
    } finally {
      joined.fill(0);
      rendered?.fill(0);
      source_buffer?.getChannelData(0).fill(0);
    }
  }

  cancel(): void {
    this.generation += 1;
    this.flush?.();
    this.flush = null;
    stop_tracks(this.stream);
    this.stream = null;
    const { source, node, gain, context } = this;
    quietly(() => source?.disconnect());
    quietly(() => node?.disconnect());
    quietly(() => gain?.disconnect());
    if (node) node.port.onmessage = null;
    this.source = this.node = this.gain = this.context = null;
    if (context) {
      try {
        void context.close().catch(() => {});
      } catch {
        // Closed already.
      }
    }
    for (const chunk of this.chunks) chunk.fill(0);
    this.chunks = [];
    this.sample_count = 0;
    this.capped = false;
    this.level(0);
  }

  private still(generation: number): void {
    if (generation !== this.generation) throw new Error(CANCELLED_TEXT);
  }

  private take(message: unknown, limit: number): void {
    const data = message as { type?: string; samples?: Float32Array };
    if (data?.type === "flushed") {
      this.flush?.();
      return;
    }
    if (data?.type !== "samples" || !(data.samples instanceof Float32Array)) return;
    let samples = data.samples;
    if (this.sample_count >= limit) {
      samples.fill(0);
      return;
    }
    const room = limit - this.sample_count;
    if (samples.length > room) {
      const kept = samples.slice(0, room);
      samples.fill(0);
      samples = kept;
    }
    this.chunks.push(samples);
    this.sample_count += samples.length;
    this.level(rms(samples));
    if (this.sample_count >= limit && !this.capped) {
      this.capped = true;
      this.limit();
    }
  }

  private async resumed(context: AudioContext): Promise<void> {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const late = new Promise<never>((_, reject) => {
      timer = setTimeout(() => reject(new Error("音频未能启动，请点击语音按钮后重试")), RESUME_WAIT_MS);
    });
    try {
      await Promise.race([context.resume(), late]);
    } finally {
      clearTimeout(timer);
    }
  }
}

/** Sends the WAV to the application for transcription; the WAV bytes are zeroed whatever the outcome. */
export async function transcribe_recording(
  transcribe: (wav_base64: string, language: string) => Promise<string>,
  wav: Uint8Array,
  language: string,
): Promise<string> {
  try {
    return await transcribe(base64_of(wav), language);
  } finally {
    wav.fill(0);
  }
}
