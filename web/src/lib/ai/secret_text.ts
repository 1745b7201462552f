// Refuses texts that look like they hold a credential before they leave the
// page for a model: private-key blocks, vendor API keys, code-host tokens,
// bearer tokens, "password: …"-style assignments and full card numbers.
export const SECRET_TEXT_REFUSAL = "请移除密码、Token、私钥或完整卡号，仅使用密码库引用和卡号后四位。";

const SECRET_PATTERNS: readonly RegExp[] = [
  /-----BEGIN (?:[A-Z0-9]+ )*PRIVATE KEY-----/i,
  /\bsk-[A-Za-z0-9_-]{16,}/i,
  /\bgh[pousr]_[A-Za-z0-9]{20,}/i,
  /\bBearer\s+\S{16,}/i,
  /(?:password|passwd|api[_ -]?key|token|cvv|cvc|密码|私钥)\s*[:=：]\s*\S/i,
  /(?<![0-9A-Za-z_])[0-9]{13,19}(?![0-9A-Za-z_])/,
];

export function refuse_secret_text(text: string): void {
  if (SECRET_PATTERNS.some((pattern) => pattern.test(text))) throw new Error(SECRET_TEXT_REFUSAL);
}
