// Svelte compiler options shared by the build, the tests and svelte-check:
// component scripts are TypeScript, handled by Vite's preprocessor.
import { vitePreprocess } from "@sveltejs/vite-plugin-svelte";

export default {
  preprocess: vitePreprocess(),
};
