// The local model runtime: a private ollama serving 127.0.0.1:11435 as our
// child, started by ensure_local_runtime and killed with its RuntimeProcess.
// The port is ours: a leftover of ours there (a crashed run) is killed
// first, any other holder refuses the start, and once the runtime answers
// every listener that could take the port must belong to the child's group.
// The caller holds the `local_runtime` lock across each call.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/model_client.hpp"
#include "platform/child_process.hpp"
#include "platform/result.hpp"

namespace tarnu::ai {

inline constexpr uint16_t kLocalRuntimePort = 11435;
inline constexpr std::string_view kLocalRuntimeBase = "http://127.0.0.1:11435";

inline constexpr std::string_view kRuntimeStatusUnavailable = "本地模型状态不可用";
inline constexpr std::string_view kRuntimeNotPrepared = "默认模型尚未准备，请在设置中点击下载并准备";
inline constexpr std::string_view kCannotCreateModelStore = "无法创建模型目录";
inline constexpr std::string_view kCannotStartRuntime = "无法启动本地模型运行时";
inline constexpr std::string_view kRuntimeStartFailed = "本地模型启动失败";
inline constexpr std::string_view kRuntimePortTaken = "本地模型启动失败；请检查端口 11435 是否被占用";
inline constexpr std::string_view kRuntimeStartTimedOut = "本地模型启动超时";

// Where the runtime comes from, how long it is given, and the installer's
// download and limits. Tests shorten the pauses and point the download at
// a loopback server.
struct RuntimeSettings {
  std::string runtime_dir_name = "runtime-ollama-0.35.0";
  std::string program_name = "ollama";    // inside the runtime directory
  std::string system_program = "ollama";  // absolute, or looked up in PATH
  int probes = 100;
  std::chrono::milliseconds probe_timeout{1000};
  std::chrono::milliseconds probe_pause{100};
  // Called with the child's id once it is spawned, before the first probe.
  // Tests wait there until their stand-in is up, so the probes they count
  // all reach it however slowly the machine started it.
  std::function<void(pid_t)> spawned;
  ModelClientSettings model;

  // The archive: both empty means no download in this build.
  std::string archive_url = default_archive_url();
  std::string archive_sha256 = default_archive_sha256();
  std::chrono::milliseconds download_connect_timeout{std::chrono::seconds(10)};
  std::chrono::milliseconds download_timeout{std::chrono::seconds(3600)};
  std::string download_ca_file;  // empty: the system's authorities
  uint64_t max_archive_bytes = 2147483648ULL;
  uint64_t max_unpacked_bytes = 10737418240ULL;
  std::chrono::milliseconds pull_timeout{std::chrono::seconds(3600)};

  static std::string default_archive_url();
  static std::string default_archive_sha256();
};

// The group of the running runtime, for ending it from outside the slot
// that holds its RuntimeProcess: the program's last step ends the runtime
// even while a command (a model download) holds that slot. A group is
// recorded only while its leader is unreaped, so it names no other process.
class RuntimeGroup {
 public:
  void record(pid_t group);
  // Before the leader is reaped.
  void forget();
  // SIGKILL to the recorded group, then waits until its leader has ended
  // (without reaping it: the holder of the RuntimeProcess does that).
  void end();

 private:
  std::mutex mutex_;
  pid_t group_ = 0;
};

// The runtime child, when one was started; what the `local_runtime` slot
// holds. Dropping it, or stop(), kills the child's group and reaps it.
struct RuntimeProcess {
  RuntimeProcess() = default;
  explicit RuntimeProcess(std::shared_ptr<RuntimeGroup> shared) : group(std::move(shared)) {}
  RuntimeProcess(const RuntimeProcess&) = delete;
  RuntimeProcess& operator=(const RuntimeProcess&) = delete;
  ~RuntimeProcess() { stop(); }

  // Takes the spawned child, recording its group.
  void start(platform::ChildProcess spawned);
  void stop();

  std::optional<platform::ChildProcess> child;
  std::shared_ptr<RuntimeGroup> group = std::make_shared<RuntimeGroup>();
};

// The program to run: the installed one in the runtime directory when it
// is an executable file, else the system program; none when neither is.
std::optional<std::string> runtime_program(const std::string& data_dir, const RuntimeSettings& settings);

// The six variables the runtime runs with, over the model store `models`.
std::vector<std::pair<std::string, std::string>> runtime_variables(const std::string& models_dir);

// Makes sure the runtime runs and answers; success at once, with no
// request, while a recorded child still runs.
Result<void> ensure_local_runtime(RuntimeProcess& runtime, const std::string& data_dir,
                                  const RuntimeSettings& settings);

}  // namespace tarnu::ai
