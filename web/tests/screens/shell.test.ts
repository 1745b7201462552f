// The shell's error line: what it adds to a failure the user cannot mend
// where the failure's own text points.
import { flushSync } from "svelte";
import { describe, expect, it } from "vitest";
import { DEFAULT_AI_SETTINGS } from "../../src/lib/ai/index.ts";
import Shell from "../../src/screens/Shell.svelte";
import { show, test_root } from "./screen.ts";

const NOT_PREPARED = "默认模型尚未准备，请在设置中点击下载并准备 原文已保留在待确认区。";
const HINT = "在 Linux 上请先安装 ollama，或在设置中改用自带 API Key（OpenAI 兼容地址，https 或本机）。";

describe("the local model's missing runtime", () => {
  it.each([
    ["the local provider on Linux", "local", true, NOT_PREPARED, `${NOT_PREPARED} ${HINT}`, true],
    ["the local provider in the Windows window", "local", false, NOT_PREPARED, NOT_PREPARED, false],
    ["ollama on Linux", "ollama", true, NOT_PREPARED, NOT_PREPARED, false],
    ["another failure on Linux", "local", true, "模型请求失败 原文已保留在待确认区。", "模型请求失败 原文已保留在待确认区。", false],
  ] as const)("with %s", (_, kind, is_linux, error, line, linked) => {
    const root = test_root({ modes: { is_window: true, has_backend: true, is_windows: true, is_linux } });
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
