// validate_ledger over accounts and transactions: capacities, the account
// rules with their parent chains, the transaction rules with per-kind leg
// shapes, per-asset balance and reversals. Each case breaks the valid base
// ledger in one place.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ledger/validation.hpp"
#include "validation_fixture.hpp"

namespace tarnu::ledger {
namespace {

using testing::base_ledger;
using testing::LedgerFixture;
using testing::make_account;
using testing::make_leg;
using testing::make_transaction;
using testing::run_cases;

// Pins down which message validate_ledger gives for each broken rule, and which rule answers first
// when a ledger breaks several. Most tests are tables whose rows hold a label, a change to the
// base ledger and the expected message, with no message meaning that the changed ledger must still
// pass. Rows that pass mark the allowed side of a limit next to rows that fail just beyond it. The
// capacity and deep-chain tests build ledgers of their own because they need thousands of records.
// The constants below are compared as whole texts, so a reworded message fails here.
const std::string kCapacity = "账本容量超过限制";
const std::string kField = "账本字段缺失或过长";
const std::string kDuplicateId = "重复账本记录 ID";
const std::string kCredential = "检测到凭据，请改用 Vaultwarden 引用";
const std::string kPrivacy = "隐私级别无效";
const std::string kAccountKind = "账户类型无效";
const std::string kUnknownAsset = "未知币种";
// One answer for account, transaction and leg references alike, whether the id is unknown or names
// an entity of the wrong category.
const std::string kReference = "账本引用的实体、项目或订单不存在";
const std::string kCycle = "账户不能循环引用";
const std::string kNoParent = "上级账户不存在";
const std::string kIdempotency = "重复幂等键";
const std::string kNotADay = "账本日期需要明确到日";
const std::string kBadDate = "日期必须为 YYYY-MM-DD 或 RFC3339";
// Also the answer for an unknown precision, not only for a bad kind or leg count.
const std::string kKindOrLegs = "流水类型或分录无效";
// Shared by the note and the import text, both of which may be up to 20,000 bytes long.
const std::string kNoteTooLong = "流水备注过长";
const std::string kNoLegAccount = "流水账户不存在";
const std::string kAssetMismatch = "账户币种不匹配";
const std::string kAmountFormat = "金额必须是符合币种精度的十进制字符串";
const std::string kUnbalanced = "每种资产的分录必须分别平衡";
const std::string kNoReversed = "冲正对象不存在";
// Refuses the pairing of two transactions: date, kind, leg count, refs, or a target that may not
// be reversed. Legs that fail to cancel get kPartialReversal instead.
const std::string kBadReversal = "重复或无效冲正";
const std::string kPartialReversal = "冲正必须完整抵消原流水";
const std::string kFlowAccounts = "付款/收款账户与分类不匹配";
const std::string kFlowDirection = "收支金额方向无效";
const std::string kTradeLegCount = "交易分录数量无效";
const std::string kTradeLegs = "交易的持仓、资金和清算分录无效";
const std::string kTradeFee = "交易手续费分录无效";

TEST(ValidateLedger, BaseLedgerAndEmptyLedgerPass) {
  EXPECT_EQ(base_ledger().message(), std::nullopt);
  // A default-constructed fixture has only empty lists, so no record of any sort is required.
  EXPECT_EQ(LedgerFixture{}.message(), std::nullopt);
}

TEST(ValidateLedger, CapacitiesComeBeforeAnyRecord) {
  // 100,000 valid transactions pass; one more is refused, as are 10,001
  // accounts, finance records or allocation rules, even of broken records.
  LedgerFixture f;
  f.accounts = {make_account("a", "ASSET", "CNY"), make_account("b", "EXPENSE", "CNY")};
  // Room for the one extra transaction too, so the vector does not regrow while it is filled.
  f.transactions.reserve(kMaxTransactions + 1);
  for (size_t i = 0; i < kMaxTransactions; ++i) {
    // The running number keeps ids and the keys derived from them distinct ("t7", "key-t7"), so no
    // duplicate rule can answer in place of the capacity.
    f.transactions.push_back(make_transaction("t" + std::to_string(i), "SPEND", "2024-01-01",
                                              {make_leg("a", "-1.00", "CNY"), make_leg("b", "1.00", "CNY")}));
  }
  EXPECT_EQ(f.message(), std::nullopt);
  // The copy repeats both an id and an idempotency key. Getting kCapacity rather than a duplicate
  // message shows that the count is checked first.
  f.transactions.push_back(f.transactions.front());  // a duplicate as well
  EXPECT_EQ(f.message(), kCapacity);

  run_cases({
      {"10,001 broken accounts",
       [](LedgerFixture& l) { l.accounts.assign(kMaxLedgerAccounts + 1, make_account("", "?", "?")); }, kCapacity},
      {"10,000 accounts pass the count",
       [](LedgerFixture& l) {
         // The base ledger has 10 accounts, so this adds x10 to x9999 and stops exactly at the
         // limit. Starting from the present size keeps the base records and the links between
         // them.
         for (size_t i = l.accounts.size(); i < kMaxLedgerAccounts; ++i) {
           l.accounts.push_back(make_account("x" + std::to_string(i), "ASSET", std::nullopt));
         }
       },
       std::nullopt},
      {"10,001 finance records that are not objects",
       [](LedgerFixture& l) { l.finance_records.assign(kMaxFinanceRecords + 1, json::Value()); }, kCapacity},
      {"10,001 allocation rules, first account broken too",
       [](LedgerFixture& l) {
         l.allocation_rules.assign(kMaxAllocationRules + 1, l.allocation_rules.front());
         // Would give kAccountKind if accounts were read before the rules were counted.
         l.accounts.front().kind = "Asset";
       },
       kCapacity},
  });
}

// Changing the id of food also leaves a leg of t-spend without its account, yet the id's own fault
// is reported: account rules run before transaction rules. Only when the account itself is
// acceptable, as with the 200-byte id, does the broken leg come to light. Lengths count bytes,
// with 200 allowed for an id and 800 for a name.
TEST(ValidateLedger, AccountRulesInOrder) {
  run_cases({
      {"id of 201 bytes", [](LedgerFixture& l) { l.account("food").id = std::string(201, 'f'); }, kField},
      {"id of 200 bytes", [](LedgerFixture& l) { l.account("card").id = std::string(200, 'c'); },
       // the transfer's legs now name a missing account
       kNoLegAccount},
      {"blank id", [](LedgerFixture& l) { l.account("food").id = "   "; }, kField},
      {"id with a token prefix", [](LedgerFixture& l) { l.account("food").id = "ghp_abc"; }, kCredential},
      {"two accounts with one id", [](LedgerFixture& l) { l.account("food").id = "salary"; }, kDuplicateId},
      {"blank name", [](LedgerFixture& l) { l.account("food").name = " \t"; }, kField},
      {"name of 801 bytes", [](LedgerFixture& l) { l.account("food").name = std::string(801, 'n'); }, kField},
      {"name of 800 bytes", [](LedgerFixture& l) { l.account("food").name = std::string(800, 'n'); }, std::nullopt},
      {"name with a key marker", [](LedgerFixture& l) { l.account("food").name = "sk-proj-123"; }, kCredential},
      {"privacy in lower case", [](LedgerFixture& l) { l.account("food").privacy = "private"; }, kPrivacy},
      {"kind Asset", [](LedgerFixture& l) { l.account("food").kind = "Asset"; }, kAccountKind},
      {"asset usd", [](LedgerFixture& l) { l.account("fees").asset = "usd"; }, kUnknownAsset},
      {"entityRef naming nothing", [](LedgerFixture& l) { l.account("food").entity_ref = "nope"; }, kReference},
      {"entityRef of any category", [](LedgerFixture& l) { l.account("food").entity_ref = "order-1"; },
       std::nullopt},
      {"entityRef with no entities", [](LedgerFixture& l) { l.entities.clear(); }, kReference},
      {"own parent", [](LedgerFixture& l) { l.account("food").parent_id = "food"; }, kCycle},
      {"missing parent", [](LedgerFixture& l) { l.account("food").parent_id = "nope"; }, kNoParent},
      {"parent later in the list", [](LedgerFixture& l) { l.account("wallets").parent_id = "fees"; }, std::nullopt},
      {"loop the account is not part of",
       [](LedgerFixture& l) {
         // wallets -> food -> card -> food: refused at wallets, the first.
         l.account("wallets").parent_id = "food";
         // From wallets the walk goes food, card, food, card and never returns to wallets. Looking
         // only for the starting account would not end it; the walk has to notice any account it
         // meets twice.
         l.account("food").parent_id = "card";
         l.account("card").parent_id = "food";
       },
       kCycle},
  });
}

// The time of such a chain is measured by BM_ValidateDeepAccountChain
// (bench/ledger_validation_bench.cpp); here only the answers.
TEST(ValidateLedger, DeepAccountHierarchyFindsTheLoopAtItsEnd) {
  // A chain of 10,000 accounts, each the parent of the one before it, with
  // a loop at its far end: every walk meets it, the first one answers.
  LedgerFixture f;
  for (size_t i = 0; i < kMaxLedgerAccounts; ++i) {
    f.accounts.push_back(make_account("a" + std::to_string(i), "ASSET", std::nullopt));
    // a0 points to a1 and so on up to a9999, which must stay without a parent: "a10000" does not
    // exist and would give kNoParent.
    if (i + 1 < kMaxLedgerAccounts) f.accounts.back().parent_id = "a" + std::to_string(i + 1);
  }
  EXPECT_EQ(f.message(), std::nullopt);
  // Closes a loop of 5,000 accounts, a5000 to a9999. The walk from a0 passes 5,000 accounts
  // outside the loop before it enters.
  f.accounts.back().parent_id = "a5000";
  EXPECT_EQ(f.message(), kCycle);
}

// Ids are unique across accounts and transactions together, hence the refusal of "cash" as a
// transaction id. The single remaining leg is also unbalanced, but the leg count answers first.
// References depend on the category as well: proj-1 exists, yet it is no valid orderId.
TEST(ValidateLedger, TransactionRulesInOrder) {
  run_cases({
      {"id of an account", [](LedgerFixture& l) { l.transaction("t-spend").id = "cash"; }, kDuplicateId},
      {"blank idempotency key", [](LedgerFixture& l) { l.transaction("t-spend").idempotency_key = ""; }, kField},
      {"idempotency key of 201 bytes",
       [](LedgerFixture& l) { l.transaction("t-spend").idempotency_key = std::string(201, 'k'); }, kField},
      {"repeated idempotency key", [](LedgerFixture& l) { l.transaction("t-spend").idempotency_key = "key-t-open"; },
       kIdempotency},
      {"occurredAt as a timestamp",
       [](LedgerFixture& l) { l.transaction("t-spend").occurred_at = "2024-05-01T10:00:00Z"; }, kNotADay},
      {"occurredAt in month 13", [](LedgerFixture& l) { l.transaction("t-spend").occurred_at = "2024-13-01"; },
       kBadDate},
      {"createdAt as a date", [](LedgerFixture& l) { l.transaction("t-spend").created_at = "2024-01-06"; },
       std::nullopt},
      {"createdAt unreadable", [](LedgerFixture& l) { l.transaction("t-spend").created_at = "yesterday"; },
       kBadDate},
      {"privacy Secret", [](LedgerFixture& l) { l.transaction("t-spend").privacy = "Secret"; }, kPrivacy},
      {"kind spend", [](LedgerFixture& l) { l.transaction("t-spend").kind = "spend"; }, kKindOrLegs},
      {"one leg", [](LedgerFixture& l) { l.transaction("t-spend").legs.resize(1); }, kKindOrLegs},
      {"31 legs",
       [](LedgerFixture& l) {
         // ADJUST has no rules on the shape of its legs and zero amounts leave the balance alone,
         // so the number of legs is the only thing wrong. The loop adds 29 to the existing two.
         auto& legs = l.transaction("t-adjust").legs;
         while (legs.size() < 31) legs.push_back(make_leg("opening", "0.00", "EUR"));
       },
       kKindOrLegs},
      {"30 legs",
       [](LedgerFixture& l) {
         // Adds 28 zero legs to reach 30, the largest number allowed.
         auto& legs = l.transaction("t-adjust").legs;
         while (legs.size() < 30) legs.push_back(make_leg("opening", "0.00", "EUR"));
       },
       std::nullopt},
      {"precision year", [](LedgerFixture& l) { l.transaction("t-spend").precision = "year"; }, kKindOrLegs},
      {"precision month", [](LedgerFixture& l) { l.transaction("t-spend").precision = "month"; }, std::nullopt},
      {"note of 20,001 bytes", [](LedgerFixture& l) { l.transaction("t-spend").note = std::string(20001, 'n'); },
       kNoteTooLong},
      {"note of 20,000 bytes", [](LedgerFixture& l) { l.transaction("t-spend").note = std::string(20000, 'n'); },
       std::nullopt},
      {"payee with a token", [](LedgerFixture& l) { l.transaction("t-spend").payee = "github_pat_x"; }, kCredential},
      {"import of 20,001 bytes",
       [](LedgerFixture& l) { l.transaction("t-spend").source.import = std::string(20001, 'i'); }, kNoteTooLong},
      {"orderId naming a project", [](LedgerFixture& l) { l.transaction("t-spend").refs->order_id = "proj-1"; },
       kReference},
      {"subscriptionId naming nothing",
       [](LedgerFixture& l) { l.transaction("t-spend").refs->subscription_id = "nope"; }, kReference},
      {"empty refs", [](LedgerFixture& l) { l.transaction("t-spend").refs = Refs{}; }, std::nullopt},
      {"leg on a missing account", [](LedgerFixture& l) { l.transaction("t-spend").legs[1].account_id = "nope"; },
       kNoLegAccount},
      {"USD leg on a CNY account",
       [](LedgerFixture& l) {
         auto& legs = l.transaction("t-spend").legs;
         // Both legs change together so that they still balance; only the asset fixed on the
         // accounts is contradicted.
         legs[0].money.asset = legs[1].money.asset = "USD";
       },
       kAssetMismatch},
      {"leg projectId naming an order",
       [](LedgerFixture& l) { l.transaction("t-spend").legs[1].project_id = "order-1"; }, kReference},
      {"leg resourceId naming nothing",
       [](LedgerFixture& l) { l.transaction("t-spend").legs[1].resource_id = "nope"; }, kReference},
      {"amount with three decimals",
       [](LedgerFixture& l) { l.transaction("t-spend").legs[0].money.amount = "-25.001"; }, kAmountFormat},
      {"unknown asset on an account without asset",
       [](LedgerFixture& l) { l.transaction("t-adjust").legs[0].money.asset = "XYZ"; }, kUnknownAsset},
      {"legs of zero",
       [](LedgerFixture& l) {
         // The sum is zero, yet a transaction whose legs are all zero is refused. Zero legs beside
         // others that move money are fine, as the 30-leg case shows.
         for (Leg& leg : l.transaction("t-adjust").legs) leg.money.amount = "0.00";
       },
       kUnbalanced},
      {"+100 EUR against -100 USD", [](LedgerFixture& l) { l.transaction("t-adjust").legs[1].money.asset = "USD"; },
       kUnbalanced},
      {"third leg breaking the balance",
       [](LedgerFixture& l) { l.transaction("t-spend").legs.push_back(make_leg("food", "0.01", "CNY")); },
       kUnbalanced},
  });
}

// Leg 1 is the paying or receiving account and leg 2 the category or counterpart, so their order
// matters. Swapping the legs of t-spend breaks both the account rule and the sign rule, and the
// expected kFlowAccounts shows that accounts are checked first. The changed ledgers stay balanced,
// so the balance rule cannot answer instead.
TEST(ValidateLedger, FlowShapes) {
  run_cases({
      {"spend with a positive leg 1",
       [](LedgerFixture& l) {
         auto& legs = l.transaction("t-spend").legs;
         // Money now flows from food to cash. The accounts still suit a SPEND, which leaves the
         // sign as the only fault.
         legs[0].money.amount = "25.00";
         legs[1].money.amount = "-25.00";
       },
       kFlowDirection},
      {"spend with legs swapped",
       [](LedgerFixture& l) { std::swap(l.transaction("t-spend").legs[0], l.transaction("t-spend").legs[1]); },
       kFlowAccounts},
      {"transfer with both legs on one account",
       [](LedgerFixture& l) {
         // t-adjust is reused because no other transaction refers to it; t-transfer is tied to its
         // reversal, which would have to change as well.
         Transaction& t = l.transaction("t-adjust");
         t.kind = "TRANSFER";
         t.legs = {make_leg("cash", "-1.00", "CNY"), make_leg("cash", "1.00", "CNY")};
       },
       kFlowAccounts},
      {"income into an expense account",
       [](LedgerFixture& l) { l.transaction("t-income").legs[1].account_id = "food"; }, kFlowAccounts},
      {"income on a liability account",
       [](LedgerFixture& l) { l.transaction("t-income").legs[0].account_id = "card"; }, std::nullopt},
      {"income with leg 1 on an equity account",
       [](LedgerFixture& l) { l.transaction("t-income").legs[0] = make_leg("opening", "500.00", "CNY"); },
       kFlowAccounts},
      {"opening without a sign rule",
       [](LedgerFixture& l) {
         // Leg 1 is negative here and positive in the base t-open; both pass, so an OPENING may go
         // either way.
         l.transaction("t-open").legs = {make_leg("card", "-500.00", "CNY"), make_leg("opening", "500.00", "CNY")};
       },
       std::nullopt},
      {"transfer with a positive leg 1",
       [](LedgerFixture& l) {
         auto& legs = l.transaction("t-transfer").legs;
         // Swaps the amounts but not the accounts: cash becomes 100.00 and card -100.00.
         std::swap(legs[0].money, legs[1].money);
         // keep the reversal a reversal
         auto& rev = l.transaction("t-reverse").legs;
         // Without this the two transactions would have equal legs instead of opposite ones, and
         // the reversal would be at fault too.
         std::swap(rev[0].money, rev[1].money);
       },
       kFlowDirection},
      {"spend whose leg 2 is not the negation of leg 1",
       [](LedgerFixture& l) {
         auto& legs = l.transaction("t-spend").legs;
         // -25 + 20 + 5 balances and both positive legs are on food, but leg 2 alone must cancel
         // leg 1. An expense cannot be split over legs 2 and 3.
         legs[1].money.amount = "20.00";
         legs.push_back(make_leg("food", "5.00", "CNY"));
       },
       kFlowDirection},
      {"spend with a third leg of zero",
       [](LedgerFixture& l) { l.transaction("t-spend").legs.push_back(make_leg("food", "0.00", "CNY")); },
       std::nullopt},
      {"adjust on any accounts",
       [](LedgerFixture& l) {
         // Income against expense, with no asset account and a positive leg 1: a combination that
         // SPEND, INCOME and TRANSFER would refuse.
         l.transaction("t-adjust").legs = {make_leg("salary", "3.00", "CNY"), make_leg("food", "-3.00", "CNY")};
       },
       std::nullopt},
  });
}

// Case names count legs from 1, the code from 0. Legs 1 and 2 are the holding and its clearing, 3
// and 4 the funds and their clearing, and 5 and 6 an optional fee pair. A trade has four legs,
// like t-sell, or six, like t-buy.
TEST(ValidateLedger, TradeShapes) {
  run_cases({
      {"five legs", [](LedgerFixture& l) { l.transaction("t-buy").legs.resize(5); },
       // five legs no longer balance USD
       kUnbalanced},
      {"five balanced legs",
       [](LedgerFixture& l) {
         auto& legs = l.transaction("t-buy").legs;
         legs.resize(5);
         // A zero amount replaces the -15.00 that had lost its counterpart, so USD balances again
         // and the leg count itself is reached.
         legs[4] = make_leg("broker-usd", "0.00", "USD");
       },
       kTradeLegCount},
      {"legs 1 and 3 in one asset",
       [](LedgerFixture& l) {
         // These two accounts are freed of their asset so that the BTC legs below do not end in
         // kAssetMismatch. The clearing account has none to begin with.
         l.account("broker-usd").asset = std::nullopt;
         l.account("fees").asset = std::nullopt;
         auto& legs = l.transaction("t-buy").legs;
         // Starts at leg 3 and takes the fee pair along. BTC still sums to zero, which leaves the
         // holding and the funds sharing an asset as the only fault.
         for (size_t i = 2; i < legs.size(); ++i) legs[i].money.asset = "BTC";
       },
       kTradeLegs},
      {"leg 4 on another equity account",
       [](LedgerFixture& l) { l.transaction("t-buy").legs[3].account_id = "opening"; }, kTradeLegs},
      {"leg 1 of zero",
       [](LedgerFixture& l) {
         auto& legs = l.transaction("t-buy").legs;
         // Both BTC legs go to zero so that the asset stays balanced. The USD legs still move
         // money, so the rule against all-zero transactions does not answer.
         legs[0].money.amount = legs[1].money.amount = "0.00000000";
       },
       kTradeLegs},
      {"leg 4 against the sign of leg 1",
       [](LedgerFixture& l) {
         auto& legs = l.transaction("t-buy").legs;
         // Leg 1 is 0.50000000, so this trade would receive both the BTC and the USD. Leg 4 must
         // have the sign of leg 1: both positive in a purchase, both negative in a sale.
         legs[2].money.amount = "30000.00";
         legs[3].money.amount = "-30000.00";
       },
       kTradeLegs},
      {"holding on an equity account", [](LedgerFixture& l) { l.account("broker-btc").kind = "EQUITY"; },
       kTradeLegs},
      {"fee leg 6 of zero",
       [](LedgerFixture& l) {
         auto& legs = l.transaction("t-buy").legs;
         // A trade without a fee leaves both legs out, as t-sell does; a fee pair of zero is not
         // accepted in their place.
         legs[4].money.amount = legs[5].money.amount = "0.00";
       },
       kTradeFee},
      {"fee paid from another account",
       [](LedgerFixture& l) { l.transaction("t-buy").legs[4].account_id = "clearing"; }, kTradeFee},
      {"fee booked on an equity account",
       [](LedgerFixture& l) {
         auto& legs = l.transaction("t-buy").legs;
         // The clearing account has no asset and takes the USD, so only its kind is wrong: leg 6
         // has to be on an expense account.
         legs[5].account_id = "clearing";
       },
       kTradeFee},
      {"sale keeping the purchase's fee legs",
       [](LedgerFixture& l) {
         auto& legs = l.transaction("t-sell").legs;
         // The fee leaves broker-usd in a sale too, although the proceeds come in there. Its signs
         // do not turn round with those of the trade.
         legs.push_back(make_leg("broker-usd", "-15.00", "USD"));
         legs.push_back(make_leg("fees", "15.00", "USD"));
       },
       std::nullopt},
  });
}

// A reversal must have the kind, leg count and refs of its target, be dated no earlier, and be the
// only one for that target. Its legs are then compared one by one, each with the opposite amount.
// The order of the list plays no part: a reversal may stand before the transaction it names.
TEST(ValidateLedger, Reversals) {
  run_cases({
      {"reversal of an income",
       [](LedgerFixture& l) {
         // The legs of t-income with their signs turned, on the same day, which is the earliest
         // date allowed.
         Transaction r = make_transaction("t-r2", "INCOME", "2024-01-05",
                                          {make_leg("cash", "-500.00", "CNY"), make_leg("salary", "500.00", "CNY")});
         r.reversal_of = "t-income";
         l.transactions.push_back(r);
       },
       std::nullopt},
      {"reversal listed before what it reverses",
       [](LedgerFixture& l) { std::swap(l.transaction("t-transfer"), l.transaction("t-reverse")); }, std::nullopt},
      {"naming no transaction", [](LedgerFixture& l) { l.transaction("t-reverse").reversal_of = "nope"; },
       kNoReversed},
      {"a second reversal",
       [](LedgerFixture& l) {
         Transaction again = l.transaction("t-reverse");
         // A new id and key are needed, or the duplicate rules would answer first. The copy still
         // names t-transfer, which t-reverse has already reversed.
         again.id = "t-again";
         again.idempotency_key = "key-again";
         l.transactions.push_back(again);
       },
       kBadReversal},
      {"reversal of a reversal",
       [](LedgerFixture& l) {
         Transaction back =
             make_transaction("t-back", "TRANSFER", "2024-01-09",
                              {make_leg("cash", "-100.00", "CNY"), make_leg("card", "100.00", "CNY")});
         // t-back cancels t-reverse exactly and is dated a day later, so it is refused only
         // because its target is itself a reversal.
         back.reversal_of = "t-reverse";
         l.transactions.push_back(back);
       },
       kBadReversal},
      {"reversing itself", [](LedgerFixture& l) { l.transaction("t-reverse").reversal_of = "t-reverse"; },
       kBadReversal},
      {"dated a day before", [](LedgerFixture& l) { l.transaction("t-reverse").occurred_at = "2024-01-06"; },
       kBadReversal},
      {"dated the same day", [](LedgerFixture& l) { l.transaction("t-reverse").occurred_at = "2024-01-07"; },
       std::nullopt},
      {"another kind", [](LedgerFixture& l) { l.transaction("t-reverse").kind = "ADJUST"; }, kBadReversal},
      {"another leg count",
       [](LedgerFixture& l) { l.transaction("t-reverse").legs.push_back(make_leg("card", "0.00", "CNY")); },
       kBadReversal},
      {"refs on one side only", [](LedgerFixture& l) { l.transaction("t-reverse").refs = Refs{}; }, kBadReversal},
      {"refs with another subscription",
       [](LedgerFixture& l) {
         l.transaction("t-transfer").refs = Refs{std::nullopt, "srv-1"};
         // Both ids exist, so the reference check lets them through and the difference between the
         // two refs decides.
         l.transaction("t-reverse").refs = Refs{std::nullopt, "order-1"};
       },
       kBadReversal},
      {"equal refs",
       [](LedgerFixture& l) {
         l.transaction("t-transfer").refs = Refs{"order-1", std::nullopt};
         // Both sides have to be set: even an empty Refs against none at all counts as a
         // difference, as the case "refs on one side only" shows.
         l.transaction("t-reverse").refs = Refs{"order-1", std::nullopt};
       },
       std::nullopt},
      {"legs in another order",
       [](LedgerFixture& l) {
         auto& legs = l.transaction("t-reverse").legs;
         // Each account would still come out at zero overall, but legs are matched by position,
         // and now cash faces card.
         std::swap(legs[0], legs[1]);
       },
       kPartialReversal},
      {"cancelling part of an amount",
       [](LedgerFixture& l) {
         auto& legs = l.transaction("t-reverse").legs;
         // The reversal balances in itself at 90.00 and -90.00, but 10.00 of the transfer would
         // remain.
         legs[0].money.amount = "90.00";
         legs[1].money.amount = "-90.00";
       },
       kPartialReversal},
      {"another project on a leg",
       [](LedgerFixture& l) { l.transaction("t-reverse").legs[0].project_id = "proj-1"; }, kPartialReversal},
      {"reversed amount that does not parse, reversal first",
       [](LedgerFixture& l) {
         std::swap(l.transaction("t-transfer"), l.transaction("t-reverse"));
         // After the swap the reversal is checked before its target's own amounts are. An amount
         // with three decimals cannot be read as CNY, which counts as not cancelled; kAmountFormat
         // would come only on reaching t-transfer itself. The lookup goes by id and so finds the
         // record in its new place.
         l.transaction("t-transfer").legs[0].money.amount = "-100.001";
       },
       kPartialReversal},
  });
}

}  // namespace
}  // namespace tarnu::ledger
