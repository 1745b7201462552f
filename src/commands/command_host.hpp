// CommandHost: the window's commands over one AppState. It owns the
// dispatcher with the command table, the desktop ports and the settings the
// bodies read, and answers each invocation by name (dispatch_command).
//
// Commands whose subsystem this build lacks are not in the table and
// answer the unknown-command text. The host outlives every task it starts:
// its destructor waits for them. Thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "ai/ai_config_check.hpp"
#include "commands/ai_commands.hpp"
#include "commands/app_state.hpp"
#include "commands/command_args.hpp"
#include "commands/dispatcher.hpp"
#include "commands/ports.hpp"
#include "sync/sync_transport.hpp"
#include "voice/transcription.hpp"
#include "voice/voice_prepare.hpp"
#include "voice/voice_settings.hpp"

namespace tarnu::commands {

// The transcription the voice command runs with `voice_lock` held: the
// speech program's (empty) unless a test puts its own here.
using Transcriber = std::function<Result<std::string>(const std::string& data_dir, platform::SecretBytes recording,
                                                      std::string_view language, uint64_t start_generation,
                                                      const std::atomic<uint64_t>& counter)>;

struct CommandSettings {
  // The cloud service's web site: an https origin without path or slash,
  // the same service as the cloud account's.
  std::string cloud_site = std::string(ai::cloud_base_url());
  // The download page of the Microsoft Visual C++ runtime installer; empty
  // on Linux, where the speech program needs no such runtime.
  std::string vc_runtime_download;
  // Where private hand-off files go (the user's runtime directory).
  std::string runtime_dir;
  // The model calls of ai_chat, ai_health and warm_local_model.
  ModelOperations model = model_operations();
  // The sync client's whole-request time-out and trusted authorities.
  sync::SyncNetwork sync_network;
  // The speech program, its model and a transcription's time limit.
  voice::VoiceSettings voice;
  Transcriber transcribe;
  // Where prepare_voice_model fetches what is missing of them.
  voice::VoiceDownloads voice_downloads;
};

class CommandHost {
 public:
  CommandHost(AppState& state, WebState& web, Ports ports, CommandSettings settings);
  CommandHost(const CommandHost&) = delete;
  CommandHost& operator=(const CommandHost&) = delete;

  // false, with `reply` untouched, for a name outside the table.
  bool dispatch_command(std::string_view name, CommandArgs args, Reply reply) {
    return dispatcher_.dispatch_command(name, std::move(args), std::move(reply));
  }
  // Waits for the answer; the unknown-command text for a name outside the table.
  Answer call(std::string_view name, CommandArgs args) { return dispatcher_.call(name, std::move(args)); }
  bool has_command(std::string_view name) const { return dispatcher_.has_command(name); }
  std::optional<Runs> runs_of(std::string_view name) const { return dispatcher_.runs_of(name); }
  void wait_idle() { dispatcher_.wait_idle(); }

  AppState& state;
  WebState& web;
  Ports ports;
  CommandSettings settings;

 private:
  Dispatcher dispatcher_;  // last: its tasks end before the rest goes
};

}  // namespace tarnu::commands
