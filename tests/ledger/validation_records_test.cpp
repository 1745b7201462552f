// validate_ledger over allocation rules, finance records and opaque
// records: each case breaks the valid base ledger in one place.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "ledger/finance_records.hpp"
#include "ledger/validation.hpp"
#include "validation_fixture.hpp"

namespace tarnu::ledger {
namespace {

using testing::base_ledger;
using testing::json_of;
using testing::LedgerFixture;
using testing::run_cases;

// Table-driven tests: a row holds a name, a change to a LedgerFixture and the message that
// validation should give, with std::nullopt meaning that the ledger is accepted. The finance rows
// mostly swap in one hand-written JSON record through only(), with plan() and prefs() assembling
// the longer texts, while the opaque suite builds its own record lists. The messages used by more
// than one suite are the constants below, compared as exact text. Where a row carries more than
// one fault, its expected message also fixes which check answers first, so reordering checks can
// break rows.
const std::string kDuplicateId = "重复账本记录 ID";
const std::string kReference = "账本引用的实体、项目或订单不存在";
const std::string kNotADay = "账本日期需要明确到日";
const std::string kBadDate = "日期必须为 YYYY-MM-DD 或 RFC3339";
const std::string kUnknownAsset = "未知币种";
const std::string kCredential = "检测到凭据，请改用 Vaultwarden 引用";
const std::string kWeight = "比例无效，最多六位小数";
const std::string kField = "账本字段缺失或过长";

// Rows edit the first rule or its shares unless the fault needs two rules, so the base ledger must
// hold at least two rules, and the first of them at least two shares. An end date equal to the
// start is refused, so a rule cannot cover an empty period.
TEST(AllocationRules, RulesInOrder) {
  const std::string kPeriod = "分摊日期无效";
  const std::string kRepeated = "重复分摊项目";
  const std::string kOver = "分摊总和超过 100%";
  const std::string kOverlap = "分摊生效期重叠";
  // The explicit reference return type matters. With a deduced type the lambda would return a
  // copy, and each change made through it would be lost without any compile error.
  auto rule = [](LedgerFixture& l) -> Allocation& { return l.allocation_rules.front(); };
  // Boundary rows move one step past a limit. 0.5 and 0.500001 both fit six decimals, but their
  // sum is 1.000001, one millionth over the whole. No shares and zero weights are both accepted,
  // because the shares may add up to less than 100%. NaN has a row of its own since it compares
  // false with any bound, so a plain range test would let it through.
  run_cases({
      {"id of an account", [&](LedgerFixture& l) { rule(l).id = "cash"; }, kDuplicateId},
      {"id of a transaction", [&](LedgerFixture& l) { rule(l).id = "t-open"; }, kDuplicateId},
      {"resource naming nothing", [&](LedgerFixture& l) { rule(l).resource_id = "nope"; }, kReference},
      {"effectiveFrom as a timestamp", [&](LedgerFixture& l) { rule(l).effective_from = "2024-01-01T00:00:00Z"; },
       kNotADay},
      {"effectiveTo as a timestamp", [&](LedgerFixture& l) { rule(l).effective_to = "2024-01-01T00:00:00Z"; },
       kNotADay},
      {"effectiveTo in month 13", [&](LedgerFixture& l) { rule(l).effective_to = "2024-13-01"; }, kBadDate},
      {"effectiveTo equal to effectiveFrom", [&](LedgerFixture& l) { rule(l).effective_to = "2024-01-01"; },
       kPeriod},
      {"effectiveTo before effectiveFrom", [&](LedgerFixture& l) { rule(l).effective_to = "2023-12-31"; }, kPeriod},
      {"share of an order", [&](LedgerFixture& l) { rule(l).shares[0].project_id = "order-1"; }, kReference},
      {"two shares of one project", [&](LedgerFixture& l) { rule(l).shares[1].project_id = "proj-1"; }, kRepeated},
      {"weight with seven decimals", [&](LedgerFixture& l) { rule(l).shares[0].weight = 0.1234567; }, kWeight},
      {"weight that is not a number",
       [&](LedgerFixture& l) { rule(l).shares[0].weight = std::numeric_limits<double>::quiet_NaN(); }, kWeight},
      {"infinite weight",
       [&](LedgerFixture& l) { rule(l).shares[0].weight = std::numeric_limits<double>::infinity(); }, kWeight},
      {"negative infinite weight",
       [&](LedgerFixture& l) { rule(l).shares[1].weight = -std::numeric_limits<double>::infinity(); }, kWeight},
      {"0.5 and 0.500001", [&](LedgerFixture& l) { rule(l).shares[1].weight = 0.500001; }, kOver},
      {"no shares", [&](LedgerFixture& l) { rule(l).shares.clear(); }, std::nullopt},
      {"weights of zero", [&](LedgerFixture& l) { rule(l).shares[0].weight = rule(l).shares[1].weight = 0; },
       std::nullopt},
      {"second rule starting a day early",
       [](LedgerFixture& l) { l.allocation_rules[1].effective_from = "2024-06-30"; }, kOverlap},
      {"two open-ended rules", [&](LedgerFixture& l) { rule(l).effective_to = std::nullopt; }, kOverlap},
      {"overlap on another resource",
       [](LedgerFixture& l) {
         // This is the same early start that gives an overlap in the row above, so the changed
         // resource alone makes the difference: overlap is judged per resource. The id order-1 is
         // accepted as a resource here, although a share may not name it as its project.
         l.allocation_rules[1].effective_from = "2024-06-30";
         l.allocation_rules[1].resource_id = "order-1";
       },
       std::nullopt},
      {"overlapping rules with one id",
       [](LedgerFixture& l) {
         // Not compared with each other; the id rule refuses the second.
         l.allocation_rules[1].effective_from = "2024-06-30";
         // "a-1" is the first rule's id. With a different id, the same early start would be
         // reported as an overlap, as in the earlier row.
         l.allocation_rules[1].id = "a-1";
       },
       kDuplicateId},
      {"overlap with a later rule whose own dates are broken",
       [](LedgerFixture& l) {
         // The first rule answers the overlap before the later rule's dates
         // are looked at.
         l.allocation_rules[1].effective_from = "2024-06-30";
         // Month 13 on its own gives the bad date message, as the effectiveTo row shows, so the
         // overlap expected here fixes the order of the two checks.
         l.allocation_rules[1].effective_to = "2024-13-01";
       },
       kOverlap},
  });
}

// A base ledger whose only finance record is `record`.
std::function<void(LedgerFixture&)> only(std::string record) {
  // The text is captured by value because the returned function runs after this call has ended.
  // Assigning the whole list removes the base ledger's own finance records, so they cannot clash
  // with the record under test. Parsing happens when the case runs, not when the table is built.
  return [record](LedgerFixture& l) { l.finance_records = {json_of(record)}; };
}

// The id is judged before the type and the remaining keys. The rows with a blank or reused id also
// lack asset, value and date, yet the id message is expected. A number as id reads as a missing
// id, while a blank text counts as present but invalid. Accounts, allocation rules and finance
// records share one id space.
TEST(FinanceRecords, IdTypeAndKeys) {
  // Type names are case-sensitive, so "Price" is unknown. An extra key is refused even when its
  // value is an empty text, as the row with an empty note shows.
  run_cases({
      {"a text", only(R"("price")"), "财务记录缺少 ID"},
      {"an array", only(R"([1,2])"), "财务记录缺少 ID"},
      {"numeric id", only(R"({"id":5,"type":"price"})"), "财务记录缺少 ID"},
      {"blank id", only(R"({"id":" ","type":"price"})"), kField},
      {"id of an allocation rule", only(R"({"id":"a-1","type":"price"})"), kDuplicateId},
      {"id of an account", only(R"({"id":"cash","type":"price"})"), kDuplicateId},
      {"no type", only(R"({"id":"f"})"), "财务记录缺少类型"},
      {"type Price", only(R"({"id":"f","type":"Price"})"), "未知财务记录类型"},
      {"price with a note",
       only(
           R"({"id":"f","type":"price","asset":"BTC","value":{"amount":"1.00","asset":"USD"},"date":"2024-05-01","note":""})"),
       "财务记录含未知字段"},
      {"two records with one id", [](LedgerFixture& l) { l.finance_records.push_back(l.finance_records.front()); },
       kDuplicateId},
  });
}

// Absent asset and date members are reported by name, but an absent value gets the same message as
// a value of the wrong shape. Prices and rates share these rules, which is why one row uses type
// rate.
TEST(FinanceRecords, PricesAndRates) {
  // One message covers two faults: an asset priced in itself and a price of zero. Both rows use
  // well-formed amounts, so the amount checks let them through to this rule. An amount such as
  // 1.001 USD stops earlier, at the precision check, since USD has two decimals.
  const std::string kBadPrice = "价格或汇率无效";
  run_cases({
      {"no value", only(R"({"id":"f","type":"price","asset":"BTC","date":"2024-05-01"})"), "金额结构无效"},
      {"value as a number", only(R"({"id":"f","type":"price","asset":"BTC","value":5,"date":"2024-05-01"})"),
       "金额结构无效"},
      {"value of three decimals",
       only(R"({"id":"f","type":"rate","asset":"BTC","value":{"amount":"1.001","asset":"USD"},"date":"2024-05-01"})"),
       "金额必须是符合币种精度的十进制字符串"},
      {"no asset", only(R"({"id":"f","type":"price","value":{"amount":"1.00","asset":"USD"},"date":"2024-05-01"})"),
       "财务记录缺少 asset"},
      {"unknown asset",
       only(R"({"id":"f","type":"price","asset":"btc","value":{"amount":"1.00","asset":"USD"},"date":"2024-05-01"})"),
       kUnknownAsset},
      {"no date", only(R"({"id":"f","type":"price","asset":"BTC","value":{"amount":"1.00","asset":"USD"}})"),
       "财务记录缺少 date"},
      {"date as a timestamp",
       only(
           R"({"id":"f","type":"price","asset":"BTC","value":{"amount":"1.00","asset":"USD"},"date":"2024-05-01T00:00:00Z"})"),
       kNotADay},
      {"BTC in BTC",
       only(R"({"id":"f","type":"price","asset":"BTC","value":{"amount":"1.00","asset":"BTC"},"date":"2024-05-01"})"),
       kBadPrice},
      {"price of zero",
       only(R"({"id":"f","type":"price","asset":"BTC","value":{"amount":"0.00","asset":"USD"},"date":"2024-05-01"})"),
       kBadPrice},
  });
}

// The month passes through two checks with different messages. "2024-5" fails on its shape, while
// "2024-13" has the right shape and fails as a date.
TEST(FinanceRecords, Budgets) {
  // The two project rows show when the reference is looked up: a text must name a project, so an
  // order's id is refused, while JSON null is accepted as no project.
  run_cases({
      {"month 2024-5",
       only(R"({"id":"f","type":"budget","month":"2024-5","value":{"amount":"1.00","asset":"CNY"}})"),
       "预算月份无效"},
      {"month 2024-13",
       only(R"({"id":"f","type":"budget","month":"2024-13","value":{"amount":"1.00","asset":"CNY"}})"), kBadDate},
      {"no month", only(R"({"id":"f","type":"budget","value":{"amount":"1.00","asset":"CNY"}})"),
       "财务记录缺少 month"},
      {"negative", only(R"({"id":"f","type":"budget","month":"2024-05","value":{"amount":"-1.00","asset":"CNY"}})"),
       "预算不能为负"},
      {"project that is an order",
       only(
           R"({"id":"f","type":"budget","month":"2024-05","value":{"amount":"1.00","asset":"CNY"},"projectId":"order-1"})"),
       kReference},
      {"project null is not checked",
       only(
           R"({"id":"f","type":"budget","month":"2024-05","value":{"amount":"1.00","asset":"CNY"},"projectId":null})"),
       std::nullopt},
  });
}

// Builds a plan record with a fixed BTC quantity and USD prices. The arguments are pasted in
// unescaped, so they must already be valid inside JSON. extra must be empty or begin with a comma,
// because it follows the last fixed member directly: ,"cooldownDays":7 gives an ending of
// "review":"","cooldownDays":7}.
std::string plan(std::string_view entry, std::string_view target, std::string_view stop, std::string_view extra) {
  // The string_view arguments are converted explicitly because std::string has no operator+ for
  // them in the language versions in common use.
  return std::string(R"({"id":"f","type":"plan","asset":"BTC","quantity":{"amount":"0.10000000","asset":"BTC"},)") +
         R"("entry":{"amount":")" + std::string(entry) + R"(","asset":"USD"},"target":{"amount":")" +
         std::string(target) + R"(","asset":"USD"},"stop":{"amount":")" + std::string(stop) +
         R"(","asset":"USD"},"status":"PLANNED","date":"2024-05-01","review":"")" + std::string(extra) + "}";
}

TEST(FinanceRecords, Plans) {
  const std::string kBadPlan = "交易计划价格、数量或状态无效";
  // The cooldown must be a whole number from 0 to 365, with both ends accepted and 366 and -1
  // refused. Writing 5.0 is refused although it equals 5, so the number's form counts as well as
  // its value. An entry of 10.001 gives the amount message, not the plan message, because reading
  // the money comes first.
  run_cases({
      {"sound plan", only(plan("10.00", "12.00", "8.00", R"(,"cooldownDays":7)")), std::nullopt},
      {"stop equal to target", only(plan("10.00", "12.00", "12.00", R"(,"cooldownDays":7)")), kBadPlan},
      {"stop above entry", only(plan("10.00", "12.00", "11.00", R"(,"cooldownDays":7)")), kBadPlan},
      {"stop of zero", only(plan("10.00", "12.00", "0.00", R"(,"cooldownDays":7)")), kBadPlan},
      {"cooldown 366", only(plan("10.00", "12.00", "8.00", R"(,"cooldownDays":366)")), kBadPlan},
      {"cooldown -1", only(plan("10.00", "12.00", "8.00", R"(,"cooldownDays":-1)")), kBadPlan},
      {"cooldown 5.0", only(plan("10.00", "12.00", "8.00", R"(,"cooldownDays":5.0)")), kBadPlan},
      {"cooldown missing", only(plan("10.00", "12.00", "8.00", "")), kBadPlan},
      {"cooldown 0", only(plan("10.00", "12.00", "8.00", R"(,"cooldownDays":0)")), std::nullopt},
      {"cooldown 365", only(plan("10.00", "12.00", "8.00", R"(,"cooldownDays":365)")), std::nullopt},
      {"entry three decimals", only(plan("10.001", "12.00", "8.00", R"(,"cooldownDays":1)")),
       "金额必须是符合币种精度的十进制字符串"},
      {"status open",
       [](LedgerFixture& l) {
         // plan() has no parameter for the status, so this row edits the finished text of an
         // otherwise sound plan.
         std::string p = plan("10.00", "12.00", "8.00", R"(,"cooldownDays":1)");
         // 7 is the length of "PLANNED". If plan() stopped writing that word, find would return
         // npos and replace would throw std::out_of_range, so the row cannot pass unnoticed with
         // an unchanged record.
         p.replace(p.find("PLANNED"), 7, "open");
         l.finance_records = {json_of(p)};
       },
       kBadPlan},
      {"cooldownUntil as a timestamp",
       only(plan("10.00", "12.00", "8.00", R"(,"cooldownDays":1,"cooldownUntil":"2024-05-01T00:00:00Z")")),
       kNotADay},
      {"reviewDue not a text is not checked",
       only(plan("10.00", "12.00", "8.00", R"(,"cooldownDays":1,"reviewDue":3)")), std::nullopt},
      {"review of 20,001 bytes",
       [](LedgerFixture& l) {
         std::string p = plan("10.00", "12.00", "8.00", R"(,"cooldownDays":1)");
         // The pattern is 11 bytes long and offset 10 falls between the two quotes of the empty
         // review. Replacing zero characters there inserts the text as the review's value and
         // leaves the JSON well formed.
         p.replace(p.find(R"("review":"")") + 10, 0, std::string(20001, 'r'));
         l.finance_records = {json_of(p)};
       },
       "复盘过长"},
      {"review with a token",
       [](LedgerFixture& l) {
         std::string p = plan("10.00", "12.00", "8.00", R"(,"cooldownDays":1)");
         // Same insertion point as in the row above. The "ghp_" prefix with a single character
         // after it is enough to be reported as a credential, so the check does not wait for a
         // full-length token.
         p.replace(p.find(R"("review":"")") + 10, 0, "ghp_x");
         l.finance_records = {json_of(p)};
       },
       kCredential},
  });
}

// body goes in unescaped after a comma, so it must be a non-empty list of members without a
// leading comma, the opposite of what plan() expects for its extra argument.
std::string prefs(std::string_view id, std::string_view body) {
  return R"({"id":")" + std::string(id) + R"(","type":"preferences",)" + std::string(body) + "}";
}

// A tax rate follows the six-decimal rule of share weights and reuses its message, but a rate
// given as text has a message of its own. The integer 1 is accepted, so the whole is a valid rate.
TEST(FinanceRecords, PreferencesAndReconciliations) {
  // A reserve account must exist and be an asset account. A reconciliation must match its
  // account's asset: cash accepts CNY and refuses USD, and an account without an asset, such as
  // opening, has nothing to match, so it is refused too.
  run_cases({
      {"lotMethod fifo", only(prefs("p", R"("lotMethod":"fifo","showEntries":true,"taxRate":0.1)")), "账本设置无效"},
      {"showEntries as a text", only(prefs("p", R"("lotMethod":"LIFO","showEntries":"yes","taxRate":0.1)")),
       "账本设置无效"},
      {"taxRate as a text", only(prefs("p", R"("lotMethod":"LIFO","showEntries":false,"taxRate":"0.1")")),
       "预留比例无效"},
      {"taxRate of seven decimals",
       only(prefs("p", R"("lotMethod":"LIFO","showEntries":false,"taxRate":0.1234567)")), kWeight},
      {"taxRate 1", only(prefs("p", R"("lotMethod":"LIFO","showEntries":false,"taxRate":1)")), std::nullopt},
      {"reserve naming no account",
       only(prefs("p", R"("lotMethod":"FIFO","showEntries":true,"taxRate":0,"reserveAccountId":"nope")")),
       "预留账户不存在"},
      {"reserve on a liability",
       only(prefs("p", R"("lotMethod":"FIFO","showEntries":true,"taxRate":0,"reserveAccountId":"card")")),
       "预留账户必须是资产账户"},
      {"two sound preferences",
       [](LedgerFixture& l) {
         // One more record is enough for a duplicate because the base ledger already holds a
         // preferences record. The id p2 is new, so the duplicate id check stays quiet.
         l.finance_records.push_back(json_of(prefs("p2", R"("lotMethod":"FIFO","showEntries":true,"taxRate":0)")));
       },
       "重复账本设置"},
      {"two preferences, the first on a liability",
       [](LedgerFixture& l) {
         // On its own, the first record would be refused for reserving on a liability. The
         // duplicate message expected here means that the reserve account is judged after the
         // second preferences record has been noticed.
         l.finance_records = {
             json_of(prefs("p1", R"("lotMethod":"FIFO","showEntries":true,"taxRate":0,"reserveAccountId":"card")")),
             json_of(prefs("p2", R"("lotMethod":"FIFO","showEntries":true,"taxRate":0)"))};
       },
       "重复账本设置"},
      {"reconciling no account",
       only(
           R"({"id":"r","type":"reconciliation","accountId":"nope","date":"2024-05-01","balance":{"amount":"1.00","asset":"CNY"},"createdAt":"2024-05-01"})"),
       "对账账户不存在"},
      {"reconciling an account without asset",
       only(
           R"({"id":"r","type":"reconciliation","accountId":"opening","date":"2024-05-01","balance":{"amount":"1.00","asset":"CNY"},"createdAt":"2024-05-01"})"),
       "对账币种不匹配"},
      {"reconciling in another asset",
       only(
           R"({"id":"r","type":"reconciliation","accountId":"cash","date":"2024-05-01","balance":{"amount":"1.00","asset":"USD"},"createdAt":"2024-05-01"})"),
       "对账币种不匹配"},
      {"createdAt unreadable",
       only(
           R"({"id":"r","type":"reconciliation","accountId":"cash","date":"2024-05-01","balance":{"amount":"1.00","asset":"CNY"},"createdAt":"now"})"),
       kBadDate},
      {"no createdAt",
       only(
           R"({"id":"r","type":"reconciliation","accountId":"cash","date":"2024-05-01","balance":{"amount":"1.00","asset":"CNY"}})"),
       "财务记录缺少 createdAt"},
  });
}

TEST(FinanceRecords, MemberReaders) {
  const json::Value record = json_of(R"({"a":"text","n":1,"m":["12.50","CNY"]})");
  const json::Object& object = record.as_object();
  // ASSERT stops the test here on failure, so the next line does not dereference a failed result.
  ASSERT_TRUE(require_record_text(object, "a").ok());
  EXPECT_EQ(*require_record_text(object, "a"), "text");
  // A member of the wrong type and an absent one give the same message, which ends with the key
  // that was asked for.
  EXPECT_EQ(require_record_text(object, "n").error(), "财务记录缺少 n");
  EXPECT_EQ(require_record_text(object, "zz").error(), "财务记录缺少 zz");
  Result<RecordMoney> money = read_record_money(object, "m");  // the array form reads too
  ASSERT_TRUE(money.ok());
  // CNY has two decimals, so "12.50" becomes 12.50 x 100 = 1250 minor units.
  EXPECT_TRUE(money->minor_units == 1250);
  EXPECT_EQ(read_record_money(object, "a").error(), "金额结构无效");
}

// A record is identified by its kind and data id together: the pair may not repeat, but one id may
// appear under two kinds. These ids also stand apart from the ledger's id space, so reusing the id
// of the account cash is accepted. Kinds the ledger handles itself, such as Transaction, are
// refused here.
TEST(OpaqueRecords, RulesInOrder) {
  const std::string kInvalid = "未知记录无效或重复";
  auto only_opaque = [](std::vector<std::string> records) {
    // The list is copied into the returned function, because the parameter is gone by the time the
    // case runs.
    return [records](LedgerFixture& l) {
      // The base ledger's opaque records are dropped first, so a duplicate can come only from the
      // row's own list.
      l.opaque_records.clear();
      for (const std::string& r : records) l.opaque_records.push_back(json_of(r));
    };
  };
  // A record whose compact JSON is `size` bytes.
  auto sized = [](size_t size) {
    // The text has no spaces, so its length equals that of its compact form. Adding whitespace to
    // either literal would make the measured size differ from the requested one.
    const std::string head = R"({"data":{"id":"big","pad":")";
    const std::string tail = R"("},"kind":"Blob"})";
    // head is 27 bytes and tail 17, so a request for 1048576 gets 1048532 padding characters. size
    // must be at least 44, since the unsigned subtraction would otherwise wrap to a huge count.
    return head + std::string(size - head.size() - tail.size(), 'p') + tail;
  };
  // The size limit is inclusive: 1048576 bytes pass and one more byte fails, with the same message
  // as a duplicate or a reserved kind.
  run_cases({
      {"not an object", only_opaque({"[\"Widget\",{\"id\":\"w\"}]"}), "未知记录缺少类型"},
      {"kind a number", only_opaque({R"({"kind":1,"data":{"id":"w"}})"}), "未知记录缺少类型"},
      {"no data", only_opaque({R"({"kind":"Widget"})"}), "未知记录缺少 ID"},
      {"numeric data id", only_opaque({R"({"kind":"Widget","data":{"id":7}})"}), "未知记录缺少 ID"},
      {"blank id", only_opaque({R"({"kind":"Widget","data":{"id":""}})"}), kField},
      {"id with a token", only_opaque({R"({"kind":"Widget","data":{"id":"ghp_1"}})"}), kCredential},
      {"kind Transaction", only_opaque({R"({"kind":"Transaction","data":{"id":"w"}})"}), kInvalid},
      {"kind FinanceRecord", only_opaque({R"({"kind":"FinanceRecord","data":{"id":"w"}})"}), kInvalid},
      {"same kind and id twice",
       only_opaque({R"({"kind":"Widget","data":{"id":"w"}})", R"({"kind":"Widget","data":{"id":"w","x":1}})"}),
       kInvalid},
      {"same id under two kinds",
       only_opaque({R"({"kind":"Widget","data":{"id":"w"}})", R"({"kind":"Gadget","data":{"id":"w"}})"}),
       std::nullopt},
      {"id of an account", only_opaque({R"({"kind":"Widget","data":{"id":"cash"}})"}), std::nullopt},
      {"1 MiB exactly", only_opaque({sized(1048576)}), std::nullopt},
      {"1 MiB and a byte", only_opaque({sized(1048577)}), kInvalid},
  });
}

}  // namespace
}  // namespace tarnu::ledger
