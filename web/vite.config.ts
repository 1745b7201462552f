// Build configuration of the page.
//
// The application embeds the built files by name, so every output path is
// fixed here instead of carrying a content hash: the entry script, its style
// sheet, the two lazily loaded graph chunks and the voice recorder worklet.
// `tests/build/output.test.ts` checks the built tree against the same list.
import { defineConfig } from "vite";
import { svelte } from "@sveltejs/vite-plugin-svelte";
import { chunk_file_name, asset_file_name, ENTRY_FILE } from "./build-names.ts";

export default defineConfig({
  plugins: [svelte()],
  // Absolute asset paths: the page is always served from the root of its origin.
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // The module preload polyfill stays on: it is bundled into the entry
    // script (not inlined into the page) and fetches preload links itself
    // where a browser lacks module preloading.
    // Small assets stay files rather than data: URLs the policy might refuse.
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    rollupOptions: {
      output: {
        entryFileNames: ENTRY_FILE,
        chunkFileNames: (chunk) => chunk_file_name(chunk.name),
        assetFileNames: (asset) => asset_file_name(asset.names[0] ?? ""),
      },
    },
  },
});
