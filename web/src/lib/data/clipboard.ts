// Reading the clipboard for a capture: through the application in the
// desktop window, else through the browser. The text is trimmed; blank text
// and text over 10,000 characters are refused.

export const CLIPBOARD_EMPTY = "剪贴板里没有文字";
export const CLIPBOARD_TOO_LONG = "剪贴板超过 10000 字，请选取需要的内容";
/** A browser that refuses the read (its own menu dismissed, no permission) answers in its own language; this says what to do. */
export const CLIPBOARD_REFUSED = "浏览器未允许读取剪贴板，请在输入框中按 Ctrl V 粘贴";
const MAX_CLIPBOARD_CHARS = 10_000;

export interface ClipboardEnv {
  is_window: boolean;
  is_android: boolean;
  invoke_command(command: string, args?: Record<string, unknown>): Promise<unknown>;
  read_browser_clipboard(): Promise<string>;
}

async function read_in_browser(env: ClipboardEnv): Promise<string> {
  try {
    return await env.read_browser_clipboard();
  } catch {
    throw new Error(CLIPBOARD_REFUSED);
  }
}

export async function read_clipboard_with(env: ClipboardEnv): Promise<string> {
  const raw = env.is_window && !env.is_android ? await env.invoke_command("read_capture_clipboard") : await read_in_browser(env);
  const text = typeof raw === "string" ? raw.trim() : "";
  if (text === "") throw new Error(CLIPBOARD_EMPTY);
  if (text.length > MAX_CLIPBOARD_CHARS) throw new Error(CLIPBOARD_TOO_LONG);
  return text;
}
