// The sync engine's three records and their JSON forms: Config (the target,
// password included; it exists only inside the sealed State and as the
// argument of sync_configure), State (the sealed content: target, baseline,
// last run, waiting conflicts, the WebDAV target whose conditional writes
// were found honoured, this device's probe id, and what an unfinished run
// was about to write) and SyncStatus (what every sync command
// answers; never the password or the baseline). Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "json/value.hpp"
#include "platform/result.hpp"
#include "vault/snapshot.hpp"

namespace tarnu::sync {

// The sync target. The password (a WebDAV application password or a
// server's bearer token) is wiped when the value is dropped.
struct Config {
  std::string kind = "webdav";  // "webdav" or "server"
  std::string url;
  std::string username;
  std::string password;
  bool automatic = false;

  Config() = default;
  Config(std::string kind_, std::string url_, std::string username_, std::string password_, bool automatic_)
      : kind(std::move(kind_)),
        url(std::move(url_)),
        username(std::move(username_)),
        password(std::move(password_)),
        automatic(automatic_) {}
  Config(const Config&) = default;
  Config(Config&&) noexcept = default;
  Config& operator=(const Config&) = default;
  Config& operator=(Config&&) noexcept = default;
  ~Config();
  friend bool operator==(const Config&, const Config&) = default;
};

std::string default_sync_kind();

constexpr auto json_record_of(json::RecordTag<Config>) {
  using namespace json;
  return record<Config>("Config", key<Text>("kind", &Config::kind).or_call(&default_sync_kind),
                        key<Text>("url", &Config::url), key<Text>("username", &Config::username),
                        key<Text>("password", &Config::password), key<Bool>("automatic", &Config::automatic));
}

// A WebDAV target (as same_sync_target compares it) whose server answered
// the conditional-write check as the uploads rely on: a stale If-Match and
// a second If-None-Match "*" refused with 412, a strong tag on GET.
struct CheckedTarget {
  std::string kind;
  std::string url;
  std::string username;
  friend bool operator==(const CheckedTarget&, const CheckedTarget&) = default;
};

constexpr auto json_record_of(json::RecordTag<CheckedTarget>) {
  using namespace json;
  return record<CheckedTarget>("CheckedTarget", key<Text>("kind", &CheckedTarget::kind),
                               key<Text>("url", &CheckedTarget::url),
                               key<Text>("username", &CheckedTarget::username));
}

// What a run that writes is about to do, kept from before its first write
// until its State is saved: the digest of the bytes the remote file holds
// once the run is through (its upload, or the file as downloaded when it
// only writes the vault), the vault as the run read it (normalised), and
// the mark its write of the vault leaves in the database (none when it
// writes only the remote file). A later run that finds this digest on the
// server merges from what that run agreed on instead of the older
// baseline: the remote file itself when the mark is in the database, else
// the vault as that run read it.
struct PendingRun {
  std::string digest;  // lower-case hex SHA-256
  vault::Snapshot local;
  std::optional<uint32_t> mark;
  friend bool operator==(const PendingRun&, const PendingRun&) = default;
};

constexpr auto json_record_of(json::RecordTag<PendingRun>) {
  using namespace json;
  return record<PendingRun>("PendingRun", key<Text>("digest", &PendingRun::digest),
                            key<RecordOf<vault::Snapshot>>("local", &PendingRun::local),
                            key<Nullable<U32>>("mark", &PendingRun::mark).optional().omit_when_none());
}

struct State {
  Config config;
  std::optional<vault::Snapshot> baseline;  // normalised; none before the first run
  std::optional<std::string> last_sync;     // RFC 3339 UTC
  std::vector<std::string> conflicts;       // labels waiting for a run with a strategy
  std::optional<CheckedTarget> checked;     // none: not checked (yet)
  std::optional<std::string> device;        // 16 hex digits naming this device's probe files
  std::optional<PendingRun> pending;        // none but between a run's first write and its State
  friend bool operator==(const State&, const State&) = default;
};

// A missing baseline or lastSync reads as none and is written null; a
// missing conflicts list reads as empty and is always written as an array.
// "checked", "device" and "pending" come last and are each left out while
// they hold none, so a State without them is written as before they
// existed; missing (also from the end of the array form, whose stored four
// elements therefore still read) or null, each reads as none. A build that
// knows none of them refuses a State that holds one as damaged.
constexpr auto json_record_of(json::RecordTag<State>) {
  using namespace json;
  return record<State>(
      "State", key<RecordOf<Config>>("config", &State::config),
      key<Nullable<RecordOf<vault::Snapshot>>>("baseline", &State::baseline).optional().none_at_array_end(),
      key<OptionalText>("lastSync", &State::last_sync).optional().none_at_array_end(),
      key<TextList>("conflicts", &State::conflicts).or_default(),
      key<Nullable<RecordOf<CheckedTarget>>>("checked", &State::checked)
          .optional()
          .none_at_array_end()
          .omit_when_none(),
      key<OptionalText>("device", &State::device).optional().none_at_array_end().omit_when_none(),
      key<Nullable<RecordOf<PendingRun>>>("pending", &State::pending).optional().none_at_array_end().omit_when_none());
}

struct SyncStatus {
  bool configured = false;
  std::string kind = "webdav";
  std::string url;
  std::string username;
  bool automatic = false;
  std::optional<std::string> last_sync;
  std::vector<std::string> conflicts;
  friend bool operator==(const SyncStatus&, const SyncStatus&) = default;
};

constexpr auto json_record_of(json::RecordTag<SyncStatus>) {
  using namespace json;
  return record<SyncStatus>(
      "SyncStatus", key<Bool>("configured", &SyncStatus::configured), key<Text>("kind", &SyncStatus::kind),
      key<Text>("url", &SyncStatus::url), key<Text>("username", &SyncStatus::username),
      key<Bool>("automatic", &SyncStatus::automatic), key<OptionalText>("lastSync", &SyncStatus::last_sync),
      key<TextList>("conflicts", &SyncStatus::conflicts));
}

// The target of `config` as the check keeps it.
CheckedTarget checked_target_of(const Config& config);
// Whether `state` holds a passed check of its own target.
bool conditional_writes_checked(const State& state);

// The status of a stored State: configured, the target without its
// password, the last run, and the given labels.
SyncStatus build_sync_status(const State& state, std::vector<std::string> conflicts);

// Readers refuse undeclared and repeated keys with the codec's texts.
Result<Config> config_from_value(json::Value&& v);
Result<State> read_state_json(std::string_view text);  // the whole text, nothing after
void write_state_json(std::string& out, const State& state);
Result<Config> read_config_json(std::string_view text);
void write_config_json(std::string& out, const Config& config);

// The window's form (compact, keys in declaration order) and the value
// tree of the local web and the server sign-ins.
std::string write_sync_status_json(const SyncStatus& status);
json::Value sync_status_to_value(const SyncStatus& status);

}  // namespace tarnu::sync

TARNU_JSON_EXTERN_RECORD(tarnu::sync::Config);
TARNU_JSON_EXTERN_RECORD(tarnu::sync::CheckedTarget);
TARNU_JSON_EXTERN_RECORD(tarnu::sync::PendingRun);
TARNU_JSON_EXTERN_RECORD(tarnu::sync::State);
TARNU_JSON_EXTERN_RECORD(tarnu::sync::SyncStatus);
