// The reading paths and writers of each ledger record, bound for the
// helpers in record_paths.hpp.
#pragma once

#include <string>
#include <utility>

#include "json/writer.hpp"
#include "ledger/account.hpp"
#include "ledger/action.hpp"
#include "ledger/allocation.hpp"
#include "ledger/leg.hpp"
#include "ledger/money.hpp"
#include "ledger/refs.hpp"
#include "ledger/share.hpp"
#include "ledger/transaction.hpp"

namespace tarnu::ledger {

#define TARNU_LEDGER_PATHS(Name, Type, RB, RT, FV, FVR, FC, WC, WP, TV)                                      \
  struct Name {                                                                                          \
    using Record = Type;                                                                                 \
    static Result<Type> bytes(json::Reader& r) { return RB(r); }                                \
    static Result<Type> text(json::Reader& r) { return RT(r); }                                  \
    static Result<Type> value(json::Value&& v) { return FV(std::move(v)); }                     \
    static Result<Type> value_ref(const json::Value& v) { return FVR(v); }                   \
    static Result<Type> content(json::Content&& c) { return FC(std::move(c)); }               \
    static void write(const Type& x, std::string& out) {                                                \
      json::CompactWriter w(out);                                                                        \
      WC(w, x);                                                                               \
    }                                                                                                    \
    static void write_pretty(const Type& x, std::string& out) {                                         \
      json::PrettyWriter w(out);                                                                         \
      WP(w, x);                                                                                \
    }                                                                                                    \
    static json::Value to_value(const Type& x) { return TV(x); }                                  \
  }

// Test-only binding table; each line names the real operations of one type.
TARNU_LEDGER_PATHS(MoneyPaths, Money, read_money_json, read_money_json_text, money_from_value,
                   money_from_value_ref, money_from_content, write_money_json, write_money_json_pretty,
                   money_to_value);
TARNU_LEDGER_PATHS(LegPaths, Leg, read_leg_json, read_leg_json_text, leg_from_value, leg_from_value_ref,
                   leg_from_content, write_leg_json, write_leg_json_pretty, leg_to_value);
TARNU_LEDGER_PATHS(AccountPaths, Account, read_account_json, read_account_json_text, account_from_value,
                   account_from_value_ref, account_from_content, write_account_json,
                   write_account_json_pretty, account_to_value);
TARNU_LEDGER_PATHS(RefsPaths, Refs, read_refs_json, read_refs_json_text, refs_from_value,
                   refs_from_value_ref, refs_from_content, write_refs_json, write_refs_json_pretty,
                   refs_to_value);
TARNU_LEDGER_PATHS(SourcePaths, Source, read_transaction_source_json, read_transaction_source_json_text,
                   transaction_source_from_value, transaction_source_from_value_ref,
                   transaction_source_from_content, write_transaction_source_json,
                   write_transaction_source_json_pretty, transaction_source_to_value);
TARNU_LEDGER_PATHS(TransactionPaths, Transaction, read_transaction_json, read_transaction_json_text,
                   transaction_from_value, transaction_from_value_ref, transaction_from_content,
                   write_transaction_json, write_transaction_json_pretty, transaction_to_value);
TARNU_LEDGER_PATHS(SharePaths, Share, read_share_json, read_share_json_text, share_from_value,
                   share_from_value_ref, share_from_content, write_share_json, write_share_json_pretty,
                   share_to_value);
TARNU_LEDGER_PATHS(AllocationPaths, Allocation, read_allocation_json, read_allocation_json_text,
                   allocation_from_value, allocation_from_value_ref, allocation_from_content,
                   write_allocation_json, write_allocation_json_pretty, allocation_to_value);
TARNU_LEDGER_PATHS(ActionPaths, Action, read_action_json, read_action_json_text, action_from_value,
                   action_from_value_ref, action_from_content, write_action_json, write_action_json_pretty,
                   action_to_value);

#undef TARNU_LEDGER_PATHS

}  // namespace tarnu::ledger
