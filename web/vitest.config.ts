// Unit test configuration: every `*.test.ts` under `tests/`, run in a
// simulated browser document so page code can touch `window` and `location`.
// The suite runs twice, under UTC and under a zone west of UTC, so a date
// that is read as UTC and shown in local time cannot pass unnoticed. The
// built page's checks (`tests/build`) do not depend on the zone and run once.
//
// A zone is the process's, not a worker thread's: the UTC run uses threads
// (cheaper to start than processes) in this process, set to UTC here, and
// the zone west of UTC gets child processes of its own. That second run
// shares one module graph per process across its files (isolate: false):
// the UTC run already shows every file passing on a fresh one, and the
// second pass then costs a fifth of what it did.
import { defineConfig } from "vitest/config";
import { svelte } from "@sveltejs/vite-plugin-svelte";

process.env.TZ = "UTC";

export default defineConfig({
  plugins: [svelte()],
  // Svelte's browser build, so component tests can mount screens.
  resolve: { conditions: ["browser"] },
  test: {
    environment: "happy-dom",
    // CI runs these beside the browser journeys and the fuzzers on as few as
    // two cores: a test that takes a second alone may wait for many there.
    testTimeout: 30_000,
    restoreMocks: true,
    unstubGlobals: true,
    projects: [
      { extends: true, test: { name: "utc", pool: "threads", include: ["tests/**/*.test.ts"], env: { TZ: "UTC" } } },
      {
        extends: true,
        test: {
          name: "new-york",
          pool: "forks",
          isolate: false,
          include: ["tests/**/*.test.ts"],
          exclude: ["tests/build/**"],
          env: { TZ: "America/New_York" },
        },
      },
    ],
  },
});
