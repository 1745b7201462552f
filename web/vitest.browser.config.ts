// Browser journeys: every `*.test.ts` under `browser-tests/`, run in node
// against the built page in Debian's Chromium, two files at a time. A
// journey mostly waits on its browser and back end (one file uses about a
// third of two cores), so two at once fill CI's two cores; more browsers
// than that starved the page's unit tests, which may still be running
// beside the journeys.
import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    include: ["browser-tests/**/*.test.ts"],
    environment: "node",
    maxWorkers: 2,
    // Limits for a loaded two-core machine: the slowest journey takes about
    // a minute there.
    testTimeout: 120_000,
    hookTimeout: 120_000,
    // A loaded machine may take seconds to start the page; polls wait for it.
    expect: { poll: { timeout: 30_000 } },
  },
});
