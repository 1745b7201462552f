// Ports for the page's feature classes in tests: the browser preview's data
// layer on its own in-memory store (the sample vault unless given another),
// with any operation replaced, and the mode flags of the preview unless told.
import { vi } from "vitest";
import { create_data_layer, type DataLayer } from "../../src/lib/data/index.ts";
import { PreviewStore } from "../../src/lib/preview/preview_store.ts";
import type { AiClient } from "../../src/lib/ai/index.ts";
import type { PageModes } from "../../src/lib/transport/modes.ts";
import type { PagePorts } from "../../src/lib/ui/vault_port.ts";

export const PREVIEW_MODES: PageModes = {
  is_window: false,
  is_local_web: false,
  is_selfhost: false,
  has_backend: false,
  is_windows: false,
  is_android: false,
  is_linux: false,
};

export const WINDOW_MODES: PageModes = { ...PREVIEW_MODES, is_window: true, has_backend: true, is_windows: true };

export interface TestPortOptions {
  modes?: Partial<PageModes>;
  data?: Partial<DataLayer>;
  store?: PreviewStore;
  ai?: Partial<AiClient>;
}

export function test_ports(options: TestPortOptions = {}): PagePorts {
  const modes = { ...PREVIEW_MODES, ...options.modes };
  const preview = create_data_layer({
    has_backend: false,
    is_window: false,
    is_windows: false,
    is_android: false,
    invoke_command: () => Promise.reject(new Error("no back end in this test")),
    read_browser_clipboard: () => Promise.resolve(""),
    store: options.store ?? new PreviewStore(),
    download_file: () => {},
    has_web_access: () => Promise.resolve(true),
    store_access_token: () => {},
    listen_app_event: () => Promise.resolve(() => Promise.resolve()),
  });
  const client: AiClient = {
    healthCheck: vi.fn(async () => true),
    parseCapture: vi.fn(async () => {
      throw new Error("no model in this test");
    }),
    parseQuery: vi.fn(async () => ({ search: "", region: "" })),
    ...options.ai,
  } as AiClient;
  return { data: { ...preview, ...options.data }, modes, ai_client: () => client };
}
