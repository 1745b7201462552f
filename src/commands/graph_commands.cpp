// The commands over the graph and the captures: load and save, search and
// the impact walk, a new text capture and the clipboard. Each holds the
// vault lock from its read to the end of its save; checks that need no
// vault come first, before the lock.

#include "commands/command_bodies.hpp"
#include "commands/graph_queries.hpp"
#include "commands/vault_frame.hpp"
#include "domain/checks.hpp"
#include "domain/defaults.hpp"
#include "json/writer.hpp"
#include "platform/unicode.hpp"

namespace tarnu::commands {
namespace {

constexpr size_t kMaxCaptureChars = 10000;

Answer ids_answer(const std::vector<std::string>& ids) {
  std::string out;
  json::CompactWriter w(out);
  w.begin_array();
  for (const std::string& id : ids) {
    w.element();
    w.string(id);
  }
  w.end_array();
  return out;
}

// 1 to 10,000 characters once trimmed, counted on the text as received.
bool capture_text_fits(std::string_view text) {
  return !platform::is_blank(text) && platform::count_chars(text) <= kMaxCaptureChars;
}

}  // namespace

Answer snapshot_answer(const vault::Snapshot& snapshot) {
  std::string out;
  vault::write_snapshot_json(out, snapshot);
  return out;
}

Answer load_snapshot(CommandHost& host, ArgReader&) {
  return with_snapshot(host, [](const vault::Snapshot& snapshot) { return snapshot_answer(snapshot); });
}

Answer save_snapshot(CommandHost& host, ArgReader& args) {
  Result<vault::Snapshot> snapshot = args.record<vault::Snapshot>("snapshot", &vault::snapshot_from_value);
  if (!snapshot.ok()) return snapshot.take_error();
  Result<std::optional<std::vector<std::string>>> unlink = args.optional_text_list("unlinkIds");
  if (!unlink.ok()) return unlink.take_error();
  std::vector<std::string> unlink_ids = unlink->value_or(std::vector<std::string>{});
  // write_snapshot reads the stored vault itself.
  return host.state.vault->with([&](store::VaultSession& session) -> Answer {
    Result<vault::Snapshot> saved = session.write_snapshot(std::move(*snapshot), unlink_ids);
    if (!saved.ok()) return saved.take_error();
    return snapshot_answer(*saved);
  });
}

Answer search_snapshot(CommandHost& host, ArgReader& args) {
  Result<std::string> query = args.text("query");
  if (!query.ok()) return query.take_error();
  return with_snapshot(host, [&](const vault::Snapshot& s) { return ids_answer(search_entity_ids(s, *query)); });
}

Answer impact_lookup(CommandHost& host, ArgReader& args) {
  Result<std::string> entity_id = args.text("entityId");
  if (!entity_id.ok()) return entity_id.take_error();
  Result<uint64_t> hops = args.u64("hops");
  if (!hops.ok()) return hops.take_error();
  return with_snapshot(host,
                       [&](const vault::Snapshot& s) { return ids_answer(collect_impacted_ids(s, *entity_id, *hops)); });
}

Answer begin_text_capture(CommandHost& host, ArgReader& args) {
  Result<std::string> text = args.text("text");
  if (!text.ok()) return text.take_error();
  Result<std::optional<std::string>> input_type = args.optional_text("inputType");
  if (!input_type.ok()) return input_type.take_error();

  if (!capture_text_fits(*text)) return fail("请输入 1–10000 字的记忆");
  if (Result<void> clean = domain::detect_credential_text(*text); !clean.ok()) return clean.take_error();
  std::string type = input_type->value_or("text");
  if (type != "text" && type != "voice" && type != "clipboard") return fail("输入来源无效");

  return change_vault(host, [&](vault::Snapshot& snapshot) -> Result<VaultChange> {
    capture::Capture entry;
    entry.id = domain::new_record_id();
    entry.raw_text = std::string(platform::trim_white_space(*text));
    entry.input_type = type;
    entry.timestamp = domain::now_rfc3339();
    entry.status = "PENDING";
    snapshot.captures.push_back(std::move(entry));
    return VaultChange{};
  });
}

Answer read_capture_clipboard(CommandHost& host, ArgReader&) {
  Result<bool> unlocked = host.state.vault->with([](store::VaultSession& session) -> Result<bool> {
    if (Result<void> open = session.require_unlocked(); !open.ok()) return open.take_error();
    return true;
  });
  if (!unlocked.ok()) return unlocked.take_error();
  // The clipboard is read after the vault lock is released.
  std::optional<std::string> text;
  if (host.ports.clipboard != nullptr) text = host.ports.clipboard->read_text();
  if (!text) return fail("无法读取剪贴板文字，请手动粘贴");
  if (!capture_text_fits(*text)) return fail("剪贴板需要 1–10000 字的文字");
  if (Result<void> clean = domain::detect_credential_text(*text); !clean.ok()) return clean.take_error();
  std::string out;
  json::append_string(out, platform::trim_white_space(*text));
  return out;
}

}  // namespace tarnu::commands
