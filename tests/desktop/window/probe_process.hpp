// A running program of the window tests: the probe (or any helper such as
// openbox) as a child with its standard streams on pipes. Lines of standard
// output are read with a time limit; standard error is collected on a
// thread of its own. The child is killed and reaped when this is dropped.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace tarnu::window_test {

// The inherited environment with `changes` applied: "NAME=value" sets,
// "NAME" alone removes.
inline std::vector<std::string> environment_with(const std::vector<std::string>& changes) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    bool changed = false;
    for (const std::string& c : changes) {
      std::string name = c.substr(0, c.find('='));
      changed = changed || entry.starts_with(name + "=");
    }
    if (!changed) out.emplace_back(entry);
  }
  for (const std::string& c : changes) {
    if (c.find('=') != std::string::npos) out.push_back(c);
  }
  return out;
}

class Process {
 public:
  Process(std::vector<std::string> argv, const std::vector<std::string>& env_changes) {
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) posix_spawn_file_actions_addclose(&actions, fd);
    std::vector<std::string> env_text = environment_with(env_changes);
    std::vector<char*> env_ptrs, argv_ptrs;
    for (std::string& s : env_text) env_ptrs.push_back(s.data());
    env_ptrs.push_back(nullptr);
    for (std::string& s : argv) argv_ptrs.push_back(s.data());
    argv_ptrs.push_back(nullptr);
    if (posix_spawnp(&pid_, argv_ptrs[0], &actions, nullptr, argv_ptrs.data(), env_ptrs.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_reader_ = std::thread([this, fd = err[0]] {
      char buffer[4096];
      for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
        std::lock_guard lock(err_mutex_);
        err_.append(buffer, static_cast<size_t>(n));
      }
      close(fd);
    });
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process() {
    close_input();
    if (pid_ > 0 && !exit_code_) {
      kill(pid_, SIGKILL);
      wait_exit(std::chrono::seconds(10));
    }
    if (out_ >= 0) close(out_);
    if (err_reader_.joinable()) err_reader_.join();
  }

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  void write_line(const std::string& line) {
    std::string text = line + "\n";
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0 && in_ >= 0) {
      ssize_t n = write(in_, p, left);
      if (n <= 0) return;
      p += n;
      left -= static_cast<size_t>(n);
    }
  }
  void close_input() {
    if (in_ >= 0) close(in_);
    in_ = -1;
  }

  // The next line of standard output, or none when the time runs out or the
  // output ends. Every line read is kept in `seen`.
  std::optional<std::string> read_line(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (size_t nl = pending_.find('\n'); nl != std::string::npos) {
        std::string line = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        seen += line + "\n";
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (out_ < 0 || left.count() <= 0) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      ssize_t n = read(out_, buffer, sizeof buffer);
      if (n <= 0) {
        close(out_);
        out_ = -1;
        if (pending_.empty()) return std::nullopt;
        pending_ += '\n';  // the last line had no line end
        continue;
      }
      pending_.append(buffer, static_cast<size_t>(n));
    }
  }

  // Reads lines until one starts with `prefix`; none on time-out.
  std::optional<std::string> wait_for(std::string_view prefix, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      std::optional<std::string> line = read_line(left);
      if (!line) return std::nullopt;
      if (line->starts_with(prefix)) return line;
    }
  }

  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    if (exit_code_) return exit_code_;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return exit_code_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }

  std::string err() {
    std::lock_guard lock(err_mutex_);
    return err_;
  }

  std::string seen;  // every line of standard output read so far

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string pending_;
  std::optional<int> exit_code_;
  std::thread err_reader_;
  std::mutex err_mutex_;
  std::string err_;
};

// Runs a short helper (xdotool, import, convert) and answers its standard
// output, trimmed of the last line end.
inline std::string capture(std::vector<std::string> argv) {
  Process p(std::move(argv), {});
  std::string out;
  while (std::optional<std::string> line = p.read_line(std::chrono::seconds(20))) out += *line + "\n";
  p.wait_exit(std::chrono::seconds(20));
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace tarnu::window_test
