// The shell's error line: what it adds to a failure the user cannot mend
// where the failure's own text points.
import { flushSync } from "svelte";
import { describe, expect, it } from "vitest";
import { DEFAULT_AI_SETTINGS } from "../../src/lib/ai/index.ts";
import Shell from "../../src/screens/Shell.svelte";
import { show, test_root } from "./screen.ts";

const KEPT = " 原文已保留在待确认区。";
const NOT_PREPARED = `默认模型尚未准备，请在设置中点击下载并准备。${KEPT}`;
const NOT_PREPARED_HERE = `默认模型尚未准备。在 Linux 上请先安装 ollama，或在设置中改用自带 API Key（OpenAI 兼容地址，https 或本机）。${KEPT}`;
const CANNOT_CONNECT = `无法连接模型；请在设置中准备模型或检查连接。${KEPT}`;
const LINUX_WINDOW = { is_window: true, has_backend: true, is_windows: true, is_linux: true };
const WINDOWS_WINDOW = { ...LINUX_WINDOW, is_linux: false };
const LOCAL_WEB = { is_local_web: true, has_backend: true };

describe("the model's failure on the error line", () => {
  it.each([
    ["the local provider on Linux", "local", LINUX_WINDOW, NOT_PREPARED, NOT_PREPARED_HERE, true],
    ["the local provider in the Windows window", "local", WINDOWS_WINDOW, NOT_PREPARED, NOT_PREPARED, false],
    ["ollama on Linux", "ollama", LINUX_WINDOW, NOT_PREPARED, NOT_PREPARED, false],
    ["another failure on Linux", "local", LINUX_WINDOW, `模型请求失败。${KEPT}`, `模型请求失败。${KEPT}`, false],
    ["no model at the address in the browser", "ollama", LOCAL_WEB, CANNOT_CONNECT, CANNOT_CONNECT, true],
    ["no model at the address in the Linux window", "ollama", LINUX_WINDOW, CANNOT_CONNECT, CANNOT_CONNECT, false],
  ] as const)("with %s", (_, kind, modes, error, line, linked) => {
    const root = test_root({ modes });
    root.core.state = "ready";
    root.core.ai_settings = { ...DEFAULT_AI_SETTINGS, kind };
    root.core.error = error;
    const page = show(root, Shell);
    const alert = page.querySelector(".main-area .error-line span")!;
    const link = [...alert.querySelectorAll("button")].find((button) => button.textContent === "打开 AI 设置");
    expect((alert.textContent ?? "").replace("打开 AI 设置", "")).toBe(line);
    expect(link !== undefined).toBe(linked);
    if (!link) return;
    link.click();
    flushSync();
    expect(root.navigation.current_page).toBe("settings");
    expect(page.querySelector("#ai-settings h2")?.textContent).toBe("模型");
  });
});

describe("the sidebar's model", () => {
  it.each([
    ["Ollama in the browser", "ollama", LOCAL_WEB, "Ollama"],
    ["Ollama in the window", "ollama", LINUX_WINDOW, "Ollama"],
    ["the local model in the window", "local", LINUX_WINDOW, "本地模型"],
    ["an own API key in the browser", "openai-compatible", LOCAL_WEB, "自带 API"],
    ["an own API key in the window", "openai-compatible", LINUX_WINDOW, "自带 API"],
    ["the cloud in the browser", "cloud", LOCAL_WEB, "官网云服务"],
    ["the cloud in the window", "cloud", LINUX_WINDOW, "官网云服务"],
  ] as const)("names %s by one rule in the window and the browser", (_, kind, modes, line) => {
    const root = test_root({ modes });
    root.core.state = "ready";
    root.core.ai_settings = { ...DEFAULT_AI_SETTINGS, kind };
    const page = show(root, Shell);
    expect(page.querySelector(".provider-line")?.textContent).toBe(line);
  });
});
