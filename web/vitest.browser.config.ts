// Browser journeys: every `*.test.ts` under `browser-tests/`, run in node
// against the built page in Debian's Chromium, one file at a time: several
// browsers at once starve the page's unit tests, which run beside the
// journeys at idle priority, and crowd two CI cores.
import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    include: ["browser-tests/**/*.test.ts"],
    environment: "node",
    fileParallelism: false,
    // Limits for a loaded two-core machine: the slowest journey takes about
    // a minute there.
    testTimeout: 120_000,
    hookTimeout: 120_000,
    // A loaded machine may take seconds to start the page; polls wait for it.
    expect: { poll: { timeout: 30_000 } },
  },
});
