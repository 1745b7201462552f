// Runs one of the page's benchmark scripts through Vite's module runner, so
// the page's TypeScript sources load as the build reads them:
//   node --expose-gc --max-old-space-size=6000 bench/run.mjs bench/proposal.bench.ts
import { resolve } from "node:path";
import { runnerImport } from "vite";

const script = process.argv[2];
if (!script) {
  console.error("usage: node bench/run.mjs <script.ts>");
  process.exit(2);
}
const { module } = await runnerImport(resolve(script), { configFile: false, logLevel: "error" });
await module.main();
