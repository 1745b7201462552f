// tarnu-cmd: the window commands without a window. Reads one JSON object
// {"command": name, "args": {...}} per line on standard input, runs it
// through the dispatcher against the data directory of XDG_DATA_HOME, and
// prints one line per command: {"ok":true,"data":<result>} or
// {"ok":false,"error":"<text>"}. Commands run one after another; one process
// is one application state. There is no desktop: dialogs are cancelled, the
// clipboard holds nothing and nothing can be opened. Events a command emits
// are printed as {"event":name,"payload":value} lines before its reply.
//
// `--settings FILE` (tests only) shortens the local runtime's pauses and
// points its download elsewhere: a JSON object with any of "probes",
// "probeTimeoutMs", "probePauseMs", "archiveUrl", "archiveSha256",
// "caFile", "systemProgram", "awaitFakeRuntime" (true: the probes start
// once the spawned fake runtime listens or has ended), and for voice
// "voiceSystemProgram", "voiceTimeLimitMs", "voicePollMs",
// "voiceModelSize" and the downloads' "voiceRuntimeUrl",
// "voiceRuntimeSha256", "voiceRuntimeSize", "voiceModelUrl",
// "voiceModelSha256" ("caFile" serves them too). At start
// it sweeps the voice work directories that no running instance holds, as
// the program does. SIGINT, SIGTERM and SIGHUP end the program as
// the end of input does: the local runtime dies with it.

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

#include "ai/local_runtime.hpp"
#include "commands/app_paths.hpp"
#include "commands/command_host.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "platform/memory.hpp"
#include "support/fake_runtime_ready.hpp"
#include "voice/voice_settings.hpp"

namespace {

using namespace tarnu;

std::string error_line(std::string_view text) {
  std::string line = R"({"ok":false,"error":)";
  json::append_string(line, text);
  line += "}";
  return line;
}

// Prints each event on its own line; commands on the pool emit them.
class PrintingEvents : public commands::EventEmitter {
 public:
  void emit(std::string_view event, std::string_view payload_json) override {
    std::string line = R"({"event":)";
    json::append_string(line, event);
    line += R"(,"payload":)";
    line += payload_json;
    line += "}";
    std::lock_guard<std::mutex> hold(lock_);
    std::cout << line << std::endl;
  }

 private:
  std::mutex lock_;
};

// The test settings file: the local runtime's, the voice's and the voice
// downloads' keys.
std::optional<std::string> read_settings(const std::string& path, ai::RuntimeSettings& settings,
                                         voice::VoiceSettings& voice_settings, voice::VoiceDownloads& voice) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  Result<json::Value> value = json::parse_value(text.str());
  if (!in || !value.ok() || !value->is_object()) return "settings file unreadable: " + path;
  const json::Object& object = value->as_object();
  auto number = [&](std::string_view key) -> std::optional<uint64_t> {
    const json::Value* v = object.find(key);
    if (v != nullptr && v->is_u64()) return v->as_u64();
    return std::nullopt;
  };
  auto text_of = [&](std::string_view key) -> std::optional<std::string> {
    const json::Value* v = object.find(key);
    if (v != nullptr && v->is_string()) return v->as_string();
    return std::nullopt;
  };
  if (auto n = number("probes")) settings.probes = static_cast<int>(*n);
  if (auto n = number("probeTimeoutMs")) settings.probe_timeout = std::chrono::milliseconds(*n);
  if (auto n = number("probePauseMs")) settings.probe_pause = std::chrono::milliseconds(*n);
  if (auto t = text_of("archiveUrl")) settings.archive_url = *t;
  if (auto t = text_of("archiveSha256")) settings.archive_sha256 = *t;
  if (auto t = text_of("caFile")) settings.download_ca_file = *t;
  if (auto t = text_of("systemProgram")) settings.system_program = *t;
  if (const json::Value* v = object.find("awaitFakeRuntime"); v != nullptr && v->is_bool() && v->as_bool()) {
    settings.spawned = [](pid_t pid) { test_support::wait_for_fake_runtime(pid); };
  }
  if (auto t = text_of("voiceSystemProgram")) voice_settings.system_program = *t;
  if (auto n = number("voiceTimeLimitMs")) voice_settings.time_limit = std::chrono::milliseconds(*n);
  if (auto n = number("voiceModelSize")) voice_settings.model_bytes = *n;
  if (auto n = number("voicePollMs")) voice_settings.poll = std::chrono::milliseconds(*n);
  if (auto t = text_of("caFile")) voice.network.ca_file = *t;
  if (auto t = text_of("voiceRuntimeUrl")) voice.runtime_archive_url = *t;
  if (auto t = text_of("voiceRuntimeSha256")) voice.runtime_archive_sha256 = *t;
  if (auto n = number("voiceRuntimeSize")) voice.runtime_archive_size = *n;
  if (auto t = text_of("voiceModelUrl")) voice.model_url = *t;
  if (auto t = text_of("voiceModelSha256")) voice.model_sha256 = *t;
  return std::nullopt;
}

// Lines of standard input until its end or one of the quitting signals,
// which are blocked in every thread and read here through a signalfd.
class InputLines {
 public:
  InputLines() {
    sigset_t quit;
    sigemptyset(&quit);
    sigaddset(&quit, SIGINT);
    sigaddset(&quit, SIGTERM);
    sigaddset(&quit, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &quit, nullptr);
    signals_ = ::signalfd(-1, &quit, SFD_CLOEXEC);
  }
  ~InputLines() {
    if (signals_ >= 0) ::close(signals_);
  }

  bool next(std::string& line) {
    for (;;) {
      size_t newline = pending_.find('\n');
      if (newline != std::string::npos) {
        line = pending_.substr(0, newline);
        pending_.erase(0, newline + 1);
        return true;
      }
      if (ended_) {
        if (pending_.empty()) return false;
        line = std::move(pending_);
        pending_.clear();
        return true;
      }
      pollfd fds[2] = {{0, POLLIN, 0}, {signals_, POLLIN, 0}};
      if (::poll(fds, signals_ >= 0 ? 2 : 1, -1) < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (signals_ >= 0 && (fds[1].revents & POLLIN) != 0) return false;
      char buffer[65536];
      ssize_t n = ::read(0, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ended_ = true;
        continue;
      }
      pending_.append(buffer, static_cast<size_t>(n));
    }
  }

 private:
  int signals_ = -1;
  std::string pending_;
  bool ended_ = false;
};

std::string run_line(commands::CommandHost& host, std::string_view line) {
  Result<json::Value> request = json::parse_value(line);
  const json::Value* command = nullptr;
  if (request.ok() && request->is_object()) command = request->as_object().find("command");
  if (command == nullptr || !command->is_string()) {
    return error_line(R"(命令行无效：需要 {"command": 名称, "args": 参数})");
  }
  json::Value args = json::Object();
  if (json::Value* given = request->as_object().find("args")) args = std::move(*given);
  commands::Answer answer = host.call(command->as_string(), commands::CommandArgs(std::move(args)));
  if (!answer.ok()) return error_line(answer.error());
  return R"({"ok":true,"data":)" + *answer + "}";
}

}  // namespace

int main(int argc, char** argv) {
  platform::keep_freed_heap();
  // Before any thread starts, so that every thread inherits the mask.
  InputLines input;
  ai::RuntimeSettings runtime;
  voice::VoiceSettings voice_settings;
  voice::VoiceDownloads voice;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg(argv[i]);
    if (arg == "--settings" && i + 1 < argc) {
      if (std::optional<std::string> bad = read_settings(argv[++i], runtime, voice_settings, voice)) {
        std::cerr << *bad << "\n";
        return 2;
      }
    } else {
      std::cerr << "unknown switch: " << arg << " (known: --settings FILE)\n";
      return 2;
    }
  }
  PrintingEvents events;
  commands::AppState state;
  std::unique_ptr<commands::WebState> web = commands::new_web_state();
  Result<std::string> data_dir = commands::prepare_data_directory(state);
  if (!data_dir.ok()) {
    std::cerr << data_dir.error() << "\n";
    return 1;
  }
  commands::sweep_voice_leftovers(*data_dir);
  commands::CommandSettings settings;
  settings.voice = voice_settings;
  settings.runtime_dir = commands::user_runtime_dir(*data_dir);
  settings.model = commands::model_operations({}, runtime);
  settings.voice_downloads = voice;
  commands::Ports ports;
  ports.events = &events;
  commands::CommandHost host(state, *web, ports, settings);

  std::string line;
  while (input.next(line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    std::cout << run_line(host, line) << std::endl;
  }
  return 0;
}
