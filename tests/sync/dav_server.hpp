// What the tests' real WebDAV servers share: a temporary directory of
// their own (0755, so a server's workers walk through it), a free port of
// 127.0.0.1, the server started in a process group of its own with its
// output in "logs/", readiness known when the port accepts (or failure when
// the process ends first), and SIGTERM, waited for, when the object goes.
// Run as root (as CI does), the workers are www-data, which is given the
// folders the server writes.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "support/test_server.hpp"

namespace tarnu::sync::testing {

// The DAV folder's user and password, for every server.
inline constexpr const char* kDavUser = "sync";
inline constexpr const char* kDavPassword = "dav-pass";

class DavServer {
 public:
  DavServer(const DavServer&) = delete;
  DavServer& operator=(const DavServer&) = delete;
  ~DavServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(dir_, ignored);
    }
  }

  bool running() const { return pid_ > 0; }
  // Why it is not running: the program that is not installed, or that it
  // did not start (its logs follow).
  std::string why_not() const {
    if (!missing_.empty()) return missing_ + " is not installed: test skipped";
    return "the server did not start: " + error_log();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
  // A file of the folder "/dav/".
  std::string file(const std::string& name) const { return dav_dir_ + "/" + name; }
  // The names of the files (not folders) in "/dav/".
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dav_dir_, ec)) {
      if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    }
    return names;
  }
  std::string error_log() const {
    std::string text;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir_ + "/logs", ec)) {
      std::ifstream in(entry.path());
      text += std::string(std::istreambuf_iterator<char>(in), {});
    }
    return text;
  }

  uint16_t port = 0;

 protected:
  DavServer() = default;

  // False (with the first missing one named) unless every path exists.
  bool installed(std::initializer_list<const char*> paths) {
    for (const char* path : paths) {
      if (::access(path, F_OK) != 0) {
        missing_ = path;
        return false;
      }
    }
    return true;
  }
  // The directory with "logs" and `folders` (relative names), `owned` of
  // them given to the workers when root. `dav` names the DAV folder.
  bool prepare(std::initializer_list<const char*> folders, std::initializer_list<const char*> owned,
               const std::string& dav) {
    char pattern[] = "/tmp/tarnu-dav-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return false;
    dir_ = pattern;
    dav_dir_ = dir_ + "/" + dav;
    ::chmod(dir_.c_str(), 0755);
    std::filesystem::create_directory(dir_ + "/logs");
    for (const char* sub : folders) std::filesystem::create_directories(dir_ + "/" + sub);
    if (::geteuid() != 0) {
      user = ::getpwuid(::geteuid())->pw_name;
      group = ::getgrgid(::getegid())->gr_name;
      return true;
    }
    const passwd* pw = ::getpwnam(user.c_str());
    const struct group* gr = ::getgrnam(group.c_str());
    if (pw == nullptr || gr == nullptr) return false;
    for (const char* sub : owned) {
      if (::chown((dir_ + "/" + sub).c_str(), pw->pw_uid, gr->gr_gid) != 0) return false;
    }
    return ::chown((dir_ + "/logs").c_str(), pw->pw_uid, gr->gr_gid) == 0;
  }
  // Writes a file of the directory, readable by the workers.
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(dir_ + "/" + name, std::ios::trunc) << text;
    ::chmod((dir_ + "/" + name).c_str(), 0644);
  }
  // `command()` writes the configuration for `port` and answers the
  // command line; tried on up to five free ports.
  void start(const std::function<std::vector<std::string>()>& command) {
    for (int attempt = 0; attempt < 5 && pid_ <= 0; ++attempt) {
      port = tarnu::testing::free_loopback_port();
      start_once(command());
    }
  }

  std::string dir_;
  std::string dav_dir_;
  bool root() const { return ::geteuid() == 0; }
  std::string user = "www-data";
  std::string group = "www-data";

 private:
  void start_once(const std::vector<std::string>& command) {
    const std::string output = dir_ + "/logs/output.log";
    pid_t child = ::fork();
    if (child == 0) {
      // A group of its own: Apache's shutdown signals its whole process
      // group, which would otherwise be the test's.
      ::setsid();
      int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (fd >= 0) {
        ::dup2(fd, STDOUT_FILENO);
        ::dup2(fd, STDERR_FILENO);
      }
      std::vector<char*> argv;
      for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    if (child < 0) return;
    // Ready once the port accepts; a child that ended did not start, nor
    // one that has not listened within a minute (a bound for a hung
    // server, far past any start on a busy machine).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(child, &status, WNOHANG) == child) return;
      int s = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(port);
      const bool up = ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
      ::close(s);
      if (up) {
        pid_ = child;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(child, SIGTERM);
    ::waitpid(child, nullptr, 0);
  }

  std::string missing_;
  pid_t pid_ = -1;
};

// Debian's nginx (nginx-light) with its DAV modules: PUT and DELETE of the
// http module's dav, PROPFIND and OPTIONS of dav-ext, Basic authorisation.
class NginxWebDav : public DavServer {
 public:
  NginxWebDav() {
    const char* binary = "/usr/sbin/nginx";
    const char* module = "/usr/lib/nginx/modules/ngx_http_dav_ext_module.so";
    if (!installed({binary, module}) || !prepare({"root/dav", "tmp"}, {"root/dav", "tmp"}, "root/dav")) return;
    write("htpasswd", std::string(kDavUser) + ":{PLAIN}" + kDavPassword + "\n");
    start([&] {
      const std::string d = dir_;
      std::string temp;
      for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
        temp += "  " + std::string(kind) + "_temp_path " + d + "/tmp;\n";
      }
      // One process, which stops at SIGTERM with nothing left behind.
      write("nginx.conf", "load_module " + std::string(module) + ";\ndaemon off;\nmaster_process off;\npid " + d +
                              "/nginx.pid;\nerror_log " + d + "/logs/error.log warn;\nevents {}\nhttp {\n" +
                              "  access_log off;\n" + temp +
                              "  server {\n    listen 127.0.0.1:" + std::to_string(port) + ";\n    root " + d +
                              "/root;\n    location /dav/ {\n" + "      dav_methods PUT DELETE MKCOL COPY MOVE;\n" +
                              "      dav_ext_methods PROPFIND OPTIONS;\n      auth_basic \"sync\";\n" +
                              "      auth_basic_user_file " + d + "/htpasswd;\n    }\n  }\n}\n");
      return std::vector<std::string>{binary, "-p", d, "-c", d + "/nginx.conf", "-e", d + "/logs/error.log"};
    });
  }
};

// rclone's WebDAV server over a local folder, with Basic authorisation.
class RcloneWebDav : public DavServer {
 public:
  RcloneWebDav() {
    const char* binary = "/usr/bin/rclone";
    if (!installed({binary}) || !prepare({"root/dav"}, {}, "root/dav")) return;
    start([&] {
      return std::vector<std::string>{
          binary,   "serve",  "webdav", dir_ + "/root", "--addr",   "127.0.0.1:" + std::to_string(port),
          "--user", kDavUser, "--pass", kDavPassword,   "--config", dir_ + "/rclone.conf"};
    });
  }
};

// Debian's lighttpd with mod_webdav under "/dav/" and Basic authorisation.
class LighttpdWebDav : public DavServer {
 public:
  LighttpdWebDav() {
    const char* binary = "/usr/sbin/lighttpd";
    if (!installed({binary, "/usr/lib/lighttpd/mod_webdav.so"}) ||
        !prepare({"root/dav", "tmp"}, {"root/dav", "tmp"}, "root/dav")) {
      return;
    }
    write("passwd", std::string(kDavUser) + ":" + kDavPassword + "\n");
    start([&] {
      const std::string d = dir_;
      std::string account;
      if (root()) account = "server.username = \"" + user + "\"\nserver.groupname = \"" + group + "\"\n";
      write("lighttpd.conf",
            "server.modules = (\"mod_auth\", \"mod_authn_file\", \"mod_webdav\")\n"
            "server.document-root = \"" +
                d + "/root\"\nserver.bind = \"127.0.0.1\"\nserver.port = " + std::to_string(port) + "\n" + account +
                "server.errorlog = \"" + d + "/logs/error.log\"\n" + "server.upload-dirs = (\"" + d +
                "/tmp\")\nauth.backend = \"plain\"\n" + "auth.backend.plain.userfile = \"" + d + "/passwd\"\n" +
                "$HTTP[\"url\"] =~ \"^/dav($|/)\" {\n  webdav.activate = \"enable\"\n" +
                "  auth.require = (\"\" => (\"method\" => \"basic\", \"realm\" => \"sync\", " +
                "\"require\" => \"valid-user\"))\n}\n");
      return std::vector<std::string>{binary, "-D", "-f", d + "/lighttpd.conf"};
    });
  }
};

// Apache tags a file changed within the current second as weak; an hour
// back makes its tag strong at once.
inline bool backdate(const std::string& path) {
  timespec times[2];
  ::clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= 3600;
  times[1] = times[0];
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

}  // namespace tarnu::sync::testing
