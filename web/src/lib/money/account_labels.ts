// How accounts are named where several are listed or named together: the
// ledger makes a fresh account when the one it resolves is archived, and one
// per currency, so names repeat ("未指定账户" in CNY, in USD, archived).
// A name that more than one of the accounts bears is followed by the
// account's currency, and an archived account, where archived ones are
// listed, by "（已归档）".

export interface NamedAccount {
  readonly id: string;
  readonly name: string;
  readonly asset?: string | null | undefined;
  readonly archived?: boolean | null | undefined;
}

export interface LabelOptions {
  /** Whether an archived account says so (lists that hold archived accounts beside live ones). */
  readonly mark_archived?: boolean;
}

/** Each account's label by its id: its name, told apart from the others of `accounts` that bear the same name. */
export function account_labels(accounts: readonly NamedAccount[], options: LabelOptions = {}): Map<string, string> {
  // An id listed twice is one account, named by its first listing.
  const first = new Map<string, NamedAccount>();
  for (const account of accounts) if (!first.has(account.id)) first.set(account.id, account);
  const bearers = new Map<string, number>();
  for (const account of first.values()) bearers.set(account.name, (bearers.get(account.name) ?? 0) + 1);
  const labels = new Map<string, string>();
  for (const account of first.values()) {
    let label = account.name;
    if ((bearers.get(account.name) ?? 0) > 1 && account.asset) label += `（${account.asset}）`;
    if (options.mark_archived && account.archived) label += "（已归档）";
    labels.set(account.id, label);
  }
  return labels;
}
