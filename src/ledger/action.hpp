// Action: one finance action a proposal carries (open an account, book a
// transaction, reverse a booked one), and its one JSON form: an object whose
// "type" names the variant ("account.add", "ledger.add", "ledger.reverse")
// beside the variant's own keys, or an array of the tag and the values.
//
// Reading runs in two stages on every path: the tag is found first and the
// rest is buffered as content; then the chosen variant reads that content, so
// a nested account or transaction is always read by its buffered-content
// reader. On text, refusals of the second stage carry the position after the
// whole action. The writers put "type" first; in a value tree it sorts last.
// Pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "json/record.hpp"
#include "ledger/account.hpp"
#include "ledger/transaction.hpp"

namespace tarnu::ledger {

struct AccountAdd {
  Account account;
  friend bool operator==(const AccountAdd&, const AccountAdd&) = default;
};

struct LedgerAdd {
  Transaction transaction;
  std::string evidence;  // the passage of the capture the booking rests on
  friend bool operator==(const LedgerAdd&, const LedgerAdd&) = default;
};

struct LedgerReverse {
  std::string transaction_id;  // the booked transaction to reverse
  std::string id;              // id, key and time of the new reversal
  std::string idempotency_key;
  std::string occurred_at;
  friend bool operator==(const LedgerReverse&, const LedgerReverse&) = default;
};

// The variants stand in the order of their tags; the place selects the tag.
using Action = std::variant<AccountAdd, LedgerAdd, LedgerReverse>;

// The variants' bodies: every key required, none null, none left out. The
// type names make the array-form texts ("struct variant Action::LedgerAdd
// with 2 elements").
constexpr auto json_record_of(json::RecordTag<AccountAdd>) {
  using namespace json;
  return record<AccountAdd>("variant Action::AccountAdd", key<RecordOf<Account>>("account", &AccountAdd::account));
}

constexpr auto json_record_of(json::RecordTag<LedgerAdd>) {
  using namespace json;
  return record<LedgerAdd>("variant Action::LedgerAdd",
                           key<RecordOf<Transaction>>("transaction", &LedgerAdd::transaction),
                           key<Text>("evidence", &LedgerAdd::evidence));
}

constexpr auto json_record_of(json::RecordTag<LedgerReverse>) {
  using namespace json;
  return record<LedgerReverse>(
      "variant Action::LedgerReverse", key<Text>("transactionId", &LedgerReverse::transaction_id),
      key<Text>("id", &LedgerReverse::id), key<Text>("idempotencyKey", &LedgerReverse::idempotency_key),
      key<Text>("occurredAt", &LedgerReverse::occurred_at));
}

// The tag's variant place (0 to 2), or "unknown variant `{tag}`, expected
// one of `account.add`, `ledger.add`, `ledger.reverse`".
Result<size_t> identify_action_tag(std::string_view tag);

// Stage one over each tree input (defined with the readers).
Result<void> read_action_node(json::TakenValue node, Action& out);
Result<void> read_action_node(json::BorrowedValue node, Action& out);
Result<void> read_action_node(json::TakenContent node, Action& out);

// The action as a value kind of the record engine, for records that hold
// actions (a proposal's "financeActions" is ListOf<ActionKind>).
struct ActionKind {
  using type = Action;
  static Result<void> read(json::Reader& r, type& out);
  template <class Node>
  static Result<void> read_node(Node n, type& out) {
    return read_action_node(std::move(n), out);
  }
  static void write(json::CompactWriter& w, const type& v);
  static void write(json::PrettyWriter& w, const type& v);
  static json::Value to_value(const type& v);
  static void wipe(type& v);
};

}  // namespace tarnu::ledger

TARNU_JSON_EXTERN_RECORD(tarnu::ledger::AccountAdd);
TARNU_JSON_EXTERN_RECORD(tarnu::ledger::LedgerAdd);
TARNU_JSON_EXTERN_RECORD(tarnu::ledger::LedgerReverse);
