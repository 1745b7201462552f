// A proposal's finance actions: booking them into the working copy of a
// vault (new accounts, transactions backed by the capture's raw text,
// reversals) and holding their amounts against the words the user wrote
// before the proposal is confirmed.
//
// apply_finance_actions changes only the snapshot it is given (the caller's
// working copy, dropped on a message); check_finance_amounts only reads.
// Any thread.
#pragma once

#include <vector>

#include "capture/capture_records.hpp"
#include "capture/proposal.hpp"
#include "ledger/action.hpp"
#include "platform/result.hpp"
#include "vault/snapshot.hpp"

namespace tarnu::vault {

inline constexpr size_t kMaxFinanceActions = 30;

// At most 30 actions, applied in order: "account.add" appends the account,
// "ledger.add" appends the transaction when its evidence is in the raw text
// (its source naming this capture), "ledger.reverse" appends the reversal
// of a transaction of the working snapshot (one added by an earlier action
// included). Then validate_ledger of the whole working snapshot, also when
// the list is empty; its message is the answer.
Result<void> apply_finance_actions(Snapshot& working, const std::vector<ledger::Action>& actions,
                                   const capture::Capture& capture);

// The amounts of a proposal against its capture, on the vault as it was
// before the proposal: no open uncertainty; typed text or reviewed numbers;
// every non-zero leg amount of a "ledger.add" written in the raw text and
// no hedge word there (unless the numbers were reviewed); no SECRET account
// booked and no SECRET transaction reversed (whether or not reviewed).
Result<void> check_finance_amounts(const Snapshot& before, const capture::Capture& capture,
                                   const capture::Proposal& proposal);

}  // namespace tarnu::vault
