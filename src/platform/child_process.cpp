/*
 * Starts a program in its own process group and later polls, kills and reaps it, with helpers that
 * build its environment and find its executable. A spawn prepares attributes and file actions
 * first, then hands over the pid, which from then on is the object's only state. Polling peeks at
 * the leader without reaping it, so the group can still be signalled by that pid; reaping comes
 * last and resets the pid to -1, which turns later kills and stops into no-ops.
 */
#include "platform/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace tarnu::platform {
namespace {

// Owns the spawn attributes and file actions for one call.
struct SpawnSetup {
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_t actions;
  // Each flag is set only after its init succeeded, so an early return from prepare destroys just
  // what exists; destroying an uninitialised object is undefined.
  bool attributes_ready = false;
  bool actions_ready = false;
  ~SpawnSetup() {
    if (attributes_ready) posix_spawnattr_destroy(&attributes);
    if (actions_ready) posix_spawn_file_actions_destroy(&actions);
  }
};

// Returns 0 or an error number: the posix_spawn family returns its error instead of setting errno.
int prepare(SpawnSetup& setup, const std::string& working_directory) {
  if (int e = posix_spawnattr_init(&setup.attributes); e != 0) return e;
  setup.attributes_ready = true;
  if (int e = posix_spawn_file_actions_init(&setup.actions); e != 0) return e;
  setup.actions_ready = true;

  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  // Whatever this process ignores or blocks (a caller's SIGTERM mask, the
  // GTK main loop's SIGPIPE) must not reach the child.
  if (int e = posix_spawnattr_setsigdefault(&setup.attributes, &all); e != 0) return e;
  if (int e = posix_spawnattr_setsigmask(&setup.attributes, &none); e != 0) return e;
  // Group 0 makes the child's pid its group id too, which every kill of -pid_ relies on.
  if (int e = posix_spawnattr_setpgroup(&setup.attributes, 0); e != 0) return e;
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP;
  // The signal and group settings above take effect only when their flags are set here.
  if (int e = posix_spawnattr_setflags(&setup.attributes, flags); e != 0) return e;

  if (int e = posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0); e != 0) return e;
  if (int e = posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0); e != 0) return e;
  if (int e = posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0); e != 0) return e;
  // Descriptors opened without O_CLOEXEC by any thread (a listening
  // socket, the vault file) stay ours.
  if (int e = posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3); e != 0) return e;
  // File actions run in the order added, so the directory changes last; the program path is
  // absolute and unaffected by it.
  if (!working_directory.empty()) {
    if (int e = posix_spawn_file_actions_addchdir_np(&setup.actions, working_directory.c_str()); e != 0) return e;
  }
  return 0;
}

// The pointers borrow from `texts`, which must stay alive and unchanged until the spawn returns.
// The closing null marks the end, so two texts give three pointers.
std::vector<char*> pointers(const std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (const std::string& text : texts) out.push_back(const_cast<char*>(text.c_str()));
  out.push_back(nullptr);
  return out;
}

// Cuts at the first '=', so "A=b=c" gives "A"; without one, find gives npos and the whole entry is
// the name.
std::string_view entry_name(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// Asks after the leader without waiting or reaping it: WNOWAIT leaves a
// zombie leader in place, and while it is, its pid and its group id cannot
// belong to anyone else. 0, or the system's errno.
int peek_leader(pid_t pid, siginfo_t& info) {
  int rc;
  do {
    rc = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

}  // namespace

Result<ChildProcess> ChildProcess::spawn(const ChildSpec& spec) {
  if (spec.program.empty() || spec.program.front() != '/') return fail("program path is not absolute");
  SpawnSetup setup;
  if (int e = prepare(setup, spec.working_directory); e != 0) return fail(std::strerror(e));
  std::vector<std::string> argv_texts;
  argv_texts.reserve(spec.arguments.size() + 1);
  argv_texts.push_back(spec.program);
  argv_texts.insert(argv_texts.end(), spec.arguments.begin(), spec.arguments.end());
  std::vector<char*> argv = pointers(argv_texts);
  std::vector<char*> envp = pointers(spec.environment);
  pid_t pid = -1;
  if (int e = posix_spawn(&pid, spec.program.c_str(), &setup.actions, &setup.attributes, argv.data(), envp.data());
      e != 0) {
    return fail(std::strerror(e));
  }
  return ChildProcess(pid);
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The child held so far is killed and reaped before its pid is overwritten, or nothing could
    // reap it afterwards.
    stop();
    pid_ = std::exchange(other.pid_, -1);
  }
  return *this;
}

ChildProcess::~ChildProcess() { stop(); }

bool ChildProcess::leader_unreaped() const {
  // Without this guard a pid_ of -1 would make the later kill target 1, a different process.
  if (pid_ <= 0) return false;
  siginfo_t info{};
  return peek_leader(pid_, info) == 0;
}

Result<bool> ChildProcess::exited() const {
  if (pid_ <= 0) return fail("no child");
  siginfo_t info{};
  if (int e = peek_leader(pid_, info); e != 0) return fail(std::strerror(e));
  // With WNOHANG, waitid also succeeds while the leader runs and leaves si_pid at 0, hence the
  // zeroed info above.
  return info.si_pid != 0;
}

Result<std::optional<int>> ChildProcess::try_wait() {
  Result<bool> ended = exited();
  if (!ended.ok()) return ended.take_error();
  if (!*ended) return std::optional<int>();
  // The leader is a zombie: its group id is still ours to signal.
  ::kill(-pid_, SIGKILL);
  int status = 0;
  pid_t reaped;
  do {
    // Does not block for long, as the leader has already exited; once it is reaped the group id
    // may be reused, so the kill has to come first.
    reaped = waitpid(pid_, &status, 0);
  } while (reaped < 0 && errno == EINTR);
  pid_ = -1;
  // This is the raw wait status, to be read with WIFEXITED and its kin: on Linux, exit code 3
  // arrives as 768.
  return std::optional<int>(status);
}

void ChildProcess::kill() {
  if (leader_unreaped()) ::kill(-pid_, SIGKILL);
}

void ChildProcess::stop() {
  if (pid_ <= 0) return;
  kill();
  int status = 0;
  // Blocks until the leader is gone; a signal that interrupts the wait only restarts it.
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& set) {
  auto named = [](std::string_view name, std::string_view entry) { return entry_name(entry) == name; };
  std::vector<std::string> out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    bool drop = false;
    for (std::string_view name : kHiddenFromChildren) drop = drop || named(name, text);
    // An inherited "LANG=de" is dropped when `set` holds LANG, leaving just the entry appended
    // below.
    for (const auto& [name, value] : set) drop = drop || named(name, text);
    if (!drop) out.emplace_back(text);
  }
  for (const auto& [name, value] : set) out.push_back(name + "=" + value);
  return out;
}

bool is_executable_file(const std::string& path) {
  struct stat st {};
  // The regular-file test rules out directories, whose execute bits mean search permission; access
  // then asks whether this user may execute the file.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0 &&
         ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> find_program(std::string_view name, std::string_view path_value) {
  if (name.empty()) return std::nullopt;
  if (name.front() == '/') {
    std::string path(name);
    if (is_executable_file(path)) return path;
    return std::nullopt;
  }
  // A relative name with a slash would resolve against the current directory, so it is refused.
  if (name.find('/') != std::string_view::npos) return std::nullopt;
  while (!path_value.empty()) {
    size_t colon = path_value.find(':');
    std::string_view dir = path_value.substr(0, colon);
    // Moves on before the entry is judged, so skipping one still makes progress: "/usr/bin::/bin"
    // yields "/usr/bin", an empty entry, then "/bin".
    path_value = colon == std::string_view::npos ? std::string_view() : path_value.substr(colon + 1);
    // An empty or relative entry means the current directory: never ours.
    if (dir.empty() || dir.front() != '/') continue;
    std::string candidate(dir);
    if (candidate.back() != '/') candidate += '/';
    candidate += name;
    if (is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace tarnu::platform
