// Growth of a recording's way to the application with its length: the level
// normalisation, the WAV encoding and the Base64 text, each for 1 s and for
// 60 s of 16 kHz audio. Rounds of the two sizes are interleaved and their
// medians compared; a linear step grows about 60× (at most 90× expected).
// The numbers are printed, never asserted. The Base64 text is made by the
// engine's toBase64 where it has one (Debian's Chromium, so the page) and
// by btoa slice by slice where not (Node before 25): the figure names the
// path this engine took. Usage, from web/:
//   node --expose-gc bench/run.mjs bench/voice.bench.ts
import { base64_of, encode_wav, normalise_recording } from "../src/lib/voice/wav.ts";
import { measure, type Size } from "./timing.ts";

const ROUNDS = 9;

function tone(seconds: number): Float32Array {
  return Float32Array.from({ length: seconds * 16_000 }, (_, index) => 0.2 * Math.sin((2 * Math.PI * 440 * index) / 16_000) + 0.01);
}

function print(name: string, sizes: readonly Size<unknown>[], medians: readonly number[]): void {
  sizes.forEach((size, index) => console.log(`${name} ${size.label}: ${(medians[index] ?? 0).toFixed(2)} ms (median)`));
  const ratio = (medians[1] ?? 0) / (medians[0] || 1);
  console.log(`${name} growth 1 s → 60 s: ${ratio.toFixed(1)}× (linear is 60×, at most 90× expected)`);
}

export function main(): void {
  const samples: Size<Float32Array>[] = [
    { label: "1 s", input: tone(1) },
    { label: "60 s", input: tone(60) },
  ];
  // Normalising works in place, so each run takes a fresh copy; the copy is timed alike for both sizes.
  print("normalise_recording", samples, measure(samples, (input) => normalise_recording(input.slice()), ROUNDS));
  print("encode_wav", samples, measure(samples, (input) => encode_wav(input), ROUNDS));
  const wavs: Size<Uint8Array>[] = samples.map((size) => ({ label: size.label, input: encode_wav(size.input) }));
  const native = typeof (Uint8Array.prototype as { toBase64?: unknown }).toBase64 === "function";
  const path = native ? "toBase64, the page's path in Chromium" : "btoa fallback: this engine has no toBase64, Chromium's page takes it";
  print(`base64_of (${path})`, wavs, measure(wavs, (input) => base64_of(input), ROUNDS));
}
