// The accounts a booking may use for one asset: the vault's own accounts,
// accounts derived from wallet, card and bank entities of the graph, and the
// default accounts and categories. Derived and default accounts are
// placeholders with well-known ids; they become real accounts only when a
// booking proposes them.
import type { Account, AccountInput, AccountKind } from "../money";
import { OTHER_EXPENSE, OTHER_INCOME } from "./categories";
import { is_secret } from "../records/records.ts";
import { visible_texts, type BookEntity, type BookSnapshot } from "./types";

export const UNASSIGNED_ACCOUNT_NAME = "未指定账户";
export const EXPENSE_CATEGORIES = ["餐饮", "出行", "购物", "居住", "账单", "医疗", "娱乐", "学习", OTHER_EXPENSE] as const;
export const INCOME_CATEGORIES = ["工资", "投资收益", OTHER_INCOME] as const;
export const OPENING_EQUITY_NAME = "期初与调整";

/** The default accounts for `asset`, in the order they are offered. */
export function default_accounts(asset: string): Account[] {
  return [
    { id: `unassigned:${asset}`, name: UNASSIGNED_ACCOUNT_NAME, kind: "ASSET", asset, privacy: "PRIVATE" },
    ...EXPENSE_CATEGORIES.map((name, index): Account => ({ id: `expense:${index}`, name, kind: "EXPENSE", privacy: "PRIVATE" })),
    ...INCOME_CATEGORIES.map((name, index): Account => ({ id: `income:${index}`, name, kind: "INCOME", privacy: "PRIVATE" })),
    { id: "opening-equity", name: OPENING_EQUITY_NAME, kind: "EQUITY", privacy: "PRIVATE" },
  ];
}

export function derived_account_id(entity_id: string, asset: string): string {
  return `asset-account:${entity_id}:${asset}`;
}

const WALLET_CATEGORIES = new Set(["Account", "Website Account", "Generic", "Wallet"]);
const CARD_CATEGORIES = new Set(["Payment Card", "Bank Account"]);
const WALLET_WORDS = ["支付宝", "微信", "alipay", "wechat", "weixin", "paypal", "钱包", "wallet"];
const PASSED_OVER_STATUSES = new Set(["ARCHIVED", "INACTIVE"]);
const CURRENCY_CODE = /^[A-Z]{3,4}$/;

/** A vault account as the form reads it: missing privacy is PRIVATE. */
export function stored_account(account: AccountInput): Account {
  return { ...account, privacy: account.privacy ?? "PRIVATE" } as Account;
}

export function is_usable(account: Account): boolean {
  return !is_secret(account) && account.archived !== true;
}

function is_wallet(entity: BookEntity): boolean {
  if (!WALLET_CATEGORIES.has(entity.category)) return false;
  const described = [entity.name, ...["platform", "provider", "service"].flatMap((key) => visible_texts(entity, key))]
    .join(" ")
    .toLowerCase();
  return WALLET_WORDS.some((word) => described.includes(word));
}

function is_liability_name(name: string): boolean {
  return name.includes("信用卡") || name.toLowerCase().includes("credit card");
}

/** A key for comparing accounts by kind, name and asset. */
function kind_name_asset(account: Account): string {
  return JSON.stringify([account.kind, account.name, account.asset ?? null]);
}

/** The candidate accounts for `asset`: vault accounts, then derived, then missing defaults. */
export function list_candidate_accounts(snapshot: BookSnapshot, asset = "CNY"): Account[] {
  const stored = (snapshot.ledgerAccounts ?? []).map(stored_account);
  const collected = stored.filter(is_usable);

  // Entities that the vault already books in this asset, by reference or by name.
  const booked_refs = new Set<string>();
  const booked_names = new Set<string>();
  for (const account of stored) {
    if ((account.kind === "ASSET" || account.kind === "LIABILITY") && account.asset === asset) {
      if (account.entityRef !== undefined) booked_refs.add(account.entityRef);
      booked_names.add(account.name);
    }
  }

  for (const entity of snapshot.entities ?? []) {
    if (is_secret(entity) || PASSED_OVER_STATUSES.has(entity.status ?? "")) continue;
    if (!CARD_CATEGORIES.has(entity.category) && !is_wallet(entity)) continue;
    if (visible_texts(entity, "currency").some((code) => CURRENCY_CODE.test(code) && code !== asset)) continue;
    if (booked_refs.has(entity.id) || booked_names.has(entity.name)) continue;
    const kind: AccountKind = is_liability_name(entity.name) ? "LIABILITY" : "ASSET";
    collected.push({
      id: derived_account_id(entity.id, asset),
      name: entity.name,
      kind,
      asset,
      entityRef: entity.id,
      privacy: "PRIVATE",
    });
  }

  const present = new Set(collected.map(kind_name_asset));
  for (const account of default_accounts(asset)) {
    if (!present.has(kind_name_asset(account))) collected.push(account);
  }
  return collected;
}
