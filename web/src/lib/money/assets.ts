// The closed table of assets the ledger counts in, with each asset's number of
// decimals. The order is the order of every currency list in the page; the
// codes and decimals match the back end's table exactly, so both sides read
// and write the same amounts.

export type AssetKind = "FIAT" | "CRYPTO";

export interface AssetInfo {
  readonly code: string;
  readonly decimals: number;
  readonly kind: AssetKind;
}

export const ASSETS: readonly AssetInfo[] = Object.freeze([
  { code: "CNY", decimals: 2, kind: "FIAT" },
  { code: "USD", decimals: 2, kind: "FIAT" },
  { code: "HKD", decimals: 2, kind: "FIAT" },
  { code: "TWD", decimals: 2, kind: "FIAT" },
  { code: "EUR", decimals: 2, kind: "FIAT" },
  { code: "GBP", decimals: 2, kind: "FIAT" },
  { code: "SGD", decimals: 2, kind: "FIAT" },
  { code: "AUD", decimals: 2, kind: "FIAT" },
  { code: "CAD", decimals: 2, kind: "FIAT" },
  { code: "JPY", decimals: 0, kind: "FIAT" },
  { code: "KRW", decimals: 0, kind: "FIAT" },
  { code: "BTC", decimals: 8, kind: "CRYPTO" },
  { code: "ETH", decimals: 18, kind: "CRYPTO" },
  { code: "USDT", decimals: 6, kind: "CRYPTO" },
] as const satisfies readonly AssetInfo[]);

const decimals_by_code = new Map<string, number>(ASSETS.map((asset) => [asset.code, asset.decimals]));

/** Whether `code` is in the table; codes are compared case-sensitively. */
export function is_known_asset(code: string): boolean {
  return decimals_by_code.has(code);
}

/** The asset's number of decimals; an unknown code is refused. */
export function asset_decimals(code: string): number {
  const decimals = decimals_by_code.get(code);
  if (decimals === undefined) throw new Error(`未知币种：${code}`);
  return decimals;
}
