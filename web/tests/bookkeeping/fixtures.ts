// A small vault for the bookkeeping tests: two vault accounts, wallets, a
// bank account and a credit card in the graph, projects and a server, plus
// entities the rules must pass over.
import type { AccountInput, Transaction } from "../../src/lib/money";
import type { BookEntity, BookSnapshot } from "../../src/lib/bookkeeping";

export interface Vault extends BookSnapshot {
  entities: BookEntity[];
  ledgerAccounts: AccountInput[];
  transactions: Transaction[];
}

export function entity(id: string, name: string, category: string, extra: Partial<BookEntity> = {}): BookEntity {
  return { id, name, category, status: "ACTIVE", privacy: "PRIVATE", fields: [], updatedAt: "2025-01-01T00:00:00Z", ...extra };
}

export function field(key: string, value: unknown, privacy = "PRIVATE") {
  return { key, value, privacy };
}

export function base_vault(): Vault {
  return {
    entities: [
      entity("e-alipay", "支付宝", "Account"),
      entity("e-savings", "招行储蓄卡", "Bank Account"),
      entity("e-card", "招行信用卡", "Payment Card"),
      entity("e-pp", "海外收款", "Website Account", { fields: [field("platform", "PayPal")] }),
      entity("e-hidden", "秘密钱包", "Generic", { privacy: "SECRET" }),
      entity("e-old", "旧钱包", "Generic", { status: "INACTIVE" }),
      entity("e-usd", "美元卡", "Bank Account", { fields: [field("currency", "USD")] }),
      entity("e-mail", "邮箱", "Email"),
      entity("p-blog", "博客", "Project"),
      entity("p-shop", "网店", "Project"),
      entity("s-vps", "VPS", "Server"),
    ],
    ledgerAccounts: [
      { id: "cash", name: "现金", kind: "ASSET", asset: "CNY", privacy: "PRIVATE" },
      { id: "food", name: "餐饮", kind: "EXPENSE", privacy: "PRIVATE" },
    ],
    transactions: [],
  };
}

export function ids_of(accounts: readonly { id: string }[]): string[] {
  return accounts.map((account) => account.id);
}
