// One tarnu-cmd (the headless driver) as a child process over a test's data
// home, its standard input and output as lines: the tests that drive it
// send requests, read replies and events, end its input, signal it and
// collect its exit status. The pipes are close-on-exec, so its own
// children never hold the test's ends.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace tarnu::commands::testing {

class CmdProcess {
 public:
  // XDG_DATA_HOME is `data_home`; `extra_env` entries ("NAME=value")
  // replace inherited ones of that name; `args` follow the program's path.
  explicit CmdProcess(const std::string& data_home, std::vector<std::string> args = {},
                      const std::vector<std::string>& extra_env = {}) {
    std::vector<std::string> env_text;
    std::vector<std::string> own_env = extra_env;
    own_env.push_back("XDG_DATA_HOME=" + data_home);
    for (char** e = environ; *e; ++e) {
      const std::string_view entry(*e);
      bool replaced = false;
      for (const std::string& x : own_env) replaced = replaced || entry.starts_with(x.substr(0, x.find('=') + 1));
      if (!replaced) env_text.emplace_back(entry);
    }
    env_text.insert(env_text.end(), own_env.begin(), own_env.end());
    std::vector<char*> env;
    for (std::string& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    std::string program = TARNU_CMD_PATH;
    std::vector<char*> argv{program.data()};
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int in[2], out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    EXPECT_EQ(posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), env.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_ = fdopen(in[1], "w");
    from_ = fdopen(out[0], "r");
  }
  CmdProcess(const CmdProcess&) = delete;
  CmdProcess& operator=(const CmdProcess&) = delete;
  ~CmdProcess() {
    close_input();
    wait();
    std::fclose(from_);
  }

  void send_line(const std::string& line) {
    std::fputs((line + "\n").c_str(), to_);
    std::fflush(to_);
  }
  // The next output line without its line end; "" at the end of output.
  std::string read_line() {
    char* text = nullptr;
    size_t capacity = 0;
    ssize_t n = getline(&text, &capacity, from_);
    std::string line = n > 0 ? std::string(text, static_cast<size_t>(n - (text[n - 1] == '\n'))) : std::string();
    std::free(text);
    return line;
  }
  // Ends its standard input, which ends its loop.
  void close_input() {
    if (to_ != nullptr) std::fclose(to_);
    to_ = nullptr;
  }
  void signal(int number) { ::kill(pid_, number); }
  // Waits for it to end; the wait status (the one collected earlier on a
  // second call).
  int wait() {
    if (pid_ > 0) {
      ::waitpid(pid_, &status_, 0);
      pid_ = 0;
    }
    return status_;
  }

 private:
  pid_t pid_ = 0;
  int status_ = 0;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

}  // namespace tarnu::commands::testing
