// ChildProcess: what the child gets (argv, environment, directory, nothing
// else of ours), its signal state, and that killing and dropping take its
// whole group and leave no zombie; the child environment and the PATH
// lookup.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/child_process.hpp"

namespace tarnu::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Owns a directory with a unique name and removes the whole tree at the end of its scope. Tests
// declare it before the child, so the child is destroyed first and is not running in a tree that
// is being removed.
class TempDir {
 public:
  TempDir() {
    // mkdtemp() writes the chosen name over the X's, so it needs a buffer of its own that can be
    // changed.
    std::string pattern = (fs::temp_directory_path() / "tarnu-child-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A file that cannot be opened reads as empty text, which the polling helpers treat as not there
// yet.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Polls for up to 5 seconds. Existence is not enough: a shell creates the file for its redirection
// before the command writes into it, and a reader in between would get no number.
bool wait_for_file(const std::string& path) {
  for (int i = 0; i < 500; ++i) {
    if (fs::exists(path) && !read_file(path).empty()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Passes ownership to the caller, so the end of the caller's scope decides when the child is
// killed and reaped.
ChildProcess run_or_die(ChildSpec spec) {
  Result<ChildProcess> child = ChildProcess::spawn(spec);
  if (!child.ok()) ADD_FAILURE() << child.error();
  return std::move(*child);
}

// A process that is gone or a zombie waiting for its reaper (which in a
// container may never come) no longer runs.
bool process_runs(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return false;
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The line looks like "123 (sleep) S 1 ...". The name may itself contain spaces or brackets, so
  // the last ')' is taken, and the state letter stands two characters after it.
  size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// Allows up to 3 seconds, since a signalled process does not vanish at the moment kill() returns.
bool stops_running(pid_t pid) {
  for (int i = 0; i < 300; ++i) {
    if (!process_runs(pid)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Returns what follows the colon, including the leading tab: "Name" may give "\tsleep". Callers
// therefore search in it or parse it as a number, which skips the space. A process that is gone
// gives "".
std::string status_line(pid_t pid, const std::string& key) {
  std::istringstream lines(read_file("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(key + ":", 0) == 0) return line.substr(key.size() + 1);
  }
  return "";
}

// Whether the process is inside sleep's own sleeping call: past the
// dynamic loader, which briefly holds the libraries it maps open.
bool is_asleep(pid_t pid) {
  // The first field is the number of the system call the process is in. When the process is
  // running or the file is unreadable, no number is parsed and the result is false.
  std::istringstream fields(read_file("/proc/" + std::to_string(pid) + "/syscall"));
  long number = -1;
  fields >> number;
  return number == SYS_clock_nanosleep || number == SYS_nanosleep;
}

TEST(ChildProcess, TheChildGetsExactlyWhatItIsGiven) {
  TempDir dir;
  const std::string out = dir.path() + "/out";
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::string working_directory;
  };
  const Case cases[] = {
      {"texts a shell would expand reach the child as they are", {"$(touch pwned)", "a b", "*", ""}, "/"},
      {"no working directory: ours", {"x"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChildSpec spec;
    spec.program = "/bin/sh";
    // The "sh" after the script becomes $0, so the case's arguments begin at $1 and all appear in
    // "$@". The brackets make an empty argument visible as [].
    spec.arguments = {"-c", R"(printf '[%s]\n' "$@" > "$OUT"; pwd >> "$OUT"; env | sort >> "$OUT")", "sh"};
    spec.arguments.insert(spec.arguments.end(), c.arguments.begin(), c.arguments.end());
    // The second value contains an equals sign itself, which must reach the child uncut.
    spec.environment = {"OUT=" + out, "TARNU_GIVEN=one=two"};
    spec.working_directory = c.working_directory;
    ChildProcess child = run_or_die(spec);
    int status = -1;
    // Waits on the pid directly, behind the back of ChildProcess, so that kill() and the
    // destructor later meet a child that is already reaped.
    ASSERT_EQ(::waitpid(child.pid(), &status, 0), child.pid());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    std::string expected;
    for (const std::string& argument : c.arguments) expected += "[" + argument + "]\n";
    // An empty working directory means the child stays in the test's own.
    expected += (c.working_directory.empty() ? fs::current_path().string() : c.working_directory) + "\n";
    std::string text = read_file(out);
    ASSERT_EQ(text.substr(0, expected.size()), expected);
    // The rest is searched and not compared whole, because the shell adds variables of its own,
    // such as PWD.
    std::string environment = text.substr(expected.size());
    EXPECT_NE(environment.find("OUT=" + out + "\n"), std::string::npos);
    EXPECT_NE(environment.find("TARNU_GIVEN=one=two\n"), std::string::npos);
    EXPECT_EQ(environment.find("HOME="), std::string::npos) << "nothing of our environment is inherited";
    // The files that "$(touch pwned)" would have left in either of the two working directories had
    // a shell expanded it.
    EXPECT_FALSE(fs::exists("/pwned") || fs::exists(fs::current_path() / "pwned"));
    // The shell waited on is already reaped; the drop must not block.
    child.kill();
  }
}

TEST(ChildProcess, OnlyTheNullStreamsAreOpenInTheChild) {
  TempDir dir;
  // Both held without O_CLOEXEC, as a careless thread might.
  int file = ::open((dir.path() + "/held").c_str(), O_CREAT | O_RDWR, 0600);
  ASSERT_GE(file, 0);
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  ASSERT_EQ(::listen(listener, 1), 0);

  // sleep opens nothing of its own that stays open, so what is listed later was given to it at the
  // start.
  ChildSpec spec;
  spec.program = "/bin/sleep";
  spec.arguments = {"30"};
  ChildProcess child = run_or_die(spec);
  std::vector<std::string> fds;
  for (int i = 0; i < 200 && fds.empty(); ++i) {
    // The child is ours once it runs sleep (before that it may be the
    // spawner), and its descriptors settled once it sleeps.
    if (status_line(child.pid(), "Name").find("sleep") != std::string::npos && is_asleep(child.pid())) {
      // An entry becomes its number and its target, for example "0 /dev/null", so both an extra
      // descriptor and a wrong target show.
      for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(child.pid()) + "/fd")) {
        fds.push_back(entry.path().filename().string() + " " + fs::read_symlink(entry.path()).string());
      }
    }
    if (fds.empty()) std::this_thread::sleep_for(10ms);
  }
  // Directory entries come in no fixed order.
  std::sort(fds.begin(), fds.end());
  EXPECT_EQ(fds, (std::vector<std::string>{"0 /dev/null", "1 /dev/null", "2 /dev/null"}));
  ::close(file);
  ::close(listener);
}

TEST(ChildProcess, SignalsBlockedOrIgnoredByUsAreDefaultInTheChild) {
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigset_t before;
  // A blocked signal stays blocked across fork and exec, so the child would start with SIGTERM
  // held back unless the spawn resets it.
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &term, &before), 0);
  struct sigaction ignore {};
  // Handlers are reset by exec but an ignored signal stays ignored, which is why this uses
  // SIG_IGN.
  ignore.sa_handler = SIG_IGN;
  struct sigaction old_usr1 {};
  ASSERT_EQ(::sigaction(SIGUSR1, &ignore, &old_usr1), 0);

  ChildSpec spec;
  spec.program = "/bin/sleep";
  spec.arguments = {"30"};
  // Spawned while both settings are in force; they are put back right afterwards so that other
  // tests do not inherit them.
  ChildProcess child = run_or_die(spec);
  ::sigaction(SIGUSR1, &old_usr1, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);

  // Waits until the process has become sleep, since before that its signal state may still be that
  // of the spawning code.
  for (int i = 0; i < 200 && status_line(child.pid(), "Name").find("sleep") == std::string::npos; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  // Signals 1 to 31; glibc keeps its own real-time signals to itself.
  auto classic = [&](const char* key) {
    // The masks are hexadecimal with signal 1 in the lowest bit: SIGTERM, 15, would show as 4000.
    // The constant keeps the lowest 31 bits.
    return std::stoull(status_line(child.pid(), key), nullptr, 16) & 0x7fffffffULL;
  };
  EXPECT_EQ(classic("SigBlk"), 0u) << "SIGTERM blocked here is not blocked there";
  EXPECT_EQ(classic("SigIgn"), 0u) << "SIGUSR1 ignored here is not ignored there";
  EXPECT_EQ(::getpgid(child.pid()), child.pid()) << "the child leads its own group";
}

TEST(ChildProcess, KillingTakesTheWholeGroup) {
  struct Case {
    const char* what;
    const char* script;
    bool leader_exits;
  };
  // In the first case the leader waits for its child and is still alive when stopped; in the
  // second it is gone while the sleep runs on in its group.
  const Case cases[] = {
      {"a grandchild dies with its running leader", "sleep 60 & echo $! > \"$OUT\"; wait", false},
      {"a grandchild dies once its leader has exited", "sleep 60 & echo $! > \"$OUT\"; exit 3", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string out = dir.path() + "/grandchild";
    ChildSpec spec;
    spec.program = "/bin/sh";
    spec.arguments = {"-c", c.script};
    // The child gets this environment alone, so PATH is given for the script to find sleep.
    spec.environment = {"OUT=" + out, "PATH=/usr/bin:/bin"};
    ChildProcess child = run_or_die(spec);
    ASSERT_TRUE(wait_for_file(out));
    pid_t grandchild = std::stoi(read_file(out));
    ASSERT_TRUE(process_runs(grandchild));
    if (c.leader_exits) {
      std::optional<int> status;
      for (int i = 0; i < 300 && !status; ++i) {
        // This call does more than ask: once it reports the exit, the rest of the group must die
        // too. No stop() follows in this case, and the check below runs before the child is
        // dropped.
        Result<std::optional<int>> polled = child.try_wait();
        ASSERT_TRUE(polled.ok()) << polled.error();
        status = *polled;
        if (!status) std::this_thread::sleep_for(10ms);
      }
      ASSERT_TRUE(status.has_value());
      EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 3);
      // The leader has been reaped, so its pid may be reused and is no longer held.
      EXPECT_EQ(child.pid(), -1);
    } else {
      Result<std::optional<int>> polled = child.try_wait();
      ASSERT_TRUE(polled.ok());
      EXPECT_FALSE(polled->has_value()) << "still running";
      child.stop();
    }
    EXPECT_TRUE(stops_running(grandchild));
  }
}

TEST(ChildProcess, TheDropKillsAndReaps) {
  pid_t pid = -1;
  {
    ChildSpec spec;
    spec.program = "/bin/sleep";
    spec.arguments = {"30"};
    ChildProcess child = run_or_die(spec);
    pid = child.pid();
    // The move must leave the source without a pid; otherwise both objects would kill and reap the
    // same process when the scope ends.
    ChildProcess moved = std::move(child);
    EXPECT_EQ(child.pid(), -1);
    EXPECT_EQ(moved.pid(), pid);
  }
  int status = 0;
  // A zombie would return its pid and a running child 0; -1 with ECHILD means that it has already
  // been collected.
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), -1) << "reaped: no zombie of ours is left";
  EXPECT_EQ(errno, ECHILD);
}

TEST(ChildProcess, ARelativeOrMissingProgramIsRefused) {
  // A bare name, a relative path and an absolute path to nothing: the last shows that a failed
  // exec is reported by spawn() itself and not as a child that exits.
  for (const char* program : {"sleep", "bin/sleep", "/nonexistent/program"}) {
    ChildSpec spec;
    spec.program = program;
    EXPECT_FALSE(ChildProcess::spawn(spec).ok()) << program;
  }
}

TEST(ChildEnvironment, SecretsGoAndGivenVariablesReplaceOurs) {
  ::setenv("VARNELLO_ACCESS_TOKEN", "secret-token", 1);
  ::setenv("VARNELLO_SELF_SYNC_URL", "https://sync.example", 1);
  ::setenv("OLLAMA_HOST", "0.0.0.0:1", 1);
  ::setenv("TARNU_KEPT", "kept", 1);
  // Taken while the variables are set; the result holds its own strings, so unsetting them
  // afterwards changes nothing in it.
  std::vector<std::string> env = child_environment({{"OLLAMA_HOST", "127.0.0.1:11435"}, {"OLLAMA_NO_CLOUD", "1"}});
  ::unsetenv("VARNELLO_ACCESS_TOKEN");
  ::unsetenv("VARNELLO_SELF_SYNC_URL");
  ::unsetenv("OLLAMA_HOST");
  ::unsetenv("TARNU_KEPT");

  auto count_named = [&](const std::string& name) {
    // The equals sign is part of the prefix, so a longer name that begins the same way is not
    // counted.
    return std::count_if(env.begin(), env.end(), [&](const std::string& e) { return e.rfind(name + "=", 0) == 0; });
  };
  EXPECT_EQ(count_named("VARNELLO_ACCESS_TOKEN"), 0);
  EXPECT_EQ(count_named("VARNELLO_SELF_SYNC_URL"), 0);
  EXPECT_EQ(count_named("OLLAMA_HOST"), 1) << "getenv takes the first: ours must not stay";
  EXPECT_NE(std::find(env.begin(), env.end(), "OLLAMA_HOST=127.0.0.1:11435"), env.end());
  EXPECT_NE(std::find(env.begin(), env.end(), "OLLAMA_NO_CLOUD=1"), env.end());
  EXPECT_NE(std::find(env.begin(), env.end(), "TARNU_KEPT=kept"), env.end());
}

TEST(FindProgram, OnlyAbsoluteDirectoriesOfPathAreSearched) {
  TempDir dir;
  const std::string bin = dir.path() + "/bin";
  fs::create_directories(bin);
  auto make = [](const std::string& path, fs::perms perms) {
    std::ofstream(path) << "#!/bin/sh\n";
    fs::permissions(path, perms);
  };
  make(bin + "/tool", fs::perms::owner_all);
  // Without an execute bit for anyone, even root may not run the file, so the case holds for a
  // test run as root.
  make(bin + "/plain", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directories(bin + "/folder");
  // With the execute bit set, the folder can be turned down only for being a directory.
  fs::permissions(bin + "/folder", fs::perms::owner_all);

  struct Case {
    const char* what;
    std::string name;
    std::string path;
    std::optional<std::string> found;
  };
  // The relative entry names the same directory that succeeds in absolute form, so being relative
  // is what rules it out. Likewise "bin/tool" exists under the given directory and would be found
  // if the two were joined.
  const Case cases[] = {
      {"found in an absolute entry", "tool", "/nonexistent:" + bin, bin + "/tool"},
      {"a trailing slash in the entry", "tool", bin + "/", bin + "/tool"},
      {"an empty entry is not the current directory", "tool", ":", std::nullopt},
      {"a relative entry is skipped", "tool", fs::relative(bin).string(), std::nullopt},
      {"not executable", "plain", bin, std::nullopt},
      {"a directory is no program", "folder", bin, std::nullopt},
      {"an absolute name is taken as it is", bin + "/tool", "", bin + "/tool"},
      {"a name with a slash is never searched", "bin/tool", dir.path(), std::nullopt},
      {"nothing", "", bin, std::nullopt},
  };
  for (const Case& c : cases) {
    // The search path is passed in, so the cases do not depend on the PATH of the test run.
    EXPECT_EQ(find_program(c.name, c.path), c.found) << c.what;
  }
}

}  // namespace
}  // namespace tarnu::platform
