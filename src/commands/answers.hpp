// The records the commands answer besides the vault's own (Snapshot,
// texts): the vault status, the cloud status, the import preview, the
// quick-capture status, the sync status (the sync engine's record) and the
// voice status of a build without voice. Each is a struct plus its key
// table; the window writes them in declaration order (window_form), the
// local web as value trees, whose objects its envelope writes sorted
// (web_form). Their engine code is instantiated once, in answers.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/app_state.hpp"
#include "commands/import_preview.hpp"
#include "json/record.hpp"
#include "store/byte_kinds.hpp"
#include "sync/sync_records.hpp"
#include "voice/voice_status.hpp"

namespace tarnu::commands {

struct VaultStatus {
  bool exists = false;
  bool unlocked = false;
  uint64_t entity_count = 0;
  std::optional<std::string> bridge_error;  // always none from vault_status
  bool device_unlock_enabled = false;
  uint32_t idle_minutes = 0;
};

constexpr auto json_record_of(json::RecordTag<VaultStatus>) {
  using namespace json;
  return record<VaultStatus>("VaultStatus", key<Bool>("exists", &VaultStatus::exists),
                             key<Bool>("unlocked", &VaultStatus::unlocked),
                             key<U64>("entityCount", &VaultStatus::entity_count),
                             key<OptionalText>("bridgeError", &VaultStatus::bridge_error),
                             key<Bool>("deviceUnlockEnabled", &VaultStatus::device_unlock_enabled),
                             key<U32>("idleMinutes", &VaultStatus::idle_minutes));
}

// {"connected": false} without a stored session; the session's token is
// never part of it.
struct CloudStatus {
  bool connected = false;
  std::optional<std::string> email;
  std::optional<int64_t> expires_at;
};

constexpr auto json_record_of(json::RecordTag<CloudStatus>) {
  using namespace json;
  return record<CloudStatus>(
      "CloudStatus", key<Bool>("connected", &CloudStatus::connected),
      key<OptionalText>("email", &CloudStatus::email).optional().omit_when_none(),
      key<Nullable<store::I64>>("expiresAt", &CloudStatus::expires_at).optional().omit_when_none());
}

constexpr auto json_record_of(json::RecordTag<ImportPreview>) {
  using namespace json;
  return record<ImportPreview>("ImportPreview", key<U64>("transactionCount", &ImportPreview::transactions),
                               key<U64>("entityCount", &ImportPreview::entities),
                               key<U64>("relationCount", &ImportPreview::relations),
                               key<U64>("eventCount", &ImportPreview::events),
                               key<U64>("duplicateEntityCount", &ImportPreview::duplicate_entities),
                               key<U64>("duplicateRelationCount", &ImportPreview::duplicate_relations),
                               key<U64>("duplicateEventCount", &ImportPreview::duplicate_events));
}

constexpr auto json_record_of(json::RecordTag<ShortcutEntry>) {
  using namespace json;
  return record<ShortcutEntry>("ShortcutEntry", key<Text>("action", &ShortcutEntry::action),
                               key<Text>("key", &ShortcutEntry::key),
                               key<Bool>("registered", &ShortcutEntry::registered));
}

// QuickCaptureStatus: the slot as the page sees it.
constexpr auto json_record_of(json::RecordTag<QuickCapture>) {
  using namespace json;
  return record<QuickCapture>("QuickCaptureStatus", key<Bool>("enabled", &QuickCapture::enabled),
                              key<ListOf<RecordOf<ShortcutEntry>>>("shortcuts", &QuickCapture::shortcuts));
}

// The sync status: the sync engine's own record.
using SyncStatus = sync::SyncStatus;

// The voice feature's status; its defaults are an entry without voice:
// not supported, not ready.
using VoiceStatus = voice::VoiceStatus;

// The window's form of an answer record: compact, keys in declaration order.
template <class R>
std::string window_form(const R& answer) {
  std::string out;
  json::CompactWriter w(out);
  json::write_record(w, answer);
  return out;
}

// The local web's form: a value tree (its objects keep their keys sorted).
template <class R>
json::Value web_form(const R& answer) {
  return json::record_to_value(answer);
}

}  // namespace tarnu::commands

namespace tarnu::json {

extern template void write_record<commands::VaultStatus, CompactWriter>(CompactWriter&,
                                                                        const commands::VaultStatus&);
extern template Value record_to_value<commands::VaultStatus>(const commands::VaultStatus&);
extern template void write_record<commands::CloudStatus, CompactWriter>(CompactWriter&,
                                                                        const commands::CloudStatus&);
extern template Value record_to_value<commands::CloudStatus>(const commands::CloudStatus&);
extern template void write_record<commands::ImportPreview, CompactWriter>(CompactWriter&,
                                                                          const commands::ImportPreview&);
extern template Value record_to_value<commands::ImportPreview>(const commands::ImportPreview&);
extern template void write_record<commands::QuickCapture, CompactWriter>(CompactWriter&,
                                                                         const commands::QuickCapture&);
extern template Value record_to_value<commands::QuickCapture>(const commands::QuickCapture&);
extern template void write_record<commands::SyncStatus, CompactWriter>(CompactWriter&, const commands::SyncStatus&);
extern template Value record_to_value<commands::SyncStatus>(const commands::SyncStatus&);

}  // namespace tarnu::json
