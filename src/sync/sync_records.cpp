/*
 * Turns the sync records to and from JSON through the codec's record descriptions and derives two
 * smaller values from them: the target a check is tied to, and a status without the password.
 */
#include "sync/sync_records.hpp"

#include "json/writer.hpp"
#include "platform/secret.hpp"

namespace tarnu::sync {
namespace {

// A whole text holding one record of R and nothing but white space after.
template <class R>
Result<R> read_whole(std::string_view text) {
  json::Reader reader(text);
  Result<R> value = json::read_record<R>(reader);
  if (!value.ok()) return value.take_error();
  // Without this test a valid record followed by other text would pass as whole.
  if (reader.peek() != -1) return fail("trailing characters");
  return value;
}

}  // namespace

// Runs for copies and temporaries too, so dropping a State wipes the password inside its config.
Config::~Config() { platform::wipe_string(password); }

std::string default_sync_kind() { return "webdav"; }

CheckedTarget checked_target_of(const Config& config) {
  return CheckedTarget{config.kind, config.url, config.username};
}

bool conditional_writes_checked(const State& state) {
  // A new url, username or kind makes an earlier check stale; a new password or automatic setting
  // does not.
  return state.checked && *state.checked == checked_target_of(state.config);
}

SyncStatus build_sync_status(const State& state, std::vector<std::string> conflicts) {
  // Filled by position: kind, url and username are all strings, so a swapped pair would still
  // compile. The labels come from the caller, not from state.conflicts.
  return SyncStatus{true,
                    state.config.kind,
                    state.config.url,
                    state.config.username,
                    state.config.automatic,
                    state.last_sync,
                    std::move(conflicts)};
}

Result<Config> config_from_value(json::Value&& v) { return json::record_from_value<Config>(std::move(v)); }
Result<State> read_state_json(std::string_view text) { return read_whole<State>(text); }
Result<Config> read_config_json(std::string_view text) { return read_whole<Config>(text); }

void write_state_json(std::string& out, const State& state) {
  json::CompactWriter w(out);
  json::write_record(w, state);
}

// The password goes into `out` in plain text; the caller owns that buffer.
void write_config_json(std::string& out, const Config& config) {
  json::CompactWriter w(out);
  json::write_record(w, config);
}

std::string write_sync_status_json(const SyncStatus& status) {
  std::string out;
  json::CompactWriter w(out);
  json::write_record(w, status);
  return out;
}

json::Value sync_status_to_value(const SyncStatus& status) { return json::record_to_value(status); }

}  // namespace tarnu::sync

// Each line pairs with an extern declaration in the header.
TARNU_JSON_INSTANTIATE_RECORD(tarnu::sync::Config);
TARNU_JSON_INSTANTIATE_RECORD(tarnu::sync::CheckedTarget);
TARNU_JSON_INSTANTIATE_RECORD(tarnu::sync::PendingRun);
TARNU_JSON_INSTANTIATE_RECORD(tarnu::sync::State);
TARNU_JSON_INSTANTIATE_RECORD(tarnu::sync::SyncStatus);
