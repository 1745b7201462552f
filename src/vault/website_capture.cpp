/*
 * Reduces a page address to its origin and keeps one linked account per origin, identity and
 * relation type. Both public entry points go through origin_of, so a checked address and a saved
 * one give the same text. Saving works on a whole snapshot in memory: it reads it, looks for an
 * account already held, and only when there is none appends an entity and a relation and hands
 * everything back to the vault. The first error ends the call before anything is written.
 */
#include "vault/website_capture.hpp"

#include <optional>

#include "domain/checks.hpp"
#include "domain/defaults.hpp"
#include "platform/unicode.hpp"
#include "platform/url.hpp"

namespace tarnu::vault {
namespace {

constexpr const char* kBadUrl = "网页 URL 无效";
constexpr const char* kNotWebPage = "仅接受 http/https 网页";
constexpr const char* kTooLong = "捕获内容过长";
constexpr const char* kNoIdentity = "选择的身份不存在或未启用";

constexpr size_t kMaxTitleBytes = 2000;
constexpr size_t kMaxUrlBytes = 8192;
// Counted in code points, unlike the two byte limits above: 200 Chinese characters take 600 bytes
// in UTF-8 and still fit.
constexpr size_t kMaxNameChars = 200;

// Written to new accounts and searched for by linked_account. If it changed, accounts already
// stored would no longer be found and would be made a second time.
constexpr const char* kAccountCategory = "Website Account";

struct Origin {
  std::string text;  // scheme://host[:port]
  std::string host;
};

Result<Origin> origin_of(std::string_view url) {
  const std::optional<platform::Url> parsed = platform::parse_url(url);
  if (!parsed) return fail(kBadUrl);
  // A missing host and an empty one are both refused here; the dereferences below rely on it.
  if ((parsed->scheme != "http" && parsed->scheme != "https") || !parsed->host || parsed->host->empty()) {
    return fail(kNotWebPage);
  }
  // The parser has already lower-cased the host, put names in their ASCII
  // form and dropped a default port; credentials are simply not copied.
  Origin origin{parsed->scheme + "://" + *parsed->host, *parsed->host};
  if (parsed->port) {
    origin.text += ':';
    origin.text += std::to_string(*parsed->port);
  }
  return origin;
}

// The relation type an identity of this category is linked by, or none
// when the category names no identity.
std::optional<std::string> link_type_of(std::string_view category) {
  // The type is also part of the match in linked_account, so an identity whose category changes
  // from one to the other no longer matches its earlier accounts.
  if (category == "Email") return "REGISTERED_WITH";
  if (category == "Identity") return "AUTHENTICATES_WITH";
  return std::nullopt;
}

// The first 200 characters of the trimmed title; the origin's host when the
// title is blank.
std::string account_name(std::string_view title, const Origin& origin) {
  const std::string_view trimmed = platform::trim_white_space(title);
  if (trimmed.empty()) return origin.host;
  size_t end = 0, chars = 0;
  // The call moves `end` past one whole code point, so the cut never falls inside a character.
  while (end < trimmed.size() && chars < kMaxNameChars) {
    platform::next_code_point(trimmed, end);
    ++chars;
  }
  return std::string(trimmed.substr(0, end));
}

// The answer points into `s.entities` and holds only while that vector is unchanged. The account's
// status is not looked at.
const domain::Entity* linked_account(const Snapshot& s, std::string_view origin, std::string_view identity_id,
                                     std::string_view link_type) {
  for (const domain::Entity& e : s.entities) {
    if (e.category != kAccountCategory) continue;
    for (const domain::Field& f : e.fields) {
      if (f.key != "origin" || !f.value.is_string() || f.value.as_string() != origin) continue;
      for (const domain::Relation& r : s.relations) {
        if (r.source_id == e.id && r.target_id == identity_id && r.type == link_type) return &e;
      }
      // Leaves only the field loop: an account of this origin linked to another identity does not
      // end the search.
      break;  // only the first origin field of an entity is looked at
    }
  }
  return nullptr;
}

}  // namespace

Result<std::string> check_web_page_url(std::string_view url) {
  Result<Origin> origin = origin_of(url);
  if (!origin) return origin.take_error();
  return std::move(origin->text);
}

Result<WebsiteAccount> save_website_account(VaultAccess& vault, std::string_view title, std::string_view url,
                                            std::string_view identity_id) {
  return save_website_account(vault, title, url, identity_id, domain::new_record_id);
}

Result<WebsiteAccount> save_website_account(VaultAccess& vault, std::string_view title, std::string_view url,
                                            std::string_view identity_id,
                                            const std::function<std::string()>& new_id) {
  if (auto r = vault.require_unlocked(); !r) return r.take_error();
  Result<Snapshot> read = vault.read_snapshot();
  if (!read) return read.take_error();
  Snapshot snapshot = std::move(*read);
  if (title.size() > kMaxTitleBytes || url.size() > kMaxUrlBytes) return fail(kTooLong);

  // Stays empty for an unknown id, an inactive entity or an unsuitable category, so one test below
  // answers all three.
  std::optional<std::string> link_type;
  for (const domain::Entity& e : snapshot.entities) {
    if (e.id != identity_id) continue;
    if (e.status == "ACTIVE") link_type = link_type_of(e.category);
    break;
  }
  if (!link_type) return fail(kNoIdentity);

  Result<Origin> origin = origin_of(url);
  if (!origin) return origin.take_error();
  if (const domain::Entity* held = linked_account(snapshot, origin->text, identity_id, *link_type)) {
    // Copied first, because `held` points into the snapshot that the next line moves away.
    std::string id = held->id;
    return WebsiteAccount{std::move(id), std::move(snapshot), std::move(origin->text), std::move(origin->host)};
  }

  domain::Entity account;
  account.id = new_id();
  // Read once, so the entity's two times and the relation's time are equal.
  const std::string now = domain::now_rfc3339();
  account.name = account_name(title, *origin);
  account.template_id = "website-account";
  account.category = kAccountCategory;
  account.status = "ACTIVE";
  account.privacy = "PRIVATE";
  account.tags = {"captured"};
  domain::Field field;
  field.id = new_id();
  field.entity_id = account.id;
  field.key = "origin";
  field.value_type = "url";
  field.value = json::Value(origin->text);
  field.privacy = "PRIVATE";
  field.searchable = true;
  account.fields.push_back(std::move(field));
  account.created_at = now;
  account.updated_at = now;
  // Runs from account to identity, the direction linked_account tests; reversed, the next capture
  // would not find it.
  domain::Relation link{new_id(), account.id, *link_type, std::string(identity_id), std::nullopt, "PRIVATE", now};

  std::string entity_id = account.id;
  snapshot.entities.push_back(std::move(account));
  snapshot.relations.push_back(std::move(link));
  Result<Snapshot> saved = vault.write_snapshot(std::move(snapshot), {});
  if (!saved) return saved.take_error();
  // Answers the snapshot the vault returned, since saving raises its revision.
  return WebsiteAccount{std::move(entity_id), std::move(*saved), std::move(origin->text), std::move(origin->host)};
}

}  // namespace tarnu::vault
