// The microphone recorder over stubbed audio classes: cancelling during the
// start, the 60-second cut, the 300 ms flush wait, the 2,500 ms resume race,
// the zeroed buffers and the frame count of the resampling.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { PcmRecorder, transcribe_recording, type AudioRuntime } from "../../src/lib/voice/index.ts";

class StubTrack {
  stopped = false;
  stop() {
    this.stopped = true;
  }
}

class StubNode {
  connected = false;
  disconnect() {
    this.connected = false;
  }
  connect() {
    this.connected = true;
  }
}

class StubWorkletNode extends StubNode {
  posted: unknown[] = [];
  /** Whether the worklet answers a flush. */
  answers_flush = true;
  port = {
    onmessage: null as ((event: { data: unknown }) => void) | null,
    postMessage: (message: { type: string }) => {
      this.posted.push(message);
      if (message.type === "flush" && this.answers_flush) queueMicrotask(() => this.port.onmessage?.({ data: { type: "flushed" } }));
    },
  };
  send(samples: Float32Array) {
    this.port.onmessage?.({ data: { type: "samples", samples } });
  }
}

class StubContext {
  closed = false;
  resume_answer: Promise<void> = Promise.resolve();
  module: Promise<void> = Promise.resolve();
  gain = Object.assign(new StubNode(), { gain: { value: 1 } });
  source = new StubNode();
  destination = {};
  audioWorklet = { addModule: () => this.module };
  constructor(readonly sampleRate: number) {}
  createMediaStreamSource() {
    return this.source;
  }
  createGain() {
    return this.gain;
  }
  resume() {
    return this.resume_answer;
  }
  close() {
    this.closed = true;
    return Promise.resolve();
  }
}

/** Renders by picking the nearest earlier source sample, enough to carry a tone through. */
class StubOffline {
  buffers: Float32Array[] = [];
  rendered: Float32Array | null = null;
  private source_rate = 0;
  destination = {};
  constructor(
    readonly frames: number,
    readonly rate: number,
  ) {}
  createBuffer(_: number, length: number, rate: number) {
    const data = new Float32Array(length);
    this.buffers.push(data);
    this.source_rate = rate;
    return { copyToChannel: (from: Float32Array) => data.set(from), getChannelData: () => data };
  }
  createBufferSource() {
    return { buffer: null, connect() {}, start() {} };
  }
  startRendering() {
    const copy = this.buffers[0]!.slice();
    this.rendered = Float32Array.from({ length: this.frames }, (_, index) => copy[Math.floor((index * this.source_rate) / this.rate)] ?? 0);
    return Promise.resolve({ getChannelData: () => this.rendered! });
  }
}
let current_offline: StubOffline | null = null;

function stub_audio(rate = 48_000) {
  const track = new StubTrack();
  const context = new StubContext(rate);
  const node = new StubWorkletNode();
  let media: Promise<MediaStream> = Promise.resolve({ getTracks: () => [track] } as unknown as MediaStream);
  const audio: AudioRuntime = {
    get_user_media: () => media,
    audio_context: () => context as unknown as AudioContext,
    worklet_node: () => node as unknown as AudioWorkletNode,
    offline_context: (_, frames, offline_rate) => {
      current_offline = new StubOffline(frames, offline_rate);
      return current_offline as unknown as OfflineAudioContext;
    },
    worklet_url: () => "http://127.0.0.1/tarnu-recorder.worklet.js",
  };
  const levels: number[] = [];
  let limits = 0;
  const recorder = new PcmRecorder(
    (value) => levels.push(value),
    () => (limits += 1),
    audio,
  );
  return {
    recorder,
    track,
    context,
    node,
    levels,
    limits: () => limits,
    set_media: (next: Promise<MediaStream>) => (media = next),
  };
}

const tone = (count: number, rate: number, amplitude = 0.3) =>
  Float32Array.from({ length: count }, (_, index) => amplitude * Math.sin((2 * Math.PI * 440 * index) / rate));

function held<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((done) => (resolve = done));
  return { promise, resolve };
}

afterEach(() => {
  current_offline = null;
});

describe("recorder start", () => {
  it("opens one channel with echo cancellation and gain control, runs the worklet behind a silent gain", async () => {
    const stub = stub_audio();
    const asked: MediaStreamConstraints[] = [];
    const get = stub.recorder["audio"].get_user_media;
    stub.recorder["audio"].get_user_media = (constraints) => (asked.push(constraints), get(constraints));
    await stub.recorder.start();
    expect(asked).toEqual([{ audio: { channelCount: 1, echoCancellation: true, autoGainControl: true, noiseSuppression: false }, video: false }]);
    expect([stub.context.source.connected, stub.node.connected, stub.context.gain.connected, stub.context.gain.gain.value]).toEqual([true, true, true, 0]);
  });

  it("a cancel while the microphone is asked for stops its tracks once granted", async () => {
    const stub = stub_audio();
    const media = held<MediaStream>();
    stub.set_media(media.promise);
    const starting = stub.recorder.start();
    stub.recorder.cancel();
    media.resolve({ getTracks: () => [stub.track] } as unknown as MediaStream);
    await expect(starting).rejects.toThrow("录音已取消");
    expect(stub.track.stopped).toBe(true);
    expect(stub.context.closed).toBe(false);
  });

  it("a cancel while the worklet loads closes the context and stops the tracks", async () => {
    const stub = stub_audio();
    const module = held<void>();
    stub.context.module = module.promise;
    const starting = stub.recorder.start();
    await vi.waitFor(() => expect(stub.recorder["context"]).not.toBeNull());
    stub.recorder.cancel();
    module.resolve();
    await expect(starting).rejects.toThrow("录音已取消");
    expect([stub.track.stopped, stub.context.closed]).toEqual([true, true]);
  });

  describe("with fake timers", () => {
    beforeEach(() => vi.useFakeTimers());
    afterEach(() => vi.useRealTimers());

    it("fails after 2,500 ms when the context does not resume, and leaves nothing open", async () => {
      const stub = stub_audio();
      stub.context.resume_answer = new Promise(() => {});
      const starting = stub.recorder.start();
      const failed = expect(starting).rejects.toThrow("音频未能启动，请点击语音按钮后重试");
      await vi.advanceTimersByTimeAsync(2_499);
      expect(stub.context.closed).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      await failed;
      expect([stub.track.stopped, stub.context.closed, stub.node.port.onmessage]).toEqual([true, true, null]);
    });

    it("stops after 300 ms when the worklet never answers the flush", async () => {
      const stub = stub_audio();
      await stub.recorder.start();
      stub.node.answers_flush = false;
      stub.node.send(tone(48_000, 48_000));
      let done = false;
      const stopping = stub.recorder.stop().then((wav) => ((done = true), wav));
      await vi.advanceTimersByTimeAsync(299);
      expect(done).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      expect((await stopping).length).toBe(44 + 16_000 * 2);
    });
  });
});

describe("recorder samples", () => {
  it("keeps 60 seconds at most, cuts the block that passes it and calls limit once", async () => {
    const rate = 8_000;
    const stub = stub_audio(rate);
    await stub.recorder.start();
    const blocks = Array.from({ length: 120 }, () => tone(4_096, rate));
    for (const block of blocks) stub.node.send(block);
    expect(stub.limits()).toBe(1);
    expect(stub.recorder["sample_count"]).toBe(480_000);
    // The block that passed the limit and those after it are zeroed, not kept.
    expect(blocks[117]!.every((value) => value === 0)).toBe(true);
    expect(blocks[119]!.every((value) => value === 0)).toBe(true);
    const wav = await stub.recorder.stop();
    expect(new DataView(wav.buffer).getUint32(40, true)).toBe(960_000 * 2);
  });

  it("passes each block's RMS to level and ignores blocks of a cancelled recording", async () => {
    const stub = stub_audio();
    await stub.recorder.start();
    stub.node.send(new Float32Array(100).fill(0.5));
    expect(stub.levels).toEqual([0.5]);
    const handler = stub.node.port.onmessage!;
    stub.recorder.cancel();
    handler({ data: { type: "samples", samples: new Float32Array(10).fill(0.2) } });
    expect(stub.levels).toEqual([0.5, 0]);
    expect(stub.recorder["sample_count"]).toBe(0);
  });
});

describe("recorder stop", () => {
  it("resamples 48 kHz to floor(n × 16,000 ÷ 48,000) frames and zeroes every buffer that held audio", async () => {
    const stub = stub_audio(48_000);
    await stub.recorder.start();
    const blocks = [tone(4_096, 48_000), tone(4_096, 48_000), tone(4_096, 48_000), tone(4_096, 48_000), tone(1_001, 48_000)];
    for (const block of blocks) stub.node.send(block);
    const wav = await stub.recorder.stop();
    const samples = 4 * 4_096 + 1_001;
    expect(current_offline!.frames).toBe(Math.floor((samples * 16_000) / 48_000));
    expect(new DataView(wav.buffer).getUint32(40, true)).toBe(current_offline!.frames * 2);
    expect(blocks.every((block) => block.every((value) => value === 0))).toBe(true);
    expect(current_offline!.buffers[0]!.every((value) => value === 0)).toBe(true);
    expect(current_offline!.rendered!.every((value) => value === 0)).toBe(true);
    expect([stub.track.stopped, stub.context.closed, stub.node.posted]).toEqual([true, true, [{ type: "flush" }]]);
  });

  it.each([
    ["a recording shorter than 0.35 s", 16_799, "录音太短，请说完一句话再停止"],
    ["a silent one", 0, "麦克风没有收到声音，请检查所选输入设备"],
  ])("refuses %s and still closes everything", async (_, length, text) => {
    const stub = stub_audio(48_000);
    await stub.recorder.start();
    const block = length > 0 ? tone(length, 48_000) : new Float32Array(20_000);
    stub.node.send(block);
    await expect(stub.recorder.stop()).rejects.toThrow(text);
    expect([stub.track.stopped, stub.context.closed, block.every((value) => value === 0)]).toEqual([true, true, true]);
  });

  it("refuses to stop what never started, and a stop overtaken by a cancel", async () => {
    const stub = stub_audio();
    await expect(stub.recorder.stop()).rejects.toThrow("录音尚未开始");
    await stub.recorder.start();
    stub.node.answers_flush = false;
    const stopping = stub.recorder.stop();
    stub.recorder.cancel();
    await expect(stopping).rejects.toThrow("录音已取消");
  });
});

describe("transcribe_recording", () => {
  it.each([
    ["answers", async () => "你好"],
    ["fails", async () => Promise.reject(new Error("语音转写中断"))],
  ])("sends Base64 with the language and zeroes the WAV when the application %s", async (_, answer) => {
    const wav = Uint8Array.from([82, 73, 70, 70, 1, 2, 3]);
    const sent: string[][] = [];
    const outcome = transcribe_recording((base64, language) => (sent.push([base64, language]), answer()), wav, "ja").catch((error: Error) => error.message);
    expect(["你好", "语音转写中断"]).toContain(await outcome);
    expect(sent).toEqual([["UklGRgECAw==", "ja"]]);
    expect(wav.every((value) => value === 0)).toBe(true);
  });
});
