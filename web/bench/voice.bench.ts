// Growth of a recording's way to the application with its length: the level
// normalisation, the WAV encoding and the Base64 text, each for 1 s and for
// 60 s of 16 kHz audio. Rounds of the two sizes are interleaved and their
// medians compared; a linear step grows about 60× (at most 90× expected).
// The numbers are printed, never asserted. The Base64 text is made by the
// engine's toBase64 where it has one (Debian's Chromium, so the page) and
// by btoa slice by slice where not (Node before 25): each figure names the
// path it took, and where Node has no toBase64 the page's path is timed in
// Debian's Chromium as well (TARNU_CHROMIUM names another), on the same
// WAV bytes in the same interleaved rounds. Usage, from web/:
//   node --expose-gc bench/run.mjs bench/voice.bench.ts
import { createRequire } from "node:module";
import { base64_of, encode_wav, normalise_recording } from "../src/lib/voice/wav.ts";
import { measure, median, type Size } from "./timing.ts";

const ROUNDS = 9;

function tone(seconds: number): Float32Array {
  return Float32Array.from({ length: seconds * 16_000 }, (_, index) => 0.2 * Math.sin((2 * Math.PI * 440 * index) / 16_000) + 0.01);
}

function print(name: string, sizes: readonly Size<unknown>[], medians: readonly number[]): void {
  sizes.forEach((size, index) => console.log(`${name} ${size.label}: ${(medians[index] ?? 0).toFixed(2)} ms (median)`));
  const ratio = (medians[1] ?? 0) / (medians[0] || 1);
  console.log(`${name} growth 1 s → 60 s: ${ratio.toFixed(1)}× (linear is 60×, at most 90× expected)`);
}

/**
 * Median milliseconds of toBase64 per size in a Chromium page, after one warm-up run of each. The page's clock is
 * coarse (0.1 ms), so each sample times as many calls as make four of the largest size's bytes, divided out.
 */
async function chromium_base64(sizes: readonly Size<Uint8Array>[]): Promise<number[]> {
  // Loaded at run time from web/ (the bundle runs from a temporary directory).
  const { chromium } = createRequire(`${process.cwd()}/`)("playwright-core") as typeof import("playwright-core");
  const browser = await chromium.launch({
    executablePath: process.env.TARNU_CHROMIUM ?? "/usr/bin/chromium",
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking", "--no-first-run"],
  });
  try {
    const page = await browser.newPage();
    const samples = await page.evaluate(
      ({ inputs, rounds }) => {
        const all = inputs.map((bytes) => Uint8Array.from(bytes) as Uint8Array & { toBase64: () => string });
        const largest = Math.max(...all.map((bytes) => bytes.length));
        const calls = all.map((bytes) => Math.ceil((4 * largest) / bytes.length));
        const times = all.map(() => [] as number[]);
        for (const bytes of all) bytes.toBase64();
        for (let round = 0; round < rounds; round += 1) {
          all.forEach((bytes, index) => {
            const count = calls[index] ?? 1;
            const start = performance.now();
            for (let call = 0; call < count; call += 1) bytes.toBase64();
            times[index]?.push((performance.now() - start) / count);
          });
        }
        return times;
      },
      { inputs: sizes.map((size) => Array.from(size.input)), rounds: ROUNDS },
    );
    return samples.map(median);
  } finally {
    await browser.close();
  }
}

export async function main(): Promise<void> {
  const samples: Size<Float32Array>[] = [
    { label: "1 s", input: tone(1) },
    { label: "60 s", input: tone(60) },
  ];
  // Normalising works in place, so each run takes a fresh copy; the copy is timed alike for both sizes.
  print("normalise_recording", samples, measure(samples, (input) => normalise_recording(input.slice()), ROUNDS));
  print("encode_wav", samples, measure(samples, (input) => encode_wav(input), ROUNDS));
  const wavs: Size<Uint8Array>[] = samples.map((size) => ({ label: size.label, input: encode_wav(size.input) }));
  const native = typeof (Uint8Array.prototype as { toBase64?: unknown }).toBase64 === "function";
  const path = native ? "toBase64, the page's path" : "btoa fallback: Node has no toBase64";
  print(`base64_of (${path})`, wavs, measure(wavs, (input) => base64_of(input), ROUNDS));
  if (!native) print("base64_of (toBase64 in Chromium, the page's path)", wavs, await chromium_base64(wavs));
}
