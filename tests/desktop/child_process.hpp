// Runs a program of the build as a child process and collects its exit code
// and standard error, for tests of code whose failure ends a process.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace tarnu::test_support {

struct ChildRun {
  int exit_code = -1;  // -1 when the child did not exit normally
  std::string err;
};

// `extra_env` entries ("NAME=value") replace inherited ones of that name.
inline ChildRun run_program(std::vector<std::string> argv_text, const std::vector<std::string>& extra_env = {}) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    bool replaced = false;
    for (const std::string& x : extra_env) replaced = replaced || entry.starts_with(x.substr(0, x.find('=') + 1));
    if (!replaced) env_text.emplace_back(entry);
  }
  env_text.insert(env_text.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> env, argv;
  for (std::string& s : env_text) env.push_back(s.data());
  env.push_back(nullptr);
  for (std::string& s : argv_text) argv.push_back(s.data());
  argv.push_back(nullptr);

  ChildRun run;
  int fds[2];
  if (pipe(fds) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (spawned == 0) {
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) run.err.append(buffer, static_cast<size_t>(n));
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  }
  close(fds[0]);
  return run;
}

}  // namespace tarnu::test_support
