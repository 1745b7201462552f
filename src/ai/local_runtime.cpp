/*
 * Finds, starts, probes and stops the process that serves the local model on the loopback port.
 * ensure_local_runtime keeps a living child; otherwise it locates the program, creates the model
 * store, claims the port, spawns the child and probes it until it answers. RuntimeProcess owns the
 * child, while RuntimeGroup holds only its group number, guarded by a mutex, so that end can kill
 * the group independently of the owner. That number is recorded after the spawn and must be
 * forgotten before the child is dropped.
 */
#include "ai/local_runtime.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/files.hpp"
#include "platform/loopback_listener.hpp"
#include "platform/process_info.hpp"

namespace tarnu::ai {
namespace {

// The child receives this exact text as OLLAMA_MODELS, and is_our_leftover compares against it; a
// different spelling would make earlier leftovers unrecognisable.
std::string models_dir_of(const std::string& data_dir) { return data_dir + "/models"; }

// Binds 127.0.0.1:11435 and lets go: whether the child could bind it.
bool port_free() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // With SO_REUSEADDR, closed connections still in TIME_WAIT do not make the port look taken; a
  // socket still listening there does.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(kLocalRuntimePort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

// Follows symbolic links, so the result can be compared as text with the program path of a running
// process; a missing file gives no value.
std::optional<std::string> resolved(const std::string& path) {
  std::error_code error;
  std::filesystem::path canonical = std::filesystem::canonical(path, error);
  if (error) return std::nullopt;
  return canonical.string();
}

// A leftover of ours: this user's, running our program over our store.
bool is_our_leftover(pid_t pid, const std::string& program, const std::string& models_dir) {
  std::optional<uid_t> owner = platform::process_owner(pid);
  if (!owner || *owner != ::getuid()) return false;
  std::optional<std::string> exe = platform::process_program(pid);
  if (!exe || *exe != program) return false;
  std::optional<std::string> store = platform::process_environment_value(pid, "OLLAMA_MODELS");
  return store && *store == models_dir;
}

// Frees the port of leftovers of ours (their whole groups); false when the
// port stays taken or anything else holds it.
bool claim_port(const std::string& program, const std::string& models_dir) {
  if (port_free()) return true;
  Result<std::vector<platform::LoopbackListener>> listeners = platform::loopback_listeners(kLocalRuntimePort);
  if (!listeners.ok() || listeners->empty()) return false;
  // Groups are collected first and killed only after each listener and holder has passed the
  // checks. A single stranger, or a socket whose holder cannot be found, therefore means nothing
  // is killed.
  std::vector<pid_t> groups;
  for (const platform::LoopbackListener& listener : *listeners) {
    if (listener.uid != ::getuid()) return false;
    std::vector<pid_t> holders = platform::pids_holding_socket(listener.inode);
    if (holders.empty()) return false;
    for (pid_t pid : holders) {
      if (!is_our_leftover(pid, program, models_dir)) return false;
      std::optional<pid_t> group = platform::process_group(pid);
      if (!group) return false;
      groups.push_back(*group);
    }
  }
  for (pid_t group : groups) ::kill(-group, SIGKILL);
  // A killed process lets go of its sockets as it ends, a moment later.
  for (int attempt = 0; attempt < 50; ++attempt) {
    // With 50 attempts and 20 ms pauses, this waits about one second before giving up.
    if (port_free()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Whether every listener that could take the port is held by a process of
// the group `group` (a system program may be a script that forks).
bool port_held_by_group(pid_t group) {
  Result<std::vector<platform::LoopbackListener>> listeners = platform::loopback_listeners(kLocalRuntimePort);
  if (!listeners.ok() || listeners->empty()) return false;
  for (const platform::LoopbackListener& listener : *listeners) {
    bool ours = false;
    for (pid_t pid : platform::pids_holding_socket(listener.inode)) {
      std::optional<pid_t> holder_group = platform::process_group(pid);
      // One holder in the group is enough for a listener, since a forked process can share the
      // socket with others.
      ours = ours || (holder_group && *holder_group == group);
    }
    if (!ours) return false;
  }
  return true;
}

bool probe_answers(const platform::HttpClient& client) {
  platform::HttpRequest request;
  request.url = std::string(kLocalRuntimeBase) + "/api/version";
  platform::HttpSendResult sent = client.send(std::move(request));
  const auto* response = std::get_if<platform::HttpResponse>(&sent);
  return response != nullptr && response->status() >= 200 && response->status() <= 299;
}

}  // namespace

void RuntimeGroup::record(pid_t group) {
  std::lock_guard hold(mutex_);
  group_ = group;
}

void RuntimeGroup::forget() {
  std::lock_guard hold(mutex_);
  group_ = 0;
}

void RuntimeGroup::end() {
  std::lock_guard hold(mutex_);
  // Zero means no group is recorded, and kill with 0 would signal the caller's own process group.
  if (group_ <= 0) return;
  ::kill(-group_, SIGKILL);
  siginfo_t info{};
  // WNOWAIT leaves the ended child waitable, so its owner can still collect its status and the
  // number is not reused meanwhile. An interrupted wait is repeated; any other error ends it.
  while (::waitid(P_PID, static_cast<id_t>(group_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
}

void RuntimeProcess::start(platform::ChildProcess spawned) {
  stop();
  child.emplace(std::move(spawned));
  group->record(child->pid());
}

void RuntimeProcess::stop() {
  if (!child) return;
  // Forgotten first: once the child is dropped, its number may pass to an unrelated group, which
  // end would then kill. The mutex also makes this wait for an end already under way.
  group->forget();
  child.reset();
}

std::string RuntimeSettings::default_archive_url() { return TARNU_RUNTIME_ARCHIVE_URL; }
std::string RuntimeSettings::default_archive_sha256() { return TARNU_RUNTIME_ARCHIVE_SHA256; }

std::optional<std::string> runtime_program(const std::string& data_dir, const RuntimeSettings& settings) {
  const std::string installed = data_dir + "/" + settings.runtime_dir_name + "/" + settings.program_name;
  // The installed copy takes precedence over a program of the system found through PATH.
  if (platform::is_executable_file(installed)) return installed;
  const char* path = std::getenv("PATH");
  return platform::find_program(settings.system_program, path != nullptr ? path : "");
}

std::vector<std::pair<std::string, std::string>> runtime_variables(const std::string& models_dir) {
  // The port is written out here, whereas the port checks and probes use kLocalRuntimePort and
  // kLocalRuntimeBase; change them together or the child is never reached.
  return {
      {"OLLAMA_HOST", "127.0.0.1:11435"}, {"OLLAMA_MODELS", models_dir},     {"OLLAMA_NO_CLOUD", "1"},
      {"OLLAMA_NUM_PARALLEL", "1"},       {"OLLAMA_MAX_LOADED_MODELS", "1"}, {"OLLAMA_KEEP_ALIVE", "10m"},
  };
}

Result<void> ensure_local_runtime(RuntimeProcess& runtime, const std::string& data_dir,
                                  const RuntimeSettings& settings) {
  if (runtime.child) {
    Result<bool> exited = runtime.child->exited();
    if (!exited.ok()) return fail(std::string(kRuntimeStatusUnavailable));
    // A living child is accepted without a new probe, so the failure paths below that stop the
    // child keep a later call from taking an unready one for success.
    if (!*exited) return {};
    runtime.stop();
  }
  std::optional<std::string> program = runtime_program(data_dir, settings);
  if (!program) return fail(std::string(kRuntimeNotPrepared));
  std::optional<std::string> program_path = resolved(*program);
  if (!program_path) return fail(std::string(kRuntimeNotPrepared));

  const std::string models_dir = models_dir_of(data_dir);
  // Private, as every directory of the data directory, whatever the umask.
  if (!platform::make_private_directories(models_dir)) return fail(std::string(kCannotCreateModelStore));

  if (!claim_port(*program_path, models_dir)) return fail(std::string(kRuntimePortTaken));

  platform::ChildSpec spec;
  // The resolved path is used so that a later claim_port can match this process as a leftover.
  spec.program = *program_path;
  spec.arguments = {"serve"};
  spec.environment = platform::child_environment(runtime_variables(models_dir));
  Result<platform::ChildProcess> child = platform::ChildProcess::spawn(spec);
  if (!child.ok()) return fail(std::string(kCannotStartRuntime));
  runtime.start(std::move(*child));
  if (settings.spawned) settings.spawned(runtime.child->pid());

  // Only our own user's listener may answer the probe.
  Result<platform::HttpClient> client = build_model_http_client(settings.probe_timeout, settings.model, true);
  if (!client.ok()) return client.take_error();

  for (int probe = 0; probe < settings.probes; ++probe) {
    Result<bool> exited = runtime.child->exited();
    if (!exited.ok()) return fail(std::string(kRuntimeStartFailed));
    // A child that ends during probing is reported as a taken port, whatever its exit status.
    if (*exited) {
      runtime.stop();
      return fail(std::string(kRuntimePortTaken));
    }
    if (probe_answers(*client)) {
      // Whoever answered must be the child: a listener elsewhere on the
      // port would receive every capture.
      if (!port_held_by_group(runtime.child->pid())) {
        runtime.stop();
        return fail(std::string(kRuntimePortTaken));
      }
      return {};
    }
    // The pause follows each unanswered probe, so the total wait is the pauses plus the time the
    // requests themselves take.
    std::this_thread::sleep_for(settings.probe_pause);
  }
  runtime.stop();
  return fail(std::string(kRuntimeStartTimedOut));
}

}  // namespace tarnu::ai
