// The recording's bytes: frames at 16 kHz counted in integers, the level
// normalisation, the WAV header and samples, and Base64 across slices.
import { Buffer } from "node:buffer";
import { describe, expect, it } from "vitest";
import { base64_of, encode_wav, normalise_recording, pcm16, resampled_frames } from "../../src/lib/voice/index.ts";

const ascii = (bytes: Uint8Array, start: number, end: number) => String.fromCharCode(...bytes.subarray(start, end));

describe("resampled frames", () => {
  it.each([
    // samples, rate, frames
    [4_004, 8_000, 8_008],
    [48_000, 48_000, 16_000],
    [44_101, 44_100, 16_000],
    [15_435, 44_100, 5_600],
    [2_880_000, 48_000, 960_000],
    [2_880_003, 48_000, 960_000],
    [3, 48_000, 1],
    [2, 48_000, 0],
  ])("%i samples at %i Hz give %i frames", (samples, rate, frames) => {
    expect(resampled_frames(samples, rate)).toBe(frames);
  });
});

describe("pcm16", () => {
  it.each([
    [0, 0],
    [1, 32_767],
    [-1, -32_768],
    [2, 32_767],
    [-7, -32_768],
    [Number.NaN, 0],
    [Number.POSITIVE_INFINITY, 0],
    [Number.NEGATIVE_INFINITY, 0],
    // 0.5 / 32,767 and -0.5 / 32,768 sit halfway: halves go upwards.
    [0.5 / 32_767, 1],
    [-0.5 / 32_768, 0],
    [-1.5 / 32_768, -1],
    [0.25, 8_192],
    [-0.25, -8_192],
  ])("%d becomes %i", (sample, value) => {
    expect(pcm16(sample)).toBe(value);
  });
});

describe("encode_wav", () => {
  it("writes the canonical 44-byte header for 16 kHz mono 16-bit PCM", () => {
    const wav = encode_wav(new Float32Array(5_600));
    const view = new DataView(wav.buffer);
    expect(wav.length).toBe(11_244);
    expect(ascii(wav, 0, 4)).toBe("RIFF");
    expect(view.getUint32(4, true)).toBe(11_236);
    expect(ascii(wav, 8, 16)).toBe("WAVEfmt ");
    expect([16, 20, 22, 24, 28, 32, 34].map((at) => (at === 16 || at === 24 || at === 28 ? view.getUint32(at, true) : view.getUint16(at, true)))).toEqual([
      16, 1, 1, 16_000, 32_000, 2, 16,
    ]);
    expect(ascii(wav, 36, 40)).toBe("data");
    expect(view.getUint32(40, true)).toBe(11_200);
  });

  it("writes the samples as little-endian signed 16-bit values after the header", () => {
    const samples = new Float32Array(5_600);
    samples.set([1, -1, 0.5, Number.NaN, -3, 3]);
    const wav = encode_wav(samples);
    expect(Array.from(wav.subarray(44, 56))).toEqual([0xff, 0x7f, 0x00, 0x80, 0x00, 0x40, 0x00, 0x00, 0x00, 0x80, 0xff, 0x7f]);
  });

  it.each([
    [5_599, false],
    [5_600, true],
    [960_000, true],
    [960_001, false],
    [0, false],
  ])("%i samples: accepted %s", (count, accepted) => {
    const encode = () => encode_wav(new Float32Array(count));
    if (accepted) expect(encode().length).toBe(44 + count * 2);
    else expect(encode).toThrow("录音需在 0.35–60 秒之间");
  });
});

describe("normalise_recording", () => {
  const rms = (samples: Float32Array) => Math.sqrt(samples.reduce((sum, value) => sum + value * value, 0) / samples.length);
  const sine = (count: number, amplitude: number, offset = 0) =>
    Float32Array.from({ length: count }, (_, index) => offset + amplitude * Math.sin((2 * Math.PI * 440 * index) / 16_000));

  it("removes the DC offset and brings a quiet sine to an RMS of 0.08", () => {
    const samples = normalise_recording(sine(16_000, 0.05, 0.3));
    expect(Math.abs(samples.reduce((sum, value) => sum + value, 0) / samples.length)).toBeLessThan(1e-6);
    expect(rms(samples)).toBeCloseTo(0.08, 5);
  });

  it("amplifies at most 24 times", () => {
    const samples = normalise_recording(sine(16_000, 0.001));
    expect(Math.max(...samples)).toBeCloseTo(0.024, 4);
  });

  it("keeps the peak at 0.95 when a click would pass it", () => {
    const samples = sine(16_000, 0.01);
    samples[100] = 0.9;
    normalise_recording(samples);
    expect(Math.max(...samples.map(Math.abs))).toBeCloseTo(0.95, 5);
  });

  it.each([
    ["silence", new Float32Array(6_000)],
    ["a constant offset", new Float32Array(6_000).fill(0.4)],
    ["a NaN", Float32Array.from({ length: 6_000 }, (_, index) => (index === 7 ? Number.NaN : 0.1 * Math.sin(index)))],
    ["a hum below 0.0001", sine(6_000, 0.0001)],
  ])("refuses %s", (_, samples) => {
    expect(() => normalise_recording(samples)).toThrow("麦克风没有收到声音，请检查所选输入设备");
  });
});

describe("base64_of", () => {
  const lengths = [0, 1, 2, 3, 24_575, 24_576, 24_577, 32_769, 65_536 + 1, 100_001];
  it.each(lengths)("matches the standard alphabet for %i bytes", (length) => {
    const bytes = Uint8Array.from({ length }, (_, index) => (index * 7919 + (index >> 8)) & 0xff);
    expect(base64_of(bytes)).toBe(Buffer.from(bytes).toString("base64"));
  });
  // Engines without Uint8Array.prototype.toBase64 take the sliced path.
  it.each(lengths)("matches the standard alphabet for %i bytes without the engine's toBase64", (length) => {
    const bytes = Uint8Array.from({ length }, (_, index) => (index * 7919 + (index >> 8)) & 0xff);
    Object.defineProperty(bytes, "toBase64", { value: undefined });
    expect(base64_of(bytes)).toBe(Buffer.from(bytes).toString("base64"));
  });
});
