// The browser extension's two requests and their answers: "prepare_capture"
// shows the page as it will be recorded with the identities (e-mail
// addresses and identities of the vault) it can be linked to;
// "commit_capture" records the website account, linked to the chosen one.
//
// A request is an object tagged by "action" (keys exact, undeclared keys
// ignored, a repeated key keeps its last value) or an array of the tag and
// the fields in order. Answers are result envelopes, compact with sorted
// keys. answer_request takes the vault lock and releases it before it
// returns. Any thread.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "commands/slot.hpp"
#include "json/record.hpp"
#include "json/value.hpp"
#include "platform/result.hpp"
#include "store/vault_session.hpp"
#include "vault/snapshot.hpp"
#include "vault/website_capture.hpp"

namespace tarnu::bridge {

inline constexpr const char* kBadRequest = "请求格式无效";
inline constexpr const char* kLockFailed = "Vault 状态锁定失败";
inline constexpr const char* kNotReady = "Tarnu 未运行或仍处于锁定状态";

struct PrepareCapture {
  std::string title, url;
  std::optional<std::string> favicon;
};

struct CommitCapture {
  std::string title, url;
  std::optional<std::string> favicon;  // read, not used
  std::string identity_id;
};

using Request = std::variant<PrepareCapture, CommitCapture>;

// The request in `value`, or kBadRequest.
Result<Request> read_request(const json::Value& value);

struct IdentityChoice {
  std::string category, id, name;
};

struct PagePreview {
  std::optional<std::string> favicon;
  std::string title, url;  // url: the page's origin
};

struct PrepareReply {
  std::vector<IdentityChoice> identities;
  PagePreview page;
};

struct CommitReply {
  std::string entity_id;
  vault::Snapshot snapshot;  // the account entity and its link alone
};

constexpr auto json_record_of(json::RecordTag<IdentityChoice>) {
  using namespace json;
  return record<IdentityChoice>("IdentityChoice", key<Text>("category", &IdentityChoice::category),
                                key<Text>("id", &IdentityChoice::id), key<Text>("name", &IdentityChoice::name));
}

constexpr auto json_record_of(json::RecordTag<PagePreview>) {
  using namespace json;
  return record<PagePreview>("PagePreview", key<OptionalText>("favicon", &PagePreview::favicon).optional(),
                             key<Text>("title", &PagePreview::title), key<Text>("url", &PagePreview::url));
}

constexpr auto json_record_of(json::RecordTag<PrepareReply>) {
  using namespace json;
  return record<PrepareReply>("PrepareReply",
                              key<ListOf<RecordOf<IdentityChoice>>>("identities", &PrepareReply::identities),
                              key<RecordOf<PagePreview>>("page", &PrepareReply::page));
}

constexpr auto json_record_of(json::RecordTag<CommitReply>) {
  using namespace json;
  return record<CommitReply>("CommitReply", key<Text>("entityId", &CommitReply::entity_id),
                             key<RecordOf<vault::Snapshot>>("snapshot", &CommitReply::snapshot));
}

// Every entity of category exactly "Email" or "Identity", whatever its
// status, in the snapshot's order, but for SECRET ones (the page links
// those).
std::vector<IdentityChoice> collect_identity_choices(const std::vector<domain::Entity>& entities);

// What the browser is shown of a saved vault: the account entity and the
// relations that link it to the identity, with the saved revision; no
// other record and no AI settings. Nothing SECRET goes: SECRET fields and
// links are left out, and a SECRET account is shown as its id, category,
// status, privacy and times, named by the origin's host, with no tags and
// no field but its origin field (kept whatever its privacy: the browser
// sent that origin itself).
vault::Snapshot account_snapshot(const vault::WebsiteAccount& saved, const std::string& identity_id);

// Serves one request against the vault: the lock, the unlocked test (which
// reads the session and changes nothing), then the operation. Answers the
// envelope text.
std::string answer_request(commands::Slot<store::VaultSession>& vault, const Request& request);

// {"error": text, "ok": false}
std::string failure_reply(std::string_view text);

}  // namespace tarnu::bridge
