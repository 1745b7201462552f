// check_trade_history: the replay of effective trades in time order, and
// the two-fault cases of validate_ledger that show which step answers first.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ledger/trade_history.hpp"
#include "ledger/validation.hpp"
#include "validation_fixture.hpp"

namespace tarnu::ledger {
namespace {

using testing::base_ledger;
using testing::json_of;
using testing::LedgerFixture;
using testing::make_account;
using testing::make_buy;
using testing::make_leg;
using testing::make_sell;
using testing::make_transaction;

// Tests a replay that sorts trades by time and keeps a running holding, refusing a sale larger
// than what was bought before it. history() runs the replay alone against a fixed set of accounts,
// while the later suites change a fresh base ledger and read the outcome of the whole validation.
// Expected results are exact messages, with std::nullopt standing for acceptance. The closing
// tests call the sorting functions directly and pin the order that the replay depends on.
const std::string kLayout = "交易必须包含持仓、资金及逐币种清算分录";
const std::string kMixedQuote = "同一持仓账户需使用同一计价币种，请另建账户";
const std::string kOverflow = "持仓超限";
const std::string kOversold = "交易历史存在超卖，请检查日期或冲正";

// broker-usd and clearing carry no asset of their own, so the cases can put USD, USDT or even BTC
// legs on them. The two BTC accounts let a case show that a rule applies per holding account.
std::vector<Account> trading_accounts() {
  return {make_account("broker-btc", "ASSET", "BTC"), make_account("broker-btc-2", "ASSET", "BTC"),
          make_account("broker-usd", "ASSET", std::nullopt), make_account("clearing", "EQUITY", std::nullopt),
          make_account("opening", "EQUITY", std::nullopt)};
}

// Turns the result into the optional message used in the case tables, so acceptance and refusal
// are compared in one expression.
std::optional<std::string> history(const std::vector<Transaction>& transactions) {
  Result<void> result = check_trade_history(trading_accounts(), transactions);
  if (result.ok()) return std::nullopt;
  return result.error();
}

Transaction with_quote(Transaction t, const std::string& quote) {
  // Legs 2 and 3 are the cash leg and its clearing leg, and both must change or the quote asset
  // would no longer balance. The amounts stay as they are, so callers pass texts such as
  // "50.000000" that suit USDT.
  t.legs[2].money.asset = t.legs[3].money.asset = quote;
  return t;
}

// The replay reads trades alone, not other kinds of transaction. This is why selling coins that
// came from an opening counts as overselling, and why a ledger with only an opening passes
// although its two legs would not make a valid trade.
TEST(TradeHistory, Replay) {
  struct Case {
    const char* name;
    std::vector<Transaction> transactions;
    std::optional<std::string> expected;
  };
  // Each leg is the exact opposite of the 1.00000000 BTC purchase for 100.00 USD that the cases
  // call "buy".
  Transaction reversal =
      make_transaction("rev", "TRADE", "2024-01-02",
                       {make_leg("broker-btc", "-1.00000000", "BTC"), make_leg("clearing", "1.00000000", "BTC"),
                        make_leg("broker-usd", "100.00", "USD"), make_leg("clearing", "-100.00", "USD")});
  // This must equal the purchase's id. The pair then drops out of the replay together, so a later
  // sale finds nothing to sell.
  reversal.reversal_of = "buy";
  Transaction late_created = make_buy("b-late", "2024-01-01", "1.00000000", "100.00");
  late_created.created_at = "2024-01-01T10:00:00Z";
  // Dated the same day as the purchase above but created an hour earlier, at 09:00 against 10:00,
  // so the sale is replayed first and oversells.
  Transaction early_sale = make_sell("a-sell", "2024-01-01", "1.00000000", "100.00");
  early_sale.created_at = "2024-01-01T09:00:00Z";
  // By id, b-late would come before s-dated and the pair would be accepted. The oversell expected
  // for them therefore shows that createdAt is compared before the id.
  Transaction dated_created = make_sell("s-dated", "2024-01-01", "1.00000000", "100.00");
  dated_created.created_at = "2024-01-01";  // a date sorts before a timestamp of that day
  Transaction funded =
      make_transaction("fund", "OPENING", "2024-01-01",
                       {make_leg("broker-btc", "1.00000000", "BTC"), make_leg("opening", "-1.00000000", "BTC")});
  // The legs add up to zero in BTC (1 - 1 - 1 + 1), so balance is not the fault. What breaks the
  // layout is that no clearing leg settles a second asset.
  Transaction both_clearing_in_btc =
      make_transaction("odd", "TRADE", "2024-01-01",
                       {make_leg("broker-btc", "1.00000000", "BTC"), make_leg("clearing", "-1.00000000", "BTC"),
                        make_leg("broker-usd", "-1.00000000", "BTC"), make_leg("clearing", "1.00000000", "BTC")});
  Transaction three_equity = make_buy("three", "2024-01-01", "1.00000000", "100.00");
  // A zero amount leaves every sum unchanged, so the extra equity leg itself is what the layout
  // check refuses.
  three_equity.legs.push_back(make_leg("opening", "0.00", "USD"));
  Transaction no_cancel = make_buy("nocancel", "2024-01-01", "1.00000000", "100.00");
  // Leg 1 is the clearing leg opposite the holding. At -0.90000000 it no longer cancels the
  // 1.00000000 bought.
  no_cancel.legs[1].money.amount = "-0.90000000";
  Transaction equity_holding = make_buy("eq", "2024-01-01", "1.00000000", "100.00", "clearing");

  // The oversell limit is exact: selling down to zero passes, and one more unit of 0.00000001 BTC
  // fails. Several rows list trades out of time order on purpose, so a replay in list order would
  // give the wrong answer. A change of quote from USD to USDT is refused within one holding
  // account but allowed between two.
  const std::vector<Case> cases = {
      {"no trades", {funded}, std::nullopt},
      {"buy then sell to zero",
       {make_buy("buy", "2024-01-01", "1.00000000", "100.00"),
        make_sell("sell", "2024-01-02", "1.00000000", "120.00")},
       std::nullopt},
      {"a further sale",
       {make_buy("buy", "2024-01-01", "1.00000000", "100.00"),
        make_sell("sell", "2024-01-02", "1.00000000", "120.00"),
        make_sell("sell-2", "2024-01-03", "0.00000001", "1.00")},
       kOversold},
      {"sale dated before the purchase listed first",
       {make_buy("buy", "2024-01-02", "1.00000000", "100.00"),
        make_sell("sell", "2024-01-01", "1.00000000", "100.00")},
       kOversold},
      {"same day: createdAt decides", {late_created, early_sale}, kOversold},
      {"same day and createdAt: id decides",
       {make_sell("b-sell", "2024-01-01", "1.00000000", "100.00"),
        make_buy("a-buy", "2024-01-01", "1.00000000", "100.00")},
       std::nullopt},
      {"a createdAt date before a timestamp", {late_created, dated_created}, kOversold},
      {"reversed purchase leaves the replay",
       {make_buy("buy", "2024-01-01", "1.00000000", "100.00"), reversal,
        make_sell("sell", "2024-01-03", "1.00000000", "100.00")},
       kOversold},
      {"reversed purchase and nothing sold",
       {make_buy("buy", "2024-01-01", "1.00000000", "100.00"), reversal},
       std::nullopt},
      {"holding funded by an opening", {funded, make_sell("sell", "2024-01-02", "1.00000000", "100.00")}, kOversold},
      {"USD then USDT",
       {make_buy("buy", "2024-01-01", "1.00000000", "100.00"),
        with_quote(make_sell("sell", "2024-01-02", "0.50000000", "50.000000"), "USDT")},
       kMixedQuote},
      {"another account may quote in USDT",
       {make_buy("buy", "2024-01-01", "1.00000000", "100.00"),
        with_quote(make_buy("buy-2", "2024-01-02", "1.00000000", "100.000000", "broker-btc-2"), "USDT")},
       std::nullopt},
      {"both clearing legs in the traded asset", {both_clearing_in_btc}, kLayout},
      {"three clearing legs", {three_equity}, kLayout},
      {"no clearing leg cancelling the holding", {no_cancel}, kLayout},
      {"holding on an equity account", {equity_holding}, kLayout},
      {"three legs",
       {[] {
         // The lambda is called on the spot because a trade must be built and then trimmed inside
         // an initializer list. Cutting to three legs removes the clearing leg of the cash side.
         Transaction t = make_buy("short", "2024-01-01", "1.00000000", "100.00");
         t.legs.resize(3);
         return t;
       }()},
       kLayout},
  };
  for (const Case& c : cases) {
    // The cases share one EXPECT line, so without the trace a failure would not say which row it
    // came from.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(history(c.transactions), c.expected);
  }
}

TEST(TradeHistory, HoldingBeyond128BitsIsRefused) {
  // 171 purchases of the largest ETH amount pass 2^127 minor units.
  std::vector<Account> accounts = {make_account("eth", "ASSET", "ETH"), make_account("usd", "ASSET", "USD"),
                                   make_account("clearing", "EQUITY", std::nullopt)};
  // With 18 digits on each side of the point this is 10^36 - 1 minor units. 2^127 is about 170.14
  // x 10^36, so 170 purchases still fit and the next one does not. The loop count depends on this
  // amount.
  const std::string most = "999999999999999999.999999999999999999";
  std::vector<Transaction> trades;
  for (int i = 0; i < 171; ++i) {
    // Starting at 1000 keeps the ids the same length, t1000 to t1170, so their byte order matches
    // the order of creation.
    const std::string id = "t" + std::to_string(1000 + i);
    // The cash side stays at 1.00 USD per trade, so the coin holding is the total that runs out of
    // range.
    trades.push_back(make_transaction(id, "TRADE", "2024-01-01",
                                      {make_leg("eth", most, "ETH"), make_leg("clearing", "-" + most, "ETH"),
                                       make_leg("usd", "-1.00", "USD"), make_leg("clearing", "1.00", "USD")}));
  }
  // Accepting the first 170 trades shows that their layout and amounts are sound, so the refusal
  // below is due to the last purchase alone.
  EXPECT_TRUE(check_trade_history(accounts, std::vector<Transaction>(trades.begin(), trades.end() - 1)).ok());
  Result<void> result = check_trade_history(accounts, trades);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), kOverflow);
}

TEST(TradeHistory, OrderByTimeComparesTextsByteWise) {
  // The variable names and ids are crossed: a has the id "b" and b has the id "a". With equal
  // times, b must therefore come first.
  Transaction a = make_buy("b", "2024-01-01", "1.00000000", "1.00");
  Transaction b = make_buy("a", "2024-01-01", "1.00000000", "1.00");
  EXPECT_TRUE(order_trades_by_time(b, a));     // ids decide last
  b.created_at = "2024-01-01T07:00:00+08:00";  // later characters, earlier instant
  EXPECT_TRUE(order_trades_by_time(a, b));
  // b still has the later createdAt text, so its move to the front shows that occurredAt outranks
  // createdAt.
  b.occurred_at = "2023-12-31";
  EXPECT_TRUE(order_trades_by_time(b, a));
}

// The replay sorts by copies of the texts' first bytes and falls back to
// the whole texts; the order must still be exactly order_trades_by_time's.
// A buy and a sell of one coin: the history oversells exactly when the
// sell comes first.
TEST(TradeHistory, ReplaysInTheOrderOfTheWholeTexts) {
  using namespace std::string_literals;
  // The three texts that decide the order, listed in the order in which they are compared.
  struct Times {
    std::string occurred_at, created_at, id;
  };
  struct Case {
    const char* name;
    Times buy, sell;
  };
  const std::string day = "2024-01-01", at = "2024-01-01T08:00:00Z";
  // 23 bytes long, so ids built on it agree well past the first 16 bytes and a comparison of their
  // beginnings cannot separate them.
  const std::string long_id = "trade-0123456789abcdef-";
  // The rows aim at places where a shortened copy could mislead: texts that are equal in their
  // first bytes, prefixes of one another, and zero bytes that look like padding. The s suffix
  // keeps those zero bytes, which a plain C string would end at. The 0xff row catches a signed
  // comparison, which would sort that byte before the digits instead of after them.
  const std::vector<Case> cases = {
      {"days differ", {day, at, "b"}, {"2023-12-31", at, "s"}},
      {"a longer day text, same first bytes", {day, at, "b"}, {day + "T00", at, "s"}},
      {"a zero byte after the day", {day + "\0"s, at, "b"}, {day, at, "s"}},
      {"a byte above 0x7f", {day, at, "b"}, {"2024-01-0\xff", at, "s"}},
      {"days alike to byte 16, differing after",
       {"2024-01-01T00:00:00.2", at, "b"},
       {"2024-01-01T00:00:00.1", at, "s"}},
      {"created texts differing after byte 16",
       {day, "2024-01-01T08:00:00.5Z", "b"},
       {day, "2024-01-01T08:00:00.4Z", "s"}},
      {"created text with a zero byte", {day, at, "b"}, {day, at + "\0"s, "s"}},
      {"long ids alike to byte 16", {day, at, long_id + "2"}, {day, at, long_id + "1"}},
      {"an id that is a prefix of the other", {day, at, long_id}, {day, at, long_id + "0"}},
      {"ids with a zero byte", {day, at, "a\0"s}, {day, at, "a"}},
  };
  for (const Case& c : cases) {
    // Both listings must give the same answer, so a replay that leaned on the input order would
    // fail one of them.
    for (const bool buy_listed_first : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (buy_listed_first ? ", buy listed first" : ", sell listed first"));
      Transaction buy = make_buy(c.buy.id, c.buy.occurred_at, "1.00000000", "100.00");
      buy.created_at = c.buy.created_at;
      Transaction sell = make_sell(c.sell.id, c.sell.occurred_at, "1.00000000", "100.00");
      sell.created_at = c.sell.created_at;
      // The expectation comes from the comparison function itself. This test proves that the two
      // orders agree, while the test before it pins what that order is.
      const bool sell_first = order_trades_by_time(sell, buy);
      const std::vector<Transaction> listed =
          buy_listed_first ? std::vector<Transaction>{buy, sell} : std::vector<Transaction>{sell, buy};
      // If the sell is replayed first, it meets an empty holding and oversells. If the buy is
      // first, the holding goes to 1 and back to 0, which is accepted.
      EXPECT_EQ(history(listed), sell_first ? std::optional<std::string>(kOversold) : std::nullopt);
    }
  }
}

// The exact reversal of `original`, dated `occurred_at`.
Transaction reversal_of(const Transaction& original, std::string id, std::string occurred_at) {
  // Starting from a copy keeps the kind, accounts and assets equal to the original's, so only the
  // fields changed below can differ.
  Transaction r = original;
  r.id = std::move(id);
  // The copy would otherwise carry the original's idempotency key and be refused as a repeated
  // key.
  r.idempotency_key = "key-" + r.id;
  r.occurred_at = std::move(occurred_at);
  r.reversal_of = original.id;
  for (Leg& leg : r.legs) {
    std::string& amount = leg.money.amount;
    // The sign is flipped in the text, so no digit is rounded or reformatted: "-0.60000000"
    // becomes "0.60000000" and the reverse.
    amount = amount[0] == '-' ? amount.substr(1) : "-" + amount;
  }
  return r;
}

// Inside validate_ledger the replay takes the trades the transaction walk
// found: a reversed trade and its reversal leave it, wherever the reversal
// is listed.
TEST(ValidateLedger, ReplaysOnlyEffectiveTrades) {
  struct Case {
    const char* name;
    std::function<void(LedgerFixture&)> change;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"the buy reversed: the sell oversells",
       [](LedgerFixture& l) {
         // reversal_of returns a finished copy before push_back runs, so it does not matter if the
         // vector moves its elements while growing.
         l.transactions.push_back(reversal_of(l.transaction("t-buy"), "t-unbuy", "2024-02-02"));
       },
       kOversold},
      {"an oversell reversed by a reversal listed first",
       [](LedgerFixture& l) {
         // Both BTC legs change together to keep the asset balanced. The new quantity is more than
         // the ledger holds, so the replay is the step that would object.
         l.transaction("t-sell").legs[0].money.amount = "-0.60000000";
         l.transaction("t-sell").legs[1].money.amount = "0.60000000";
         // The reversal is built after the two edits above so that it negates the changed amounts.
         // Built earlier, it would not match the trade it reverses. Placing it first in the list
         // shows that a reversal is found even when it precedes its original.
         l.transactions.insert(l.transactions.begin(),
                               reversal_of(l.transaction("t-sell"), "t-unsell", "2024-03-05"));
       },
       std::nullopt},
      {"the oversell not reversed",
       [](LedgerFixture& l) {
         // The control for the row above: the same oversell without a reversal must be refused,
         // which proves that the reversal is what made the other ledger acceptable.
         l.transaction("t-sell").legs[0].money.amount = "-0.60000000";
         l.transaction("t-sell").legs[1].money.amount = "0.60000000";
       },
       kOversold},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new base ledger for each row keeps one row's damage from reaching the next.
    LedgerFixture f = base_ledger();
    c.change(f);
    EXPECT_EQ(f.message(), c.expected);
  }
}

// Two faults in one ledger: the step that comes first answers.
TEST(ValidateLedgerOrder, EarlierStepAnswers) {
  // The expected text is not optional here, since every row holds at least one fault and must be
  // refused.
  struct Case {
    const char* name;
    std::function<void(LedgerFixture&)> change;
    std::string expected;
  };
  // Each of these helpers plants a fault for one step, so a row can combine two of them and see
  // which message comes out.
  auto break_allocation = [](LedgerFixture& l) { l.allocation_rules[0].shares[0].project_id = "nope"; };
  auto break_finance = [](LedgerFixture& l) { l.finance_records.push_back(json_of(R"({"id":"f-x","type":"x"})")); };
  // "Event" is refused as an opaque kind, so a well-formed record with a fresh id is enough to
  // trigger the message.
  auto break_opaque = [](LedgerFixture& l) {
    l.opaque_records.push_back(json_of(R"({"kind":"Event","data":{"id":"e"}})"));
  };
  // Both BTC legs change by the same amount, so the transaction still balances and the fault stays
  // hidden until the replay.
  auto oversell = [](LedgerFixture& l) {
    l.transaction("t-sell").legs[0].money.amount = "-0.60000000";
    l.transaction("t-sell").legs[1].money.amount = "0.60000000";
  };
  // Rows that use the helpers capture them by copy, so each stored function carries its own. The
  // row reusing the id a-2 also has an unknown type, so it shows that the id is checked before the
  // type.
  const std::vector<Case> cases = {
      {"capacity before a broken account",
       [](LedgerFixture& l) {
         l.accounts.front().privacy = "x";
         // The extra records are JSON nulls, which would fail as records. Expecting the capacity
         // message shows that the count is checked before the contents.
         l.finance_records.assign(kMaxFinanceRecords + 1, json::Value());
       },
       "账本容量超过限制"},
      {"account privacy before kind",
       [](LedgerFixture& l) {
         l.account("food").privacy = "x";
         l.account("food").kind = "x";
       },
       "隐私级别无效"},
      {"a later account before an earlier transaction",
       [](LedgerFixture& l) {
         // The first transaction and the last account are both broken, so the expected account
         // message means that the account list is finished before any transaction is judged.
         l.transactions.front().kind = "x";
         l.accounts.back().kind = "x";
       },
       "账户类型无效"},
      {"idempotency key before the date",
       [](LedgerFixture& l) {
         // "key-t-open" is already the key of t-open. The unreadable date set on the next line
         // must not be what gets reported.
         l.transaction("t-spend").idempotency_key = "key-t-open";
         l.transaction("t-spend").occurred_at = "x";
       },
       "重复幂等键"},
      {"leg account before the balance",
       [](LedgerFixture& l) {
         // Naming an unknown account and changing one amount gives this transaction two faults.
         // The account lookup is expected to answer before the sums are compared.
         l.transaction("t-adjust").legs[1].account_id = "nope";
         l.transaction("t-adjust").legs[0].money.amount = "2.00";
       },
       "流水账户不存在"},
      {"balance before the leg shape",
       [](LedgerFixture& l) {
         auto& legs = l.transaction("t-spend").legs;
         legs[0].money.amount = "25.00";  // wrong direction and unbalanced
       },
       "每种资产的分录必须分别平衡"},
      {"an earlier transaction's shape before a later reversal",
       [](LedgerFixture& l) {
         l.transaction("t-income").legs[1].account_id = "food";
         l.transaction("t-reverse").reversal_of = "nope";
       },
       "付款/收款账户与分类不匹配"},
      {"reversal before the allocation rules",
       [](LedgerFixture& l) {
         // The early date alone makes the reversal invalid, and the reversal message must come
         // before the one for the broken share.
         l.transaction("t-reverse").occurred_at = "2024-01-01";
         l.allocation_rules[0].shares[0].project_id = "nope";
       },
       "重复或无效冲正"},
      {"allocation rules before the trade replay",
       [=](LedgerFixture& l) {
         oversell(l);
         break_allocation(l);
       },
       "账本引用的实体、项目或订单不存在"},
      {"allocation rules before finance records",
       [=](LedgerFixture& l) {
         break_finance(l);
         // With the first share at 0.5 the rule adds up to 1.1, over the whole. The bad finance
         // record planted above must stay unreported.
         l.allocation_rules[0].shares[1].weight = 0.6;
       },
       "分摊总和超过 100%"},
      {"finance records before the trade replay",
       [=](LedgerFixture& l) {
         oversell(l);
         break_finance(l);
       },
       "未知财务记录类型"},
      {"trade replay before opaque records",
       [=](LedgerFixture& l) {
         oversell(l);
         break_opaque(l);
       },
       kOversold},
      {"an allocation rule's id reused by a finance record",
       [](LedgerFixture& l) { l.finance_records.push_back(json_of(R"({"id":"a-2","type":"x"})")); },
       "重复账本记录 ID"},
      {"opaque records last", break_opaque, "未知记录无效或重复"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LedgerFixture f = base_ledger();
    c.change(f);
    EXPECT_EQ(f.message(), std::optional<std::string>(c.expected));
  }
}

// Sets the three texts that decide the order and the kind, and no legs, so these records suit the
// sorting functions but not the replay.
Transaction order_case(std::string id, std::string occurred, std::string created) {
  Transaction t;
  t.id = std::move(id);
  t.occurred_at = std::move(occurred);
  t.created_at = std::move(created);
  t.kind = "TRADE";
  return t;
}

TEST(TradeOrder, OccurredThenCreatedThenId) {
  // t0 to t2 share a day. t0 was created first, and t1 and t2 have equal createdAt texts, so their
  // ids decide. t4's longer text follows the bare date it starts with but still precedes
  // 2026-01-02, which leaves t3 last.
  std::vector<Transaction> trades = {
      order_case("t3", "2026-01-02", "2026-01-02T00:00:00+00:00"),
      order_case("t2", "2026-01-01", "2026-01-03T00:00:00+00:00"),
      order_case("t1", "2026-01-01", "2026-01-03T00:00:00+00:00"),
      order_case("t0", "2026-01-01", "2026-01-02T00:00:00+00:00"),
      order_case("t4", "2026-01-01T09:00:00+08:00", "2026-01-01T00:00:00+00:00"),
  };
  order_trades(trades);
  std::vector<std::string> ids;
  for (const auto& t : trades) ids.push_back(t.id);
  // Texts are compared, not parsed: the date-time sorts after the bare date.
  EXPECT_EQ(ids, (std::vector<std::string>{"t0", "t1", "t2", "t4", "t3"}));
}

TEST(TransactionIdOrder, SortsById) {
  // Bytes are compared, so the capital "B" sorts before any lower-case letter, and "a" comes
  // before "a1" because it is a prefix of it. The times are left empty since they play no part in
  // this order.
  std::vector<Transaction> transactions = {order_case("b", "", ""), order_case("B", "", ""),
                                           order_case("a1", "", ""), order_case("a", "", "")};
  order_transactions_by_id(transactions);
  std::vector<std::string> ids;
  for (const auto& t : transactions) ids.push_back(t.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"B", "a", "a1", "b"}));
}

}  // namespace
}  // namespace tarnu::ledger
