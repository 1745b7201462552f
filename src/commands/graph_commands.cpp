// The bodies over the graph and the captures: load and save, search and
// the impact walk, a new text capture and the clipboard. Each holds the
// vault lock from its read to the end of its save; checks that need no
// vault come first, before the lock.

#include "commands/command_bodies.hpp"
#include "commands/graph_queries.hpp"
#include "commands/vault_frame.hpp"
#include "domain/checks.hpp"
#include "domain/defaults.hpp"
#include "platform/unicode.hpp"
#include "vault/website_capture.hpp"

namespace tarnu::commands {
namespace {

constexpr size_t kMaxCaptureChars = 10000;

// 1 to 10,000 characters once trimmed, counted on the text as received.
bool capture_text_fits(std::string_view text) {
  return !platform::is_blank(text) && platform::count_chars(text) <= kMaxCaptureChars;
}

}  // namespace

Result<vault::Snapshot> load_snapshot(VaultHold& vault) {
  return vault.with([](store::VaultSession& session) { return session.read_snapshot(); });
}

Result<std::string> load_snapshot_text(VaultHold& vault, std::string_view form,
                                       store::VaultSession::TextForm reform) {
  return vault.with([&](store::VaultSession& session) { return session.snapshot_text(form, reform); });
}

Result<store::VaultSession::SharedText> load_snapshot_shared(VaultHold& vault, std::string_view form,
                                                             store::VaultSession::TextForm reform) {
  return vault.with([&](store::VaultSession& session) { return session.shared_snapshot_text(form, reform); });
}

Result<vault::Snapshot> save_snapshot(VaultHold& vault, vault::Snapshot snapshot,
                                      const std::vector<std::string>& unlink_ids) {
  // write_snapshot reads the stored vault itself.
  return vault.with(
      [&](store::VaultSession& session) { return session.write_snapshot(std::move(snapshot), unlink_ids); });
}

Result<std::vector<std::string>> search_snapshot(VaultHold& vault, std::string_view query) {
  return with_snapshot(vault, [&](const vault::Snapshot& s) -> Result<std::vector<std::string>> {
    return search_entity_ids(s, query);
  });
}

Result<std::vector<std::string>> impact_lookup(VaultHold& vault, std::string_view entity_id, uint64_t hops) {
  return with_snapshot(vault, [&](const vault::Snapshot& s) -> Result<std::vector<std::string>> {
    return collect_impacted_ids(s, entity_id, hops);
  });
}

Result<vault::Snapshot> begin_text_capture(VaultHold& vault, std::string_view text,
                                           const std::optional<std::string>& input_type) {
  if (!capture_text_fits(text)) return fail("请输入 1–10000 字的记忆");
  if (Result<void> clean = domain::detect_credential_text(text); !clean.ok()) return clean.take_error();
  std::string type = input_type.value_or("text");
  if (type != "text" && type != "voice" && type != "clipboard") return fail("输入来源无效");

  return change_vault(vault, [&](vault::Snapshot& snapshot) -> Result<VaultChange> {
    capture::Capture entry;
    entry.id = domain::new_record_id();
    entry.raw_text = std::string(platform::trim_white_space(text));
    entry.input_type = type;
    entry.timestamp = domain::now_rfc3339();
    entry.status = "PENDING";
    snapshot.captures.push_back(std::move(entry));
    return VaultChange{};
  });
}

Result<vault::Snapshot> capture_website_account(VaultHold& vault, const capture::CaptureRequest& request) {
  return vault.with([&](store::VaultSession& session) -> Result<vault::Snapshot> {
    // The operation reads, changes and saves the vault itself.
    Result<vault::WebsiteAccount> saved =
        vault::save_website_account(session, request.title, request.url, request.identity_id);
    if (!saved.ok()) return saved.take_error();
    return std::move(saved->snapshot);
  });
}

Result<std::string> read_capture_clipboard(VaultHold& vault, Clipboard* clipboard) {
  Result<void> unlocked = vault.with([](store::VaultSession& session) { return session.require_unlocked(); });
  if (!unlocked.ok()) return unlocked.take_error();
  // The clipboard is read after the vault lock is released.
  std::optional<std::string> text;
  if (clipboard != nullptr) text = clipboard->read_text();
  if (!text) return fail("无法读取剪贴板文字，请手动粘贴");
  if (!capture_text_fits(*text)) return fail("剪贴板需要 1–10000 字的文字");
  if (Result<void> clean = domain::detect_credential_text(*text); !clean.ok()) return clean.take_error();
  return std::string(platform::trim_white_space(*text));
}

}  // namespace tarnu::commands
