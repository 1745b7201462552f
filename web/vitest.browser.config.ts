// Browser journeys: every `*.test.ts` under `browser-tests/`, run in node
// against the built page in Debian's Chromium, one file at a time so the
// two CI cores are not crowded by several browsers.
import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    include: ["browser-tests/**/*.test.ts"],
    environment: "node",
    fileParallelism: false,
    testTimeout: 30_000,
    hookTimeout: 60_000,
    // A loaded machine may take seconds to start the page; polls wait for it.
    expect: { poll: { timeout: 10_000 } },
  },
});
