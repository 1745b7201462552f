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

Result<void> check_ledger_record_id(std::unordered_set<std::string>& ledger_ids,
                                    std::string_view id) {
  if (!is_short_ledger_text(id)) return fail(kFieldMissingOrTooLong);
  if (auto credential = domain::detect_credential_text(id); !credential) return credential;
  if (!ledger_ids.emplace(id).second) return fail(kDuplicateLedgerId);
  return {};
}

Result<void> check_ledger_text(std::string_view text) {
  if (!is_short_ledger_text(text)) return fail(kFieldMissingOrTooLong);
  return domain::detect_credential_text(text);
}

Result<void> check_ledger_date(std::string_view text) {
  if (text.size() != 10) return fail(kDateNotADay);
  return domain::check_date_text(text);
}

Result<void> check_ledger_privacy(std::string_view text) {
  if (text == "PUBLIC" || text == "PRIVATE" || text == "SECRET") return {};
  return fail(kBadPrivacy);
}

void EntityCategoryIndex::add(std::string_view id, std::string_view category) {
  categories_[std::string(id)].emplace_back(category);
}

bool EntityCategoryIndex::contains(std::string_view id,
                                   std::optional<std::string_view> category) const {
  const auto found = categories_.find(std::string(id));
  if (found == categories_.end()) return false;
  if (!category) return true;
  for (const std::string& held : found->second) {
    if (held == *category) return true;
  }
  return false;
}

Result<void> check_ledger_references(const EntityCategoryIndex& entities,
                                     std::optional<std::string_view> reference,
                                     std::optional<std::string_view> category) {
  if (!reference) return {};
  if (!entities.contains(*reference, category)) return fail(kMissingReference);
  return {};
}

}  // namespace tarnu::ledger
