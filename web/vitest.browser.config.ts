// Browser journeys: every `*.test.ts` under `browser-tests/`, run in node
// against the built page in Debian's Chromium. A journey spends most of its
// time waiting on the page, the browser and the back end (one file keeps
// about a third of two cores busy), so one file more than there are cores
// runs at once.
import { availableParallelism } from "node:os";
import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    include: ["browser-tests/**/*.test.ts"],
    environment: "node",
    fileParallelism: true,
    maxWorkers: availableParallelism() + 1,
    // Limits for a loaded two-core machine: the slowest journey takes about
    // a minute there.
    testTimeout: 120_000,
    hookTimeout: 120_000,
    // A loaded machine may take seconds to start the page; polls wait for it.
    expect: { poll: { timeout: 30_000 } },
  },
});
