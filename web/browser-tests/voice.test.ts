// Voice in window mode on the fake bridge, with Chromium's fake microphone
// playing a 440 Hz tone from a file: the recording reaches transcribe_voice
// as a 16 kHz WAV of the right length, level and pitch; the text lands; a
// cancel or a lock during a held reply changes nothing; a refused
// microphone says why.
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { FakeBackend, sample_vault } from "./fake_backend.ts";
import { launch_browser, open_page } from "./harness.ts";

const TONE_RATE = 48_000;

/** One second of a 440 Hz sine at 48 kHz as a 16-bit mono WAV: 440 whole cycles, so it loops without a click. */
function tone_file(): Buffer {
  const samples = TONE_RATE;
  const bytes = Buffer.alloc(44 + samples * 2);
  bytes.write("RIFF", 0, "ascii");
  bytes.writeUInt32LE(bytes.length - 8, 4);
  bytes.write("WAVEfmt ", 8, "ascii");
  bytes.writeUInt32LE(16, 16);
  bytes.writeUInt16LE(1, 20);
  bytes.writeUInt16LE(1, 22);
  bytes.writeUInt32LE(TONE_RATE, 24);
  bytes.writeUInt32LE(TONE_RATE * 2, 28);
  bytes.writeUInt16LE(2, 32);
  bytes.writeUInt16LE(16, 34);
  bytes.write("data", 36, "ascii");
  bytes.writeUInt32LE(samples * 2, 40);
  for (let index = 0; index < samples; index += 1) {
    bytes.writeInt16LE(Math.round(0.3 * 32_767 * Math.sin((2 * Math.PI * 440 * index) / TONE_RATE)), 44 + index * 2);
  }
  return bytes;
}

/**
 * Counts the samples the recorder worklet hands the page until its first
 * "flushed", and the audio context's rate: the device samples a recording
 * holds.
 */
function count_device_samples() {
  const seen = { samples: 0, rate: 0, flushed: false };
  Object.defineProperty(window, "__device_samples", { value: seen });
  const Original = window.AudioWorkletNode;
  window.AudioWorkletNode = class extends Original {
    constructor(context: BaseAudioContext, name: string, options?: AudioWorkletNodeOptions) {
      super(context, name, options);
      seen.rate = context.sampleRate;
      this.port.addEventListener("message", (event: MessageEvent) => {
        const data = event.data as { type?: string; samples?: Float32Array };
        if (data.type === "flushed") seen.flushed = true;
        if (data.type === "samples" && !seen.flushed) seen.samples += data.samples?.length ?? 0;
      });
    }
  } as typeof AudioWorkletNode;
}

function refuse_microphone() {
  navigator.mediaDevices.getUserMedia = () => Promise.reject(new DOMException("Permission denied", "NotAllowedError"));
}

let browser: Browser;
let folder: string;
beforeAll(async () => {
  folder = mkdtempSync(join(tmpdir(), "tarnu-voice-"));
  const file = join(folder, "tone.wav");
  writeFileSync(file, tone_file());
  browser = await launch_browser({ args: [
    "--use-fake-ui-for-media-stream",
    "--use-fake-device-for-media-stream",
    `--use-file-for-fake-audio-capture=${file}`,
    "--autoplay-policy=no-user-gesture-required",
  ] });
});
afterAll(async () => {
  await browser?.close();
  rmSync(folder, { recursive: true, force: true });
});

async function open_ready(setup: (backend: FakeBackend) => void = () => {}, init?: () => void) {
  const backend = FakeBackend.with_vault(sample_vault());
  backend.voice_ready = true;
  backend.transcript = "今天给 Google One 换了付款卡";
  setup(backend);
  const opened = await open_page(browser, "window", { backend, path: null });
  await opened.context.addInitScript(count_device_samples);
  if (init) await opened.context.addInitScript(init);
  await opened.page.goto(`${opened.origin}/`);
  await opened.page.getByRole("heading", { name: "随手记" }).waitFor();
  return opened;
}

const microphone = (page: Page) => page.getByRole("button", { name: /◉ 语音|■ 停止并转写/ }).first();

interface Decoded {
  header: number[];
  tags: string;
  samples: Int16Array;
}

function decode(base64: string): Decoded {
  const bytes = Buffer.from(base64, "base64");
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  return {
    header: [
      view.getUint32(4, true),
      view.getUint32(16, true),
      view.getUint16(20, true),
      view.getUint16(22, true),
      view.getUint32(24, true),
      view.getUint32(28, true),
      view.getUint16(32, true),
      view.getUint16(34, true),
      view.getUint32(40, true),
    ],
    tags: bytes.toString("ascii", 0, 4) + bytes.toString("ascii", 8, 16) + bytes.toString("ascii", 36, 40),
    samples: new Int16Array(bytes.buffer.slice(bytes.byteOffset + 44, bytes.byteOffset + bytes.byteLength)),
  };
}

/** The samples outside runs of 16 or more exact zeros. */
function sounding(values: number[]): number[] {
  const kept: number[] = [];
  let run = 0;
  for (let index = 0; index <= values.length; index += 1) {
    if (index < values.length && values[index] === 0) {
      run += 1;
      continue;
    }
    if (run > 0 && run < 16) for (let zero = 0; zero < run; zero += 1) kept.push(0);
    run = 0;
    if (index < values.length) kept.push(values[index]!);
  }
  return kept;
}

describe("voice in the window", () => {
  it("sends two seconds of the tone as a 16 kHz WAV in the chosen language and puts the text into the draft", async () => {
    const opened = await open_ready();
    try {
      const { page, backend } = opened;
      await page.getByRole("button", { name: "设置", exact: true }).click();
      await page.locator("#voice-settings select").selectOption("ja");
      await page.getByRole("button", { name: "首页", exact: true }).click();
      await page.getByRole("heading", { name: "随手记" }).waitFor();
      await microphone(page).click();
      await page.getByText(/正在听 · /).waitFor();
      await page.waitForTimeout(2_000);
      await page.getByRole("button", { name: "■ 停止并转写" }).click();
      await expect.poll(() => page.locator("#capture").inputValue()).toBe("今天给 Google One 换了付款卡");
      await page.getByText("已转成文字。核对名称和数字后，按 Ctrl Enter 整理。").waitFor();

      const [call] = backend.calls("transcribe_voice");
      expect(call!.args.language).toBe("ja");
      const wav = decode(String(call!.args.wavBase64));
      const device = await page.evaluate(() => (window as unknown as { __device_samples: { samples: number; rate: number } }).__device_samples);
      const frames = Math.floor((device.samples * 16_000) / device.rate);
      expect(device.samples).toBeGreaterThan(device.rate * 1.5);
      expect(wav.tags).toBe("RIFFWAVEfmt data");
      expect(wav.header).toEqual([36 + frames * 2, 16, 1, 1, 16_000, 32_000, 2, 16, frames * 2]);
      expect(wav.samples.length).toBe(frames);

      // Level and pitch over the sounding samples: a busy machine can make
      // Chromium's file-backed device miss a buffer, which it fills with
      // exact zeros (no tone plays that long at exactly zero).
      const values = sounding(Array.from(wav.samples, (value) => value / 32_768));
      const rms = Math.sqrt(values.reduce((sum, value) => sum + value * value, 0) / values.length);
      expect(Math.abs(rms - 0.08) / 0.08).toBeLessThan(0.02);
      let crossings = 0;
      for (let index = 1; index < values.length; index += 1) if (values[index - 1]! < 0 !== values[index]! < 0) crossings += 1;
      const pitch = crossings / 2 / (values.length / 16_000);
      expect(Math.abs(pitch - 440) / 440).toBeLessThan(0.02);
      expect(opened.problems).toEqual([]);
    } finally {
      await opened.close();
    }
  });

  it.each([
    ["Escape", (page: Page) => page.keyboard.press("Escape")],
    ["a lock", (page: Page) => page.getByRole("button", { name: /锁定/ }).click()],
  ])("%s during a held reply changes nothing", async (_, abandon) => {
    let release = () => {};
    const opened = await open_ready((backend) => {
      backend.hold_transcription = new Promise<void>((resolve) => (release = resolve));
    });
    try {
      const { page, backend } = opened;
      await page.locator("#capture").fill("草稿");
      await microphone(page).click();
      await page.getByText(/正在听 · /).waitFor();
      await page.waitForTimeout(700);
      await page.getByRole("button", { name: "■ 停止并转写" }).click();
      await expect.poll(() => backend.calls("transcribe_voice").length).toBe(1);
      await page.getByText("正在本机转写…").waitFor();
      await abandon(page);
      await expect.poll(() => backend.calls("cancel_voice_transcription").length).toBeGreaterThan(0);
      release();
      await page.waitForTimeout(300);
      expect(await page.getByText("已转成文字").count()).toBe(0);
      if (await page.locator("#capture").count()) expect(await page.locator("#capture").inputValue()).toBe("草稿");
      else expect(backend.unlocked).toBe(false);
    } finally {
      await opened.close();
    }
  });

  it("says why when the browser refuses the microphone", async () => {
    const opened = await open_ready(() => {}, refuse_microphone);
    try {
      const { page, backend } = opened;
      await microphone(page).click();
      await page.getByRole("alert").filter({ hasText: "麦克风未获授权。请在系统和浏览器设置中允许Tolvane使用麦克风。" }).waitFor();
      expect(await page.getByRole("button", { name: "◉ 语音" }).isEnabled()).toBe(true);
      expect(backend.calls("transcribe_voice")).toEqual([]);
    } finally {
      await opened.close();
    }
  });
});
