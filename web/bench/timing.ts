// Timing helpers of the page benchmarks: each size is run in interleaved
// rounds (so drift of the machine touches every size alike) and its median
// is kept; the growth between two sizes is the ratio of their medians. Run
// node with --expose-gc so that each timed run starts on a collected heap.

export function median(values: readonly number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 === 1 ? (sorted[middle] ?? 0) : ((sorted[middle - 1] ?? 0) + (sorted[middle] ?? 0)) / 2;
}

export interface Size<T> {
  label: string;
  input: T;
}

/** Collects garbage before a timed run when node was started with --expose-gc. */
const collect = (globalThis as { gc?: () => void }).gc ?? (() => undefined);

/**
 * Median milliseconds of `run` per size, after one warm-up run of each. With `fresh`, each run (the warm-up too) takes
 * what `fresh` makes of the size's input, made before the run's clock starts: a run that must not meet what an earlier
 * one left cached for the same objects.
 */
export function measure<T>(sizes: readonly Size<T>[], run: (input: T) => void, rounds: number, fresh?: (input: T) => T): number[] {
  const samples = sizes.map(() => [] as number[]);
  const input_of = (size: Size<T>) => (fresh ? fresh(size.input) : size.input);
  for (const size of sizes) run(input_of(size));
  for (let round = 0; round < rounds; round += 1) {
    sizes.forEach((size, index) => {
      const input = input_of(size);
      collect();
      const start = performance.now();
      run(input);
      samples[index]?.push(performance.now() - start);
    });
  }
  return samples.map(median);
}

/** Prints each size's median and the growth from the first size to the last. */
export function report(name: string, sizes: readonly Size<unknown>[], medians: readonly number[], limit: number): void {
  sizes.forEach((size, index) => console.log(`${name} ${size.label}: ${(medians[index] ?? 0).toFixed(1)} ms (median)`));
  const ratio = (medians[medians.length - 1] ?? 0) / (medians[0] ?? 1);
  console.log(`${name} growth ${sizes[0]?.label} → ${sizes[sizes.length - 1]?.label}: ${ratio.toFixed(2)}× (linear is 4×, at most ${limit}× expected)`);
}
