// Unit test configuration: every `*.test.ts` under `tests/`, run in a
// simulated browser document so page code can touch `window` and `location`.
// The suite runs twice, under UTC and under a zone west of UTC, so a date
// that is read as UTC and shown in local time cannot pass unnoticed. The
// built page's checks (`tests/build`) do not depend on the zone and run once.
import { defineConfig } from "vitest/config";
import { svelte } from "@sveltejs/vite-plugin-svelte";

export default defineConfig({
  plugins: [svelte()],
  // Svelte's browser build, so component tests can mount screens.
  resolve: { conditions: ["browser"] },
  test: {
    environment: "happy-dom",
    restoreMocks: true,
    unstubGlobals: true,
    projects: [
      { extends: true, test: { name: "utc", include: ["tests/**/*.test.ts"], env: { TZ: "UTC" } } },
      {
        extends: true,
        test: { name: "new-york", include: ["tests/**/*.test.ts"], exclude: ["tests/build/**"], env: { TZ: "America/New_York" } },
      },
    ],
  },
});
