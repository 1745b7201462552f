/*
 * Holds the field tests that ledger validation shares, and the index that answers whether an
 * entity id exists under a category. The text tests pass credential and calendar questions on to
 * the domain checks. The index must be filled through add before references are checked against
 * it.
 */
#include "ledger/field_checks.hpp"

#include "domain/checks.hpp"
#include "platform/unicode.hpp"

namespace tarnu::ledger {
namespace {

constexpr const char* kFieldMissingOrTooLong = "账本字段缺失或过长";
constexpr const char* kDuplicateLedgerId = "重复账本记录 ID";
constexpr const char* kDateNotADay = "账本日期需要明确到日";
constexpr const char* kBadPrivacy = "隐私级别无效";
constexpr const char* kMissingReference = "账本引用的实体、项目或订单不存在";

constexpr size_t kMaxLedgerTextBytes = 200;

bool is_short_ledger_text(std::string_view text) {
  return text.size() <= kMaxLedgerTextBytes && !platform::is_blank(text);
}

}  // namespace

// The insertion comes last, so an id refused for its text never enters the set.
Result<void> check_ledger_record_id(platform::FlatIdSet& ledger_ids, std::string_view id) {
  if (!is_short_ledger_text(id)) return fail(kFieldMissingOrTooLong);
  if (auto credential = domain::detect_credential_text(id); !credential) return credential;
  if (!ledger_ids.insert(id)) return fail(kDuplicateLedgerId);
  return {};
}

Result<void> check_ledger_text(std::string_view text) {
  if (!is_short_ledger_text(text)) return fail(kFieldMissingOrTooLong);
  return domain::detect_credential_text(text);
}

Result<void> check_ledger_date(std::string_view text) {
  // The length is tested first, so a date with a time attached is refused here whatever
  // check_date_text accepts.
  if (text.size() != 10) return fail(kDateNotADay);
  return domain::check_date_text(text);
}

Result<void> check_ledger_privacy(std::string_view text) {
  if (text == "PUBLIC" || text == "PRIVATE" || text == "SECRET") return {};
  return fail(kBadPrivacy);
}

void EntityCategoryIndex::add(std::string_view id, std::string_view category) {
  auto [first, added] = first_.try_emplace(id, Category{category, kNoMore});
  if (added) return;
  // A repeated id: its new category goes to the front of its chain.
  more_.push_back(Category{category, first->next});
  // Links are indexes because push_back may move the elements of `more_`. Adding A, B, C under one
  // id leaves A in the table pointing at C, and C pointing at B.
  first->next = static_cast<uint32_t>(more_.size() - 1);
}

bool EntityCategoryIndex::contains(std::string_view id, std::optional<std::string_view> category) const {
  const Category* held = first_.find(id);
  if (held == nullptr) return false;
  if (!category) return true;
  for (;;) {
    if (held->name == *category) return true;
    if (held->next == kNoMore) return false;
    held = &more_[held->next];
  }
}

Result<void> check_ledger_references(const EntityCategoryIndex& entities, std::optional<std::string_view> reference,
                                     std::optional<std::string_view> category) {
  if (!reference) return {};
  if (!entities.contains(*reference, category)) return fail(kMissingReference);
  return {};
}

}  // namespace tarnu::ledger
