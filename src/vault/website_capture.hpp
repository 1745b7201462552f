// Website accounts from the browser extension: the page's URL becomes its
// origin, and the fact that one of the user's identities has an account
// there becomes a "Website Account" entity with an origin field and a
// relation to the identity, saved at once (no capture, no model, no
// proposal). The same account captured again changes nothing.
//
// The caller holds the vault lock for the whole call. Any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "vault/snapshot.hpp"
#include "vault/vault_access.hpp"

namespace tarnu::vault {

// The ASCII origin of an absolute http or https URL: scheme, "://", the
// host, and ":port" only when it is not the scheme's default. Credentials,
// path, query and fragment are dropped. "网页 URL 无效" when the text does not
// parse, "仅接受 http/https 网页" for another scheme or no host.
Result<std::string> check_web_page_url(std::string_view url);

struct WebsiteAccount {
  std::string entity_id;  // the account's entity, new or reused
  Snapshot snapshot;      // the vault as saved, or as read when reused
  std::string origin;     // the page's origin, the value of the account's origin field
  std::string host;       // the origin's host
};

// Records that the identity `identity_id` (an ACTIVE entity of category
// "Email" or "Identity") has an account at the URL's origin. In order:
// require_unlocked, read_snapshot, "捕获内容过长" (title over 2000 bytes or URL
// over 8192), "选择的身份不存在或未启用", the URL's message; then the first
// account entity of that origin already linked to the identity by the
// relation type the identity's category gives is answered with the vault
// as read, or a new one is made and saved (write_snapshot's message).
Result<WebsiteAccount> save_website_account(VaultAccess& vault, std::string_view title, std::string_view url,
                                            std::string_view identity_id);

// The same with the maker of the three new ids (entity, field, relation,
// asked in that order).
Result<WebsiteAccount> save_website_account(VaultAccess& vault, std::string_view title, std::string_view url,
                                            std::string_view identity_id,
                                            const std::function<std::string()>& new_id);

}  // namespace tarnu::vault
