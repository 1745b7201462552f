// A small valid ledger for the validation tests: every account kind, every
// transaction kind (a reversal and two trades included), two allocation
// rules, one finance record of each type and one opaque record. Each test
// breaks it in one place and checks the answer.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "domain/graph_records.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"
#include "ledger/account.hpp"
#include "ledger/allocation.hpp"
#include "ledger/transaction.hpp"
#include "ledger/validation.hpp"
#include "support/change_cases.hpp"

namespace tarnu::ledger::testing {

// Supplies valid ledger records as plain mutable values, so a test can change one and see how the
// validator answers. The small make functions fill in the fields a test seldom cares about, and
// base_ledger joins their results into one LedgerFixture whose records refer to each other by id.
// From there message() passes the lists to validate_ledger and turns its result into an optional
// text. run_cases ties the two ends together by handing the builder and that reading to the shared
// case runner. Because ids are the links, renaming a record also breaks whatever names it.
inline Account make_account(std::string id, std::string kind, std::optional<std::string> asset) {
  Account a;
  a.id = id;
  a.name = "Account " + id;
  a.kind = std::move(kind);
  a.asset = std::move(asset);
  a.privacy = "PRIVATE";
  return a;
}

inline Leg make_leg(std::string account_id, std::string amount, std::string asset) {
  Leg leg;
  leg.account_id = std::move(account_id);
  leg.money = Money{std::move(amount), std::move(asset)};
  return leg;
}

inline Transaction make_transaction(std::string id, std::string kind, std::string occurred_at,
                                    std::vector<Leg> legs) {
  Transaction t;
  // Copied, not moved, because the idempotency key below is built from it: "t-open" yields
  // "key-t-open". Distinct ids therefore give distinct keys, and a repeated key has to be set by
  // hand.
  t.id = id;
  t.occurred_at = std::move(occurred_at);
  t.kind = std::move(kind);
  t.legs = std::move(legs);
  t.idempotency_key = "key-" + id;
  t.created_at = "2024-01-01T00:00:00Z";
  t.privacy = "PRIVATE";
  return t;
}

inline domain::Entity make_entity(std::string id, std::string category) {
  domain::Entity e;
  e.id = std::move(id);
  // Reads e.id because the parameter has already been moved from.
  e.name = "Entity " + e.id;
  e.category = std::move(category);
  return e;
}

// Text that does not parse becomes a JSON string instead of stopping here, so a typo in a literal
// surfaces later as a record that is not an object.
inline json::Value json_of(std::string_view text) {
  Result<json::Value> value = json::parse_value(text);
  return value.ok() ? std::move(*value) : json::Value("unparsable test JSON");
}

// A purchase of `btc` BTC for `usd` USD (both positive texts), four legs.
inline Transaction make_buy(std::string id, std::string occurred_at, std::string btc, std::string usd,
                            std::string holding = "broker-btc") {
  // The minus signs are put in front of the given texts, so these must carry no sign of their own.
  // Each asset gets one positive and one negative leg of the same amount and so balances
  // separately.
  return make_transaction(std::move(id), "TRADE", std::move(occurred_at),
                          {make_leg(holding, btc, "BTC"), make_leg("clearing", "-" + btc, "BTC"),
                           make_leg("broker-usd", "-" + usd, "USD"), make_leg("clearing", usd, "USD")});
}

// The purchase with every sign turned round. For t-sell below, broker-btc gets -0.20000000 and
// clearing 0.20000000 BTC, then broker-usd gets 13000.00 and clearing -13000.00 USD.
inline Transaction make_sell(std::string id, std::string occurred_at, std::string btc, std::string usd,
                             std::string holding = "broker-btc") {
  return make_transaction(std::move(id), "TRADE", std::move(occurred_at),
                          {make_leg(holding, "-" + btc, "BTC"), make_leg("clearing", btc, "BTC"),
                           make_leg("broker-usd", usd, "USD"), make_leg("clearing", "-" + usd, "USD")});
}

struct LedgerFixture {
  std::vector<Account> accounts;
  std::vector<Transaction> transactions;
  std::vector<Allocation> allocation_rules;
  std::vector<json::Value> finance_records;
  std::vector<json::Value> opaque_records;
  std::vector<domain::Entity> entities;

  // Positional, so the order here must follow the members of LedgerParts. message() calls this
  // afresh each time and so sees every change made to the lists.
  LedgerParts parts() const {
    return LedgerParts{accounts, transactions, allocation_rules, finance_records, opaque_records, entities};
  }

  // validate_ledger's message, or none when the ledger passes.
  std::optional<std::string> message() const {
    Result<void> result = validate_ledger(parts());
    if (result.ok()) return std::nullopt;
    return result.error();
  }

  // Finds the first account with this id and falls back to the first in the list, which therefore
  // must not be empty. The reference points into the vector: adding accounts can invalidate it,
  // and after a rename the old id no longer finds the record.
  Account& account(std::string_view id) {
    for (Account& a : accounts) {
      if (a.id == id) return a;
    }
    return accounts.front();
  }
  Transaction& transaction(std::string_view id) {
    for (Transaction& t : transactions) {
      if (t.id == id) return t;
    }
    return transactions.front();
  }
};

// Returns by value, so every call builds an independent ledger and a change made for one case
// cannot leak into the next.
inline LedgerFixture base_ledger() {
  LedgerFixture f;
  f.entities = {make_entity("proj-1", "Project"), make_entity("proj-2", "Project"), make_entity("order-1", "Order"),
                make_entity("srv-1", "Server")};

  // The accounts without an asset take legs in several: opening carries CNY, USD and EUR, clearing
  // carries BTC, USD and EUR. The others accept only their own asset.
  f.accounts = {make_account("wallets", "ASSET", std::nullopt),   make_account("cash", "ASSET", "CNY"),
                make_account("card", "LIABILITY", "CNY"),         make_account("salary", "INCOME", "CNY"),
                make_account("food", "EXPENSE", "CNY"),           make_account("opening", "EQUITY", std::nullopt),
                make_account("broker-btc", "ASSET", "BTC"),       make_account("broker-usd", "ASSET", "USD"),
                make_account("clearing", "EQUITY", std::nullopt), make_account("fees", "EXPENSE", "USD")};
  f.account("cash").parent_id = "wallets";
  f.account("cash").entity_ref = "srv-1";

  // Every transaction sums to zero per asset. In t-buy the BTC legs are 0.5 and -0.5, and the USD
  // legs are -30000 + 30000 - 15 + 15, the last two being the fee.
  f.transactions = {
      make_transaction("t-open", "OPENING", "2024-01-01",
                       {make_leg("cash", "1000.00", "CNY"), make_leg("opening", "-1000.00", "CNY")}),
      make_transaction("t-income", "INCOME", "2024-01-05",
                       {make_leg("cash", "500.00", "CNY"), make_leg("salary", "-500.00", "CNY")}),
      make_transaction("t-spend", "SPEND", "2024-01-06",
                       {make_leg("cash", "-25.00", "CNY"), make_leg("food", "25.00", "CNY")}),
      make_transaction("t-transfer", "TRANSFER", "2024-01-07",
                       {make_leg("cash", "-100.00", "CNY"), make_leg("card", "100.00", "CNY")}),
      make_transaction("t-reverse", "TRANSFER", "2024-01-08",
                       {make_leg("cash", "100.00", "CNY"), make_leg("card", "-100.00", "CNY")}),
      make_transaction("t-fund", "OPENING", "2024-01-01",
                       {make_leg("broker-usd", "50000.00", "USD"), make_leg("opening", "-50000.00", "USD")}),
      make_transaction("t-buy", "TRADE", "2024-02-01",
                       {make_leg("broker-btc", "0.50000000", "BTC"), make_leg("clearing", "-0.50000000", "BTC"),
                        make_leg("broker-usd", "-30000.00", "USD"), make_leg("clearing", "30000.00", "USD"),
                        make_leg("broker-usd", "-15.00", "USD"), make_leg("fees", "15.00", "USD")}),
      make_sell("t-sell", "2024-03-01", "0.20000000", "13000.00"),
      make_transaction("t-adjust", "ADJUST", "2024-03-02",
                       {make_leg("opening", "1.00", "EUR"), make_leg("clearing", "-1.00", "EUR")}),
  };
  // Fills the optional fields on one transaction. Tests write through spend.refs directly, so it
  // has to hold a value here.
  Transaction& spend = f.transaction("t-spend");
  spend.legs[1].project_id = "proj-1";
  spend.legs[1].resource_id = "srv-1";
  spend.refs = Refs{"order-1", "srv-1"};
  spend.note = "lunch";
  spend.payee = "Canteen";
  spend.precision = "day";
  // Leg 1 of t-reverse is positive, which a plain TRANSFER may not have; it passes because this
  // link makes it a reversal.
  f.transaction("t-reverse").reversal_of = "t-transfer";

  // Both rules cover srv-1 and meet on 2024-07-01, the second date of one and the first of the
  // other, which is not refused as an overlap. The shares of each rule add up to 1.0.
  f.allocation_rules = {
      Allocation{"a-1", "srv-1", "2024-01-01", "2024-07-01", {Share{"proj-1", 0.5}, Share{"proj-2", 0.5}}},
      Allocation{"a-2", "srv-1", "2024-07-01", std::nullopt, {Share{"proj-1", 1.0}}},
  };

  // The reconciled balance matches the cash legs above: 1000 + 500 - 25 - 100 + 100 = 1475.00 CNY.
  f.finance_records = {
      json_of(
          R"({"id":"f-price","type":"price","asset":"BTC","value":{"amount":"60000.00","asset":"USD"},"date":"2024-05-01"})"),
      json_of(
          R"({"id":"f-rate","type":"rate","asset":"USD","value":{"amount":"7.10","asset":"CNY"},"date":"2024-05-01"})"),
      json_of(
          R"({"id":"f-budget","type":"budget","month":"2024-05","value":{"amount":"0.00","asset":"CNY"},"projectId":"proj-1"})"),
      json_of(R"({"id":"f-plan","type":"plan","asset":"BTC","quantity":{"amount":"0.10000000","asset":"BTC"},)"
              R"("entry":{"amount":"60000.00","asset":"USD"},"target":{"amount":"70000.00","asset":"USD"},)"
              R"("stop":{"amount":"55000.00","asset":"USD"},"status":"PLANNED","cooldownDays":7,)"
              R"("date":"2024-05-01","review":""})"),
      json_of(
          R"({"id":"f-prefs","type":"preferences","lotMethod":"FIFO","showEntries":true,"taxRate":0.2,"reserveAccountId":"cash"})"),
      json_of(R"({"id":"f-recon","type":"reconciliation","accountId":"cash","date":"2024-05-01",)"
              R"("balance":{"amount":"1475.00","asset":"CNY"},"createdAt":"2024-05-01T09:00:00+08:00"})"),
  };

  f.opaque_records = {json_of(R"({"kind":"Widget","data":{"id":"w-1","size":3}})")};
  return f;
}

// A table of one-place changes to base_ledger(), each with validate_ledger's
// message for the changed ledger (none when it passes).
using Case = test_support::ChangeCase<LedgerFixture, std::optional<std::string>>;

// base_ledger is passed as a function, not as a finished ledger, so the runner can build a new one
// whenever it needs it.
inline void run_cases(const std::vector<Case>& cases) {
  test_support::run_change_cases(cases, base_ledger, [](const LedgerFixture& f) { return f.message(); });
}

}  // namespace tarnu::ledger::testing
