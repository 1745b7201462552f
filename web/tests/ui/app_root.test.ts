// The root's life: the keyboard shortcuts by state and mode, the
// application's events, and what unmounting stops.
import { afterEach, describe, expect, it, vi } from "vitest";
import { DESKTOP_WINDOW, fake_root, LOCAL_WEB } from "./fakes.ts";

const key = (init: KeyboardEventInit) => new KeyboardEvent("keydown", { cancelable: true, ...init });

describe("keyboard shortcuts", () => {
  it.each([
    ["Ctrl+Shift+L locks an open vault", LOCAL_WEB, "ready", false, { ctrlKey: true, shiftKey: true, key: "L" }, ["lock_now"], true],
    ["Ctrl+Shift+L unlocks with the device when device unlock is on", DESKTOP_WINDOW, "unlock", true, { ctrlKey: true, shiftKey: true, key: "l" }, ["unlock_with_device"], true],
    ["Ctrl+Shift+L does nothing on the lock screen without device unlock", DESKTOP_WINDOW, "unlock", false, { ctrlKey: true, shiftKey: true, key: "l" }, [], true],
    ["a repeated Ctrl+Shift+L does nothing", LOCAL_WEB, "ready", false, { ctrlKey: true, shiftKey: true, key: "L", repeat: true }, [], false],
  ] as const)("%s", async (_, modes, state, device, init, expected, handled) => {
    const { root, names } = fake_root({ lock_now: async () => {}, unlock_with_device: () => new Promise(() => {}) }, modes);
    root.core.state = state;
    root.settings.device_unlock_on = device;
    const event = key(init);
    root.on_key(event);
    await Promise.resolve();
    expect(names()).toEqual(expected);
    expect(event.defaultPrevented).toBe(handled);
  });

  it.each([
    ["local web opens the quick capture on Ctrl+Shift+Space", LOCAL_WEB, { ctrlKey: true, shiftKey: true, code: "Space", key: " " }, true],
    ["the window leaves Ctrl+Shift+Space to its global shortcut", DESKTOP_WINDOW, { ctrlKey: true, shiftKey: true, code: "Space", key: " " }, false],
    ["Ctrl+K opens it in every mode", DESKTOP_WINDOW, { ctrlKey: true, key: "k" }, true],
    ["composing text opens nothing", LOCAL_WEB, { ctrlKey: true, shiftKey: true, code: "Space", key: " ", isComposing: true }, false],
  ] as const)("%s", (_, modes, init, opened) => {
    const { root } = fake_root({}, modes);
    root.core.state = "ready";
    root.on_key(key(init));
    expect(root.capture.quick_capture_open).toBe(opened);
  });

  it("Escape cancels a recording", () => {
    const { root } = fake_root({ cancel_voice_transcription: async () => {} });
    root.voice.recording = true;
    const event = key({ key: "Escape" });
    root.on_key(event);
    expect([root.voice.recording, event.defaultPrevented]).toEqual([false, true]);
  });
});

describe("the root's life", () => {
  afterEach(() => vi.useRealTimers());

  it("follows the application's events in the window and ends them when unmounted", async () => {
    const handlers = new Map<string, (payload: unknown) => void>();
    const ended: string[] = [];
    const { root } = fake_root(
      {
        listen_app_event: async (event, handler) => {
          handlers.set(event, handler);
          return async () => void ended.push(event);
        },
        has_web_access: async () => true,
        read_vault_status: async () => ({ exists: true, unlocked: false, entityCount: 0 }),
        read_clipboard_text: async () => "剪贴板",
      },
      DESKTOP_WINDOW,
    );
    root.mount();
    await vi.waitFor(() => expect(root.core.state).toBe("unlock"));
    // Model progress counts during a preparation (a stray event is the settings tests' case).
    root.settings.preparing = true;
    handlers.get("tarnu-model-progress")?.({ stage: "下载", completed: 1, total: 2 });
    handlers.get("tarnu-voice-progress")?.({ stage: "语音", completed: 3, total: 4 });
    expect(root.settings.model_progress?.completed).toBe(1);
    expect(root.voice.voice_progress.completed).toBe(3);
    root.core.state = "ready";
    handlers.get("tarnu-quick-capture")?.("clipboard");
    expect(root.capture.quick_capture_open).toBe(true);
    await vi.waitFor(() => expect(root.capture.capture_text).toBe("剪贴板"));
    root.unmount();
    await Promise.resolve();
    expect(ended.sort()).toEqual(["tarnu-model-progress", "tarnu-quick-capture", "tarnu-voice-progress"]);
  });

  it("stops polling once unmounted", async () => {
    vi.useFakeTimers();
    vi.spyOn(document, "hidden", "get").mockReturnValue(false);
    const { root, names } = fake_root({
      has_web_access: async () => true,
      read_vault_status: async () => ({ exists: true, unlocked: false, entityCount: 0 }),
    });
    root.mount();
    await vi.advanceTimersByTimeAsync(0);
    root.core.state = "ready";
    root.unmount();
    const before = names().length;
    await vi.advanceTimersByTimeAsync(60_000);
    expect(names()).toHaveLength(before);
  });
});
