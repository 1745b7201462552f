/*
 * Turns a parsed request into a typed one and answers it with a JSON envelope. read_request
 * accepts an object or an array and brings both to the same Fields, so the type checks are written
 * once. answer_request enters the vault slot, tests that the session is active and runs the
 * operation. Preparing only views the snapshot, while committing saves an account and replies with
 * a cut-down copy of the result. What either reply takes from the vault's records is first
 * filtered by their privacy mark.
 */
#include "bridge/bridge_request.hpp"

#include <utility>

#include "json/writer.hpp"

namespace tarnu::bridge {
namespace {

constexpr const char* kPrepare = "prepare_capture";
constexpr const char* kCommit = "commit_capture";

// The fields of one request, read from an object's members or an array's
// elements; `present` tells a missing field from a null one.
struct Fields {
  // A null pointer means the request lacks the field; a JSON null is a pointer to a null value.
  // The pointers borrow from the request value, which must outlive them.
  const json::Value* title = nullptr;
  const json::Value* url = nullptr;
  const json::Value* favicon = nullptr;
  const json::Value* identity_id = nullptr;
};

// For required fields: missing, null and non-string values fail, but an empty string passes.
bool read_text(const json::Value* v, std::string& out) {
  if (v == nullptr || !v->is_string()) return false;
  out = v->as_string();
  return true;
}

// Absent and null both mean no favicon.
bool read_favicon(const json::Value* v, std::optional<std::string>& out) {
  if (v == nullptr || v->is_null()) return true;
  if (!v->is_string()) return false;
  out = v->as_string();
  return true;
}

Result<Request> read_fields(std::string_view action, const Fields& f) {
  // Any action but kPrepare is read as a commit, so the text must have come through
  // read_request_action.
  if (action == kPrepare) {
    PrepareCapture p;
    if (!read_text(f.title, p.title) || !read_text(f.url, p.url) || !read_favicon(f.favicon, p.favicon)) {
      return fail(kBadRequest);
    }
    return Request(std::move(p));
  }
  CommitCapture c;
  if (!read_text(f.title, c.title) || !read_text(f.url, c.url) || !read_favicon(f.favicon, c.favicon) ||
      !read_text(f.identity_id, c.identity_id)) {
    return fail(kBadRequest);
  }
  return Request(std::move(c));
}

// The tag, when it is one of the two texts exactly.
std::optional<std::string_view> read_request_action(const json::Value* tag) {
  if (tag == nullptr || !tag->is_string()) return std::nullopt;
  const std::string& text = tag->as_string();
  // Returns the constant rather than the request's text, so the view does not depend on the
  // request's lifetime.
  if (text == kPrepare) return kPrepare;
  if (text == kCommit) return kCommit;
  return std::nullopt;
}

std::string success_reply(json::Value data) {
  json::Object envelope;
  envelope.insert("data", std::move(data));
  envelope.insert("ok", json::Value(true));
  return json::to_compact_text(json::Value(std::move(envelope)));
}

bool is_link_type(const std::string& type) { return type == "REGISTERED_WITH" || type == "AUTHENTICATES_WITH"; }

bool is_secret(const std::string& privacy) { return privacy == "SECRET"; }

// The account's origin field: its first field "origin" holding the origin,
// as the reuse of an account looks at it.
std::optional<size_t> origin_field_of(const domain::Entity& account, const std::string& origin) {
  for (size_t i = 0; i < account.fields.size(); ++i) {
    const domain::Field& f = account.fields[i];
    // The first "origin" field decides alone: with the values A and then B, a search for B finds
    // nothing.
    if (f.key == "origin") {
      if (f.value.is_string() && f.value.as_string() == origin) return i;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// The account as account_snapshot shows it.
domain::Entity shown_account(const domain::Entity& account, const vault::WebsiteAccount& saved) {
  const std::optional<size_t> origin = origin_field_of(account, saved.origin);
  if (is_secret(account.privacy)) {
    // No template, no tags, no field but the origin.
    domain::Entity reduced{account.id,      saved.host, std::nullopt, account.category,   account.status,
                           account.privacy, {},         {},           account.created_at, account.updated_at};
    if (origin) reduced.fields.push_back(account.fields[*origin]);
    return reduced;
  }
  domain::Entity shown = account;
  shown.fields.clear();
  for (size_t i = 0; i < account.fields.size(); ++i) {
    // An empty origin equals no index, so without an origin field only the fields that are not
    // SECRET remain.
    if (!is_secret(account.fields[i].privacy) || i == origin) shown.fields.push_back(account.fields[i]);
  }
  return shown;
}

// The operation itself, with the lock held and the session unlocked.
Result<json::Value> run_request(store::VaultSession& session, const Request& request) {
  if (const auto* prepare = std::get_if<PrepareCapture>(&request)) {
    // Checked before the vault is viewed, so a bad address fails early. The result is the origin,
    // which the preview shows in place of the full address.
    Result<std::string> origin = vault::check_web_page_url(prepare->url);
    if (!origin.ok()) return origin.take_error();
    // The identities are picked from the vault where the session keeps it,
    // not from a copy of the whole vault.
    std::vector<IdentityChoice> identities;
    Result<void> viewed = session.view_snapshot([&](const vault::Snapshot& snapshot) -> Result<void> {
      // Copied out inside the callback, because the reply is built after the view has ended.
      identities = collect_identity_choices(snapshot.entities);
      return {};
    });
    if (!viewed.ok()) return viewed.take_error();
    PrepareReply reply{std::move(identities), PagePreview{prepare->favicon, prepare->title, std::move(*origin)}};
    return json::record_to_value(reply);
  }
  const auto& commit = std::get<CommitCapture>(request);
  Result<vault::WebsiteAccount> saved =
      vault::save_website_account(session, commit.title, commit.url, commit.identity_id);
  if (!saved.ok()) return saved.take_error();
  CommitReply reply{saved->entity_id, account_snapshot(*saved, commit.identity_id)};
  return json::record_to_value(reply);
}

}  // namespace

Result<Request> read_request(const json::Value& value) {
  if (value.is_object()) {
    const json::Object& o = value.as_object();
    std::optional<std::string_view> action = read_request_action(o.find("action"));
    if (!action) return fail(kBadRequest);
    // identity_id is looked up for both actions; a prepare request that carries one is still
    // accepted, as read_fields ignores it there.
    return read_fields(*action, Fields{o.find("title"), o.find("url"), o.find("favicon"), o.find("identity_id")});
  }
  if (value.is_array()) {
    const json::Array& a = value.as_array();
    std::optional<std::string_view> action = read_request_action(a.empty() ? nullptr : &a[0]);
    if (!action) return fail(kBadRequest);
    // Exactly the variant's fields, favicon present even when null.
    const size_t expected = *action == kPrepare ? 4 : 5;
    // The tag counts too: prepare has tag, title, url and favicon, and commit adds identity_id.
    // This test also keeps the indexes below in range.
    if (a.size() != expected) return fail(kBadRequest);
    return read_fields(*action, Fields{&a[1], &a[2], &a[3], expected == 5 ? &a[4] : nullptr});
  }
  return fail(kBadRequest);
}

std::vector<IdentityChoice> collect_identity_choices(const std::vector<domain::Entity>& entities) {
  std::vector<IdentityChoice> choices;
  for (const domain::Entity& e : entities) {
    if ((e.category == "Email" || e.category == "Identity") && !is_secret(e.privacy)) {
      choices.push_back({e.category, e.id, e.name});
    }
  }
  return choices;
}

vault::Snapshot account_snapshot(const vault::WebsiteAccount& saved, const std::string& identity_id) {
  vault::Snapshot shown;
  // Only the revision is copied here. Members not filled below keep their defaults, so one added
  // to Snapshot stays out of the reply until it is copied on purpose.
  shown.revision = saved.snapshot.revision;
  for (const domain::Entity& e : saved.snapshot.entities) {
    if (e.id == saved.entity_id) {
      shown.entities.push_back(shown_account(e, saved));
      break;
    }
  }
  for (const domain::Relation& r : saved.snapshot.relations) {
    // Only links that run from the account to the identity count; one stored in the opposite
    // direction is left out.
    if (r.source_id == saved.entity_id && r.target_id == identity_id && is_link_type(r.type) &&
        !is_secret(r.privacy)) {
      shown.relations.push_back(r);
    }
  }
  return shown;
}

std::string failure_reply(std::string_view text) {
  json::Object envelope;
  envelope.insert("error", json::Value(text));
  envelope.insert("ok", json::Value(false));
  return json::to_compact_text(json::Value(std::move(envelope)));
}

std::string answer_request(commands::Slot<store::VaultSession>& vault, const Request& request) {
  bool ran = false;
  // Starting as a failure gives data a value before the slot runs; ran, not this text, tells
  // whether the body was entered.
  Result<json::Value> data = fail(kLockFailed);
  try {
    data = vault.with([&](store::VaultSession& session) -> Result<json::Value> {
      ran = true;
      // Tested in the same slot visit as the operation, so both happen under one hold of the lock.
      if (!session.is_session_active()) return fail(kNotReady);
      return run_request(session, request);
    });
  } catch (const commands::SlotFault&) {
    return failure_reply(kLockFailed);
  }
  // The slot answers its own text without running the body once poisoned.
  if (!ran) return failure_reply(kLockFailed);
  // An error from the session test or the operation reaches the client with its own text, unlike a
  // slot failure, which is reported as kLockFailed.
  return data.ok() ? success_reply(std::move(*data)) : failure_reply(data.error());
}

}  // namespace tarnu::bridge
