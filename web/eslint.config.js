// The page's linter: ESLint's recommended rules, typescript-eslint's and the
// Svelte plugin's, over the sources, the unit tests, the browser journeys,
// the benchmarks and the build files. Built output is not linted.
import js from "@eslint/js";
import { defineConfig } from "eslint/config";
import svelte from "eslint-plugin-svelte";
import globals from "globals";
import ts from "typescript-eslint";
import svelte_config from "./svelte.config.js";

// The transport's calls to the application, imported from any of its modules.
const THROUGH_DATA_LAYER = {
  regex: "(^|/)transport(/[a-z_]+)?(\\.ts)?$",
  importNames: ["invoke_command", "invoke_command_unless", "listen_app_event"],
  message: "Call the application through the data layer.",
};

export default defineConfig(
  { ignores: ["dist/", "bench/dist/", "test-results/", "node_modules/"] },
  js.configs.recommended,
  ts.configs.recommended,
  svelte.configs.recommended,
  {
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
    rules: {
      // A leading underscore marks a value left unused on purpose (a key
      // taken out of a copy, a parameter a signature requires).
      "@typescript-eslint/no-unused-vars": [
        "error",
        { argsIgnorePattern: "^_", varsIgnorePattern: "^_", caughtErrorsIgnorePattern: "^_", ignoreRestSiblings: true },
      ],
    },
  },
  {
    // Only the data layer calls the application: no other module of the page
    // imports the transport's command calls or its event listener.
    files: ["src/**"],
    ignores: ["src/lib/data/**", "src/lib/transport/**"],
    rules: { "no-restricted-imports": ["error", { patterns: [THROUGH_DATA_LAYER] }] },
  },
  {
    // The screens take features from the context, never the whole root.
    // (This block's options replace the one above, so it names the data
    // layer's rule again.)
    files: ["src/screens/**", "src/lib/ui/**"],
    rules: {
      "no-restricted-imports": [
        "error",
        {
          paths: [{ name: "../lib/ui/app_root.svelte.ts", message: "Take the features the screen uses from the context (lib/ui/context.ts)." }],
          patterns: [THROUGH_DATA_LAYER],
        },
      ],
    },
  },
  {
    files: ["**/*.svelte", "**/*.svelte.ts"],
    languageOptions: {
      parserOptions: { parser: ts.parser, extraFileExtensions: [".svelte"], svelteConfig: svelte_config },
    },
  },
);
