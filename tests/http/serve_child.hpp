// tarnu-web-serve (or any program of the build) as a child process of a
// test: started with its three standard streams on pipes and a given
// environment, its first line read, its outputs read to their end and its
// exit code taken; and a search of its memory as a core dump holds it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace tarnu::http::testing {

struct Child {
  pid_t pid = -1;
  int in = -1, out = -1, err = -1;
};

inline Child spawn(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  int in[2], out[2], err[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
    std::vector<char*> argv, envp;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  return {pid, in[1], out[0], err[0]};
}

// Reads the first line, waiting at most ten seconds.
inline std::string first_line(int fd) {
  std::string line;
  char c;
  while (line.size() < 200) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0 || ::read(fd, &c, 1) != 1 || c == '\n') break;
    line += c;
  }
  return line;
}

struct Ended {
  int code = -1;  // the exit code; -1 when it did not exit
  std::string out, err;
};

// Reads both outputs to their end, then reaps the child: reading only after
// the exit would leave a child that writes much (a sanitizer report) blocked
// on a full pipe for ever.
inline Ended finish(Child& child) {
  Ended ended;
  pollfd fds[2] = {{child.out, POLLIN, 0}, {child.err, POLLIN, 0}};
  std::string* texts[2] = {&ended.out, &ended.err};
  int open_count = 2;
  while (open_count > 0 && ::poll(fds, 2, 30000) > 0) {
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        texts[i]->append(buffer, static_cast<size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  int status = 0;
  ::waitpid(child.pid, &status, 0);
  ended.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ended;
}

// Which of `needles` occur in the memory of the running process `pid`, as
// a core dump of it would hold that memory: every mapping it can read that
// is not marked "do not dump". The process is stopped while it is read.
// With the program built with AddressSanitizer, gcore would write the
// sanitizer's terabytes of reserved, inaccessible address space; the same
// mappings are then read through /proc instead. `made` is false when
// neither way could read the process.
struct CoreScan {
  bool made = false;
  bool by_gcore = false;
  std::vector<bool> found;
};

namespace core_scan_detail {

struct Mapping {
  uint64_t start = 0, end = 0;
  bool readable = false, excluded = false;
};

inline std::vector<Mapping> mappings_of(pid_t pid) {
  std::vector<Mapping> all;
  std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
  std::string line;
  while (std::getline(smaps, line)) {
    unsigned long long start = 0, end = 0;
    char perms[5] = {};
    if (std::sscanf(line.c_str(), "%llx-%llx %4s", &start, &end, perms) == 3) {
      all.push_back({start, end, perms[0] == 'r', false});
    } else if (line.rfind("VmFlags:", 0) == 0 && !all.empty()) {
      all.back().excluded = (line + " ").find(" dd ") != std::string::npos;
    }
  }
  return all;
}

// Feeds `bytes` to the search; a needle may straddle two pieces.
struct Search {
  const std::vector<std::string>& needles;
  std::vector<bool>& found;
  size_t longest = 0;
  std::string window;
  void feed(const char* bytes, size_t size) {
    window.append(bytes, size);
    for (size_t i = 0; i < needles.size(); ++i) {
      if (!found[i] && window.find(needles[i]) != std::string::npos) found[i] = true;
    }
    window.erase(0, window.size() - std::min(window.size(), longest));
  }
  void gap() { window.clear(); }
};

}  // namespace core_scan_detail

inline CoreScan scan_core(pid_t pid, const std::string& dir, const std::vector<std::string>& needles) {
  using namespace core_scan_detail;
  CoreScan scan;
  scan.found.assign(needles.size(), false);
  Search search{needles, scan.found};
  for (const std::string& needle : needles) search.longest = std::max(search.longest, needle.size());
  std::vector<char> chunk(8 << 20);

  uint64_t address_space = 0;
  for (const Mapping& m : mappings_of(pid)) address_space += m.end - m.start;
  const bool have_gcore = std::system("command -v gcore >/dev/null 2>&1") == 0;
  if (have_gcore && address_space < (uint64_t{64} << 30)) {
    const std::string prefix = dir + "/core";
    const std::string core = prefix + "." + std::to_string(pid);
    const std::string command = "gcore -o '" + prefix + "' " + std::to_string(pid) + " >/dev/null 2>&1";
    if (std::system(command.c_str()) == 0 && std::filesystem::exists(core)) {
      scan.made = scan.by_gcore = true;
      std::ifstream in(core, std::ios::binary);
      while (in) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        const size_t got = static_cast<size_t>(in.gcount());
        if (got == 0) break;
        search.feed(chunk.data(), got);
      }
      std::filesystem::remove(core);
      return scan;
    }
  }

  const int mem = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (mem < 0 || ::kill(pid, SIGSTOP) != 0) {
    if (mem >= 0) ::close(mem);
    return scan;
  }
  scan.made = true;
  for (const Mapping& m : mappings_of(pid)) {
    if (!m.readable || m.excluded) continue;
    search.gap();
    for (uint64_t at = m.start; at < m.end;) {
      const ssize_t n =
          ::pread(mem, chunk.data(), std::min<uint64_t>(chunk.size(), m.end - at), static_cast<off_t>(at));
      if (n <= 0) break;  // [vvar] and the like cannot be read
      search.feed(chunk.data(), static_cast<size_t>(n));
      at += static_cast<uint64_t>(n);
    }
  }
  ::kill(pid, SIGCONT);
  ::close(mem);
  return scan;
}

}  // namespace tarnu::http::testing
