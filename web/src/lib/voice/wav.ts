// A recording's way from microphone samples to the WAV the application
// transcribes: the frame count at 16 kHz, the level normalisation, the
// 16-bit mono WAV and its Base64 text.

export const WAV_RATE = 16_000;
export const MIN_WAV_SAMPLES = 5_600;
export const MAX_WAV_SAMPLES = 960_000;
const HEADER_BYTES = 44;
// A multiple of 3, so that each slice encodes to whole Base64 quartets and the texts join without padding between them.
const BASE64_SLICE = 3 * 8_192;

/**
 * The number of 16 kHz frames a recording of `samples` at `rate` resamples
 * to, counted in integers (a float duration loses a frame: 4,004 samples at
 * 8 kHz would give 8,007), and capped at 60 seconds.
 */
export function resampled_frames(samples: number, rate: number): number {
  const scaled = samples * WAV_RATE;
  return Math.min((scaled - (scaled % rate)) / rate, MAX_WAV_SAMPLES);
}

/** The root mean square of the samples; 0 for none. */
export function rms(samples: Float32Array): number {
  if (samples.length === 0) return 0;
  let sum = 0;
  for (const sample of samples) sum += sample * sample;
  return Math.sqrt(sum / samples.length);
}

/**
 * Removes the DC offset and scales the recording to an RMS of 0.08, by at
 * most 24 times and never past a peak of 0.95. Works in place.
 */
export function normalise_recording(samples: Float32Array): Float32Array {
  let sum = 0;
  for (const sample of samples) sum += sample;
  const mean = samples.length > 0 ? sum / samples.length : 0;
  let peak = 0;
  samples.forEach((sample, index) => {
    samples[index] = sample - mean;
    peak = Math.max(peak, Math.abs(sample - mean));
  });
  const level = rms(samples);
  if (!Number.isFinite(level) || level < 0.0001) throw new Error("麦克风没有收到声音，请检查所选输入设备");
  const gain = Math.min(24, 0.08 / level, 0.95 / peak);
  samples.forEach((sample, index) => {
    samples[index] = sample * gain;
  });
  return samples;
}

/** One sample as a signed 16-bit value: not finite 0, clamped, halves rounded upwards. */
export function pcm16(sample: number): number {
  if (!Number.isFinite(sample)) return 0;
  const clamped = Math.max(-1, Math.min(1, sample));
  return Math.floor(clamped * (clamped < 0 ? 32_768 : 32_767) + 0.5);
}

/** The 16 kHz mono 16-bit WAV file of the samples, with the canonical 44-byte header. */
export function encode_wav(samples: Float32Array): Uint8Array<ArrayBuffer> {
  if (samples.length < MIN_WAV_SAMPLES || samples.length > MAX_WAV_SAMPLES) throw new Error("录音需在 0.35–60 秒之间");
  const data_bytes = samples.length * 2;
  const bytes = new Uint8Array(HEADER_BYTES + data_bytes);
  const view = new DataView(bytes.buffer);
  const text = (offset: number, value: string) => {
    for (let index = 0; index < value.length; index += 1) bytes[offset + index] = value.charCodeAt(index);
  };
  text(0, "RIFF");
  view.setUint32(4, bytes.length - 8, true);
  text(8, "WAVEfmt ");
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true);
  view.setUint16(22, 1, true);
  view.setUint32(24, WAV_RATE, true);
  view.setUint32(28, WAV_RATE * 2, true);
  view.setUint16(32, 2, true);
  view.setUint16(34, 16, true);
  text(36, "data");
  view.setUint32(40, data_bytes, true);
  samples.forEach((sample, index) => view.setInt16(HEADER_BYTES + index * 2, pcm16(sample), true));
  return bytes;
}

/**
 * Standard Base64 of the bytes, by the engine's own encoder: `toBase64` where the engine has it, else `btoa` slice by
 * slice. A 60 s recording is 1.9 MB: one binary string built by appending and spreading takes over a second.
 */
export function base64_of(bytes: Uint8Array): string {
  const native = (bytes as Uint8Array & { toBase64?: () => string }).toBase64;
  if (typeof native === "function") return native.call(bytes);
  const parts: string[] = [];
  for (let start = 0; start < bytes.length; start += BASE64_SLICE) {
    const slice = bytes.subarray(start, start + BASE64_SLICE);
    parts.push(btoa(String.fromCharCode.apply(null, slice as unknown as number[])));
  }
  return parts.join("");
}
