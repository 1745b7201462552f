// Browser journeys: every `*.test.ts` under `browser-tests/`, run in node
// against the built page in Debian's Chromium. A journey waits on its
// browser and back end much of the time, so two files run at once where
// there are more than two cores; on two, the journeys, the fuzzers and the
// page's unit tests beside them already keep both busy, and files run one
// at a time.
import { availableParallelism } from "node:os";
import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    include: ["browser-tests/**/*.test.ts"],
    environment: "node",
    maxWorkers: availableParallelism() > 2 ? 2 : 1,
    // Limits for a loaded two-core machine: the slowest journey takes about
    // a minute there.
    testTimeout: 120_000,
    hookTimeout: 120_000,
    // A loaded machine may take seconds to start the page; polls wait for it.
    expect: { poll: { timeout: 30_000 } },
  },
});
