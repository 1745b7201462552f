// Runs one page benchmark under node: bundles the TypeScript file with its
// imports (the page's sources and zod) into a temporary module, then imports
// it; a script that exports `main` has it called. Usage, from web/:
//   node --expose-gc --max-old-space-size=6000 bench/run.mjs bench/proposal.bench.ts
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { build } from "vite";

const [entry] = process.argv.slice(2);
if (!entry) {
  console.error("usage: node bench/run.mjs <bench file>");
  process.exit(2);
}
const web_dir = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const out_dir = mkdtempSync(join(tmpdir(), "tarnu-bench-"));
try {
  await build({
    configFile: false,
    root: web_dir,
    logLevel: "error",
    ssr: { noExternal: true },
    build: {
      ssr: resolve(entry),
      outDir: out_dir,
      emptyOutDir: false,
      minify: false,
      rollupOptions: { output: { entryFileNames: "bench.mjs" } },
    },
  });
  const bench = await import(pathToFileURL(join(out_dir, "bench.mjs")).href);
  if (typeof bench.main === "function") await bench.main();
} finally {
  rmSync(out_dir, { recursive: true, force: true });
}
