// Mode flags from what the page sees at load.
import { describe, expect, it } from "vitest";
import { detect_page_modes } from "../../src/lib/transport/modes.ts";

const WINDOWS_UA = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36";
const LINUX_UA = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15";
const ANDROID_UA = "Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36";
const MAC_UA = "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15";

function root_with(...attributes: string[]) {
  return { hasAttribute: (name: string) => attributes.includes(name) };
}

describe("detect_page_modes", () => {
  it.each([
    { name: "Windows window", bridge: true, ua: WINDOWS_UA, is_windows: true, is_android: false, is_linux: false },
    { name: "Linux window", bridge: true, ua: LINUX_UA, is_windows: true, is_android: false, is_linux: true },
    { name: "Android window", bridge: true, ua: ANDROID_UA, is_windows: false, is_android: true, is_linux: false },
    { name: "macOS window", bridge: true, ua: MAC_UA, is_windows: false, is_android: false, is_linux: false },
    { name: "lower-case user agent", bridge: true, ua: "windows", is_windows: true, is_android: false, is_linux: false },
    { name: "Windows browser", bridge: false, ua: WINDOWS_UA, is_windows: false, is_android: false, is_linux: false },
    { name: "Android browser", bridge: false, ua: ANDROID_UA, is_windows: false, is_android: false, is_linux: false },
    { name: "Linux browser", bridge: false, ua: LINUX_UA, is_windows: false, is_android: false, is_linux: true },
  ])("$name", ({ bridge, ua, is_windows, is_android, is_linux }) => {
    const modes = detect_page_modes({ has_bridge: bridge, root: root_with(), user_agent: ua });
    expect(modes).toMatchObject({ is_window: bridge, is_windows, is_android, is_linux });
  });

  it.each([
    { name: "browser preview", bridge: false, attrs: [], local: false, selfhost: false, backend: false },
    { name: "local web", bridge: false, attrs: ["data-varnello-host"], local: true, selfhost: false, backend: true },
    { name: "self-hosted edition", bridge: false, attrs: ["data-varnello-host", "data-varnello-selfhost"], local: true, selfhost: true, backend: true },
    { name: "self-hosted mark alone", bridge: false, attrs: ["data-varnello-selfhost"], local: false, selfhost: true, backend: false },
    { name: "window", bridge: true, attrs: [], local: false, selfhost: false, backend: true },
  ])("$name", ({ bridge, attrs, local, selfhost, backend }) => {
    const modes = detect_page_modes({ has_bridge: bridge, root: root_with(...attrs), user_agent: LINUX_UA });
    expect(modes).toMatchObject({ is_local_web: local, is_selfhost: selfhost, has_backend: backend });
  });
});
