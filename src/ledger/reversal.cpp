/*
 * Copies the target, replaces what identifies the booking, then negates each leg through minor
 * units; the first leg that fails discards the copy.
 */
#include "ledger/reversal.hpp"

#include "domain/defaults.hpp"
#include "ledger/amounts.hpp"

namespace tarnu::ledger {

Result<Transaction> build_reversal(const Transaction& target, std::string id, std::string idempotency_key,
                                   std::string occurred_at) {
  if (target.reversal_of) return fail("不能冲正冲正记录");
  // Kind, precision, payee, refs and privacy carry over unchanged.
  Transaction reversal = target;
  reversal.id = std::move(id);
  reversal.idempotency_key = std::move(idempotency_key);
  reversal.occurred_at = std::move(occurred_at);
  // Taken from `target`, since the copy's own id is already replaced.
  reversal.reversal_of = target.id;
  reversal.created_at = domain::now_rfc3339();
  reversal.source = Source{};
  reversal.note = "冲正：" + target.note.value_or("");
  for (Leg& leg : reversal.legs) {
    // Text to integer and back, so the negated amount comes out in its asset's canonical form.
    Result<MinorUnits> units = parse_amount(leg.money);
    if (!units) return units.take_error();
    Result<Money> negated = format_minor_units(-*units, leg.money.asset);
    if (!negated) return negated.take_error();
    leg.money = std::move(*negated);
  }
  return reversal;
}

}  // namespace tarnu::ledger
