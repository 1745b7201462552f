// Per-kind leg shapes of a transaction that is not a reversal. The caller has
// already checked that every leg's account exists, that there are at least
// two legs and that every amount reads, so this only judges roles and signs.
import { to_minor_units } from "./amount";
import type { Account, AccountKind, Leg, Transaction } from "./records";

const ACCOUNT_MISMATCH = "付款/收款账户与分类不匹配";
const DIRECTION_INVALID = "收支金额方向无效";
const TRADE_INVALID = "交易的持仓、资金和清算分录无效";
const TRADE_FEE_INVALID = "交易手续费分录无效";

const COUNTER_KINDS: Record<"SPEND" | "INCOME" | "TRANSFER" | "OPENING", readonly AccountKind[]> = {
  SPEND: ["EXPENSE"],
  INCOME: ["INCOME"],
  OPENING: ["EQUITY"],
  TRANSFER: ["ASSET", "LIABILITY"],
};

/** Both strictly positive or both strictly negative: zero has no sign. */
function same_sign(a: bigint, b: bigint): boolean {
  return (a > 0n && b > 0n) || (a < 0n && b < 0n);
}

export function page_check_transaction_shape(
  transaction: Transaction,
  accounts_by_id: ReadonlyMap<string, Account>,
): void {
  const { legs, kind } = transaction;
  const leg_at = (index: number): Leg => {
    const leg = legs[index];
    if (!leg) throw new Error(kind === "TRADE" ? TRADE_INVALID : ACCOUNT_MISMATCH);
    return leg;
  };
  const kind_of = (leg: Leg): AccountKind | undefined => accounts_by_id.get(leg.accountId)?.kind;
  const units = (leg: Leg): bigint => to_minor_units(leg.money);

  if (kind === "ADJUST") return;

  if (kind === "TRADE") {
    if (legs.length !== 4 && legs.length !== 6) throw new Error(TRADE_INVALID);
    const [holding, clearing, cash, cash_clearing] = [leg_at(0), leg_at(1), leg_at(2), leg_at(3)];
    const trade_ok =
      kind_of(holding) === "ASSET" &&
      kind_of(cash) === "ASSET" &&
      kind_of(clearing) === "EQUITY" &&
      clearing.accountId === cash_clearing.accountId &&
      holding.accountId !== cash.accountId &&
      holding.money.asset !== cash.money.asset &&
      same_sign(units(holding), units(cash_clearing)) &&
      units(cash) === -units(cash_clearing);
    if (!trade_ok) throw new Error(TRADE_INVALID);
    if (legs.length === 6) {
      const [fee_paid, fee_booked] = [leg_at(4), leg_at(5)];
      const fee_ok =
        fee_paid.accountId === cash.accountId &&
        kind_of(fee_booked) === "EXPENSE" &&
        fee_booked.money.asset === cash.money.asset &&
        units(fee_booked) > 0n &&
        units(fee_paid) === -units(fee_booked);
      if (!fee_ok) throw new Error(TRADE_FEE_INVALID);
    }
    return;
  }

  // SPEND, INCOME, TRANSFER and OPENING: only the first two legs have roles;
  // further legs (fees, tax reserve) are held by the balance rule alone.
  const [first, second] = [leg_at(0), leg_at(1)];
  const first_kind = kind_of(first);
  const second_kind = kind_of(second);
  const accounts_ok =
    (first_kind === "ASSET" || first_kind === "LIABILITY") &&
    second_kind !== undefined &&
    COUNTER_KINDS[kind].includes(second_kind) &&
    first.accountId !== second.accountId;
  if (!accounts_ok) throw new Error(ACCOUNT_MISMATCH);
  if (kind === "OPENING") return;
  const amount = units(first);
  const direction_ok = (kind === "INCOME" ? amount > 0n : amount < 0n) && units(second) === -amount;
  if (!direction_ok) throw new Error(DIRECTION_INVALID);
}
