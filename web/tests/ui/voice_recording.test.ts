// The root's voice handlers over a stub recorder: a recording's way into the
// draft, and every way it is abandoned (cancel, lock, page change, refusal)
// without touching the draft.
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Recorder } from "../../src/lib/voice/index.ts";
import { DENIED_TEXT, TRANSCRIBED_TEXT, TRANSCRIPT_TOO_LONG_TEXT } from "../../src/lib/ui/voice.svelte.ts";
import type { PageModes } from "../../src/lib/transport/modes.ts";
import { DESKTOP_WINDOW, fake_root, held, LOCAL_WEB } from "./fakes.ts";

const READY = { supported: true, ready: true, model: "Whisper Small Q5_1", prerequisite: null };
const WAV = () => Uint8Array.from([1, 2, 3]);

class StubRecorder implements Recorder {
  started = held<void>();
  stopped = held<Uint8Array>();
  cancels = 0;
  constructor(
    readonly level: (value: number) => void,
    readonly limit: () => void,
  ) {}
  start() {
    return this.started.promise;
  }
  stop() {
    return this.stopped.promise;
  }
  cancel() {
    this.cancels += 1;
  }
}

function recording_root(transcribe: (wav: string, language: string) => Promise<string> = async () => "转写的文字", modes: PageModes = DESKTOP_WINDOW) {
  const fake = fake_root({ transcribe_voice: transcribe, cancel_voice_transcription: async () => {} }, modes);
  const { root } = fake;
  root.core.state = "ready";
  root.voice.voice_status = READY;
  const recorders: StubRecorder[] = [];
  root.voice.make_recorder = (level, limit) => {
    const recorder = new StubRecorder(level, limit);
    recorders.push(recorder);
    return recorder;
  };
  return { ...fake, recorders };
}

/** Starts a recording and lets the microphone open. */
async function recording(setup = recording_root()) {
  const starting = setup.root.capture.toggle_microphone();
  setup.recorders[0]!.started.resolve();
  await starting;
  return setup;
}

afterEach(() => vi.useRealTimers());

describe("a recording into the draft", () => {
  it("asks for the microphone, records, and puts the transcript in the chosen language into the empty draft as voice", async () => {
    const setup = recording_root();
    const { root, calls, recorders } = setup;
    root.voice.language = "zh";
    const starting = root.capture.toggle_microphone();
    expect([root.voice.voice_busy, root.voice.voice_label, root.voice.recording]).toEqual([true, "请允许使用麦克风…", false]);
    recorders[0]!.started.resolve();
    await starting;
    expect([root.voice.recording, root.voice.voice_busy, root.voice.seconds]).toEqual([true, false, 0]);
    recorders[0]!.level(0.25);
    expect(root.voice.level).toBe(0.25);
    const stopping = root.capture.toggle_microphone();
    expect([root.voice.recording, root.voice.voice_busy, root.voice.voice_label]).toEqual([false, true, "正在本机转写…"]);
    const wav = WAV();
    recorders[0]!.stopped.resolve(wav);
    await stopping;
    expect(calls.find(([name]) => name === "transcribe_voice")).toEqual(["transcribe_voice", ["AQID", "zh"]]);
    expect(wav.every((value) => value === 0)).toBe(true);
    expect([root.capture.capture_text, root.capture.capture_input_type, root.core.notice]).toEqual(["转写的文字", "voice", TRANSCRIBED_TEXT]);
    expect([root.voice.voice_busy, root.voice.level]).toEqual([false, 0]);
  });

  it.each([
    ["a draft with text", "已有草稿", "已有草稿\n转写的文字", "text"],
    ["a draft of blanks", "  ", "转写的文字", "voice"],
  ])("appends to %s on its own line", async (_, draft, text, input_type) => {
    const setup = await recording();
    setup.root.capture.capture_text = draft;
    const stopping = setup.root.capture.toggle_microphone();
    setup.recorders[0]!.stopped.resolve(WAV());
    await stopping;
    expect([setup.root.capture.capture_text, setup.root.capture.capture_input_type]).toEqual([text, input_type]);
  });

  it.each([
    // draft length, transcript length, fits
    [9_990, 9, true],
    [9_990, 10, false],
    [0, 10_000, true],
  ])("a draft of %i characters takes a transcript of %i: %s", async (draft_length, text_length, fits) => {
    const draft = "字".repeat(draft_length);
    const setup = await recording(recording_root(async () => "文".repeat(text_length)));
    setup.root.capture.capture_text = draft;
    const stopping = setup.root.capture.toggle_microphone();
    setup.recorders[0]!.stopped.resolve(WAV());
    await stopping;
    if (fits) expect(setup.root.capture.capture_text.length).toBe(draft_length + text_length + (draft_length > 0 ? 1 : 0));
    else expect([setup.root.capture.capture_text, setup.root.core.error]).toEqual([draft, TRANSCRIPT_TOO_LONG_TEXT]);
  });

  it("stops by itself when the recorder reaches its limit, and by the timer at 60 seconds", async () => {
    const by_limit = await recording();
    by_limit.recorders[0]!.limit();
    expect(by_limit.root.voice.voice_label).toBe("正在本机转写…");

    vi.useFakeTimers();
    const by_timer = await recording();
    await vi.advanceTimersByTimeAsync(59_750);
    expect([by_timer.root.voice.recording, by_timer.root.voice.seconds]).toEqual([true, 59]);
    await vi.advanceTimersByTimeAsync(250);
    expect([by_timer.root.voice.recording, by_timer.root.voice.voice_busy]).toEqual([false, true]);
  });
});

describe("an abandoned recording", () => {
  it("a cancel while the microphone opens cancels the recorder and records nothing", async () => {
    const { root, recorders } = recording_root();
    const starting = root.capture.toggle_microphone();
    root.voice.cancel_recording();
    recorders[0]!.started.resolve();
    await starting;
    expect(recorders[0]!.cancels).toBeGreaterThan(0);
    expect([root.voice.recording, root.voice.voice_busy]).toEqual([false, false]);
  });

  it.each([
    ["a lock", (root: ReturnType<typeof recording_root>["root"]) => root.core.reset_after_lock()],
    ["Escape", (root: ReturnType<typeof recording_root>["root"]) => root.voice.cancel_recording()],
    ["another page", (root: ReturnType<typeof recording_root>["root"]) => root.navigation.show_page("memory")],
  ])("%s during a held reply leaves the draft alone", async (_, abandon) => {
    const reply = held<string>();
    const setup = await recording(recording_root(() => reply.promise));
    const { root, recorders, names } = setup;
    root.capture.capture_text = "草稿";
    const stopping = root.capture.toggle_microphone();
    recorders[0]!.stopped.resolve(WAV());
    await vi.waitFor(() => expect(names()).toContain("transcribe_voice"));
    abandon(root);
    reply.resolve("迟到的文字");
    await stopping;
    expect(root.capture.capture_text).not.toContain("迟到的文字");
    expect([root.voice.recording, root.voice.voice_busy, root.core.notice]).toEqual([false, false, ""]);
    expect(names()).toContain("cancel_voice_transcription");
  });

  it("a cancel while the recorder stops zeroes the WAV and sends nothing", async () => {
    const { root, recorders, names } = await recording();
    const stopping = root.capture.toggle_microphone();
    root.voice.cancel_recording();
    const wav = WAV();
    recorders[0]!.stopped.resolve(wav);
    await stopping;
    expect(names()).not.toContain("transcribe_voice");
    expect(wav.every((value) => value === 0)).toBe(true);
  });
});

describe("failures", () => {
  it.each([
    ["the Windows window", DESKTOP_WINDOW, DENIED_TEXT],
    ["the Linux window", { ...DESKTOP_WINDOW, is_linux: true }, "麦克风未获授权。请在系统和浏览器设置中允许Tolvane使用麦克风。"],
    ["a Linux browser", { ...LOCAL_WEB, is_linux: true }, "麦克风未获授权。请在系统和浏览器设置中允许Tolvane使用麦克风。"],
  ])("a refused microphone in %s names only what that system offers", async (_, modes, text) => {
    const { root, recorders } = recording_root(undefined, modes);
    const starting = root.capture.toggle_microphone();
    recorders[0]!.started.reject(Object.assign(new Error("denied"), { name: "NotAllowedError" }));
    await starting;
    expect(root.core.error).toBe(text);
  });

  it.each([
    ["the browser refuses the microphone", Object.assign(new Error("denied"), { name: "NotAllowedError" }), DENIED_TEXT],
    ["no device is there", Object.assign(new Error("Requested device not found"), { name: "NotFoundError" }), "无法开始录音：Requested device not found"],
    ["the audio does not start", new Error("音频未能启动，请点击语音按钮后重试"), "无法开始录音：音频未能启动，请点击语音按钮后重试"],
  ])("when %s, the recorder is cancelled and the page says why", async (_, error, text) => {
    const { root, recorders } = recording_root();
    const starting = root.capture.toggle_microphone();
    recorders[0]!.started.reject(error);
    await starting;
    expect([root.core.error, root.voice.voice_busy, root.voice.recording, recorders[0]!.cancels]).toEqual([text, false, false, 1]);
  });

  it("a missing runtime marks voice not ready with its prerequisite", async () => {
    const setup = await recording(recording_root(async () => Promise.reject(new Error("缺少 Microsoft Visual C++ 运行库"))));
    const stopping = setup.root.capture.toggle_microphone();
    setup.recorders[0]!.stopped.resolve(WAV());
    await stopping;
    expect(setup.root.core.error).toBe("缺少 Microsoft Visual C++ 运行库");
    expect(setup.root.voice.voice_status).toMatchObject({ ready: false, prerequisite: "Microsoft Visual C++ v14 x64 运行库" });
  });

  it("a recording too short is shown and leaves voice ready", async () => {
    const setup = await recording();
    const stopping = setup.root.capture.toggle_microphone();
    setup.recorders[0]!.stopped.reject(new Error("录音太短，请说完一句话再停止"));
    await stopping;
    expect([setup.root.core.error, setup.root.voice.voice_status.ready, setup.root.voice.voice_busy]).toEqual(["录音太短，请说完一句话再停止", true, false]);
  });
});
