// The finance analytics of the ledger views, in one import.
export type { AnalyticsSnapshot, GraphEntity, GraphEvent, GraphField } from "./types";
export { allocation_for, rule_in_force, type AllocationResult, type AllocationShare } from "./allocation";
export { add_days, in_period, month_end, typed_month } from "./dates";
export { entity_fee, is_business_project } from "./entity_fields";
export { fixed_costs, type FixedCostRow, type FixedCosts } from "./fixed_costs";
export { compute_project_profit, type PeriodResult, type ProjectResult } from "./profit";
export { order_receivable, type Receivable } from "./receivable";
export { expected_charges, type ExpectedCharge } from "./expected_charges";
export { ledger_report, query_transactions, type LedgerQuery, type LedgerReport, type ReportGroup } from "./query";
export { build_trade, compute_positions, type LotMethod, type Lot, type Position, type TradeInput } from "./positions";
export { apply_stop_losses, risk_reward, stop_plan, type PlanRecord } from "./plans";
export {
  clear_exchange_rates,
  convert_money,
  cross_rate,
  fetch_exchange_rates,
  format_rate,
  rate_fraction,
  type ExchangeRates,
  type Fraction,
} from "./rates";
export { EXCHANGE_RATE_ORIGIN } from "./settings";
