// Debian's Apache with mod_dav, mod_dav_fs and Basic authorisation, started
// on 127.0.0.1 for one test with a configuration of its own: a DAV folder
// "/dav/" of the user "sync" (password "dav-pass"), "/dav/forbidden/"
// refused to everyone, and "/dav/moved" redirected elsewhere. Run as root
// (as CI does), the server's children are www-data, which owns the DAV
// folder and the lock file's folder. Stopped (SIGTERM, waited for) when
// the object goes.
#pragma once

#include <netinet/in.h>
#include <pwd.h>
#include <grp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace tarnu::sync::testing {

inline constexpr const char* kApache = "/usr/sbin/apache2";
inline constexpr const char* kApacheModules = "/usr/lib/apache2/modules";

class ApacheWebDav {
 public:
  // `redirect_to`: where "/dav/moved" points.
  explicit ApacheWebDav(const std::string& redirect_to) {
    if (::access(kApache, X_OK) != 0 || ::access("/usr/bin/htpasswd", X_OK) != 0) return;
    char pattern[] = "/tmp/tarnu-dav-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return;
    dir_ = pattern;
    ::chmod(dir_.c_str(), 0755);  // the server's user walks through it
    for (const char* sub : {"/dav", "/dav/forbidden", "/lock", "/run", "/logs"}) {
      std::filesystem::create_directory(dir_ + sub);
    }
    std::string user = "www-data", group = "www-data";
    if (::geteuid() == 0) {
      const passwd* pw = ::getpwnam(user.c_str());
      const struct group* gr = ::getgrnam(group.c_str());
      if (pw == nullptr || gr == nullptr) return;
      for (const char* sub : {"/dav", "/dav/forbidden", "/lock"}) {
        if (::chown((dir_ + sub).c_str(), pw->pw_uid, gr->gr_gid) != 0) return;
      }
    } else {
      user = ::getpwuid(::geteuid())->pw_name;
      group = ::getgrgid(::getegid())->gr_name;
    }
    const std::string passwords = dir_ + "/htpasswd";
    if (std::system(("/usr/bin/htpasswd -cbB '" + passwords + "' sync dav-pass >/dev/null 2>&1").c_str()) != 0)
      return;
    ::chmod(passwords.c_str(), 0644);

    for (int attempt = 0; attempt < 5 && pid_ <= 0; ++attempt) {
      port = free_port();
      write_config(user, group, redirect_to);
      start();
    }
  }
  ~ApacheWebDav() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    if (!dir_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(dir_, ignored);
    }
  }

  bool running() const { return pid_ > 0; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
  std::string file(const std::string& name) const { return dir_ + "/dav/" + name; }
  std::string error_log() const {
    std::ifstream in(dir_ + "/logs/error.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  uint16_t port = 0;

 private:
  static uint16_t free_port() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(s);
    return ntohs(address.sin_port);
  }

  void write_config(const std::string& user, const std::string& group, const std::string& redirect_to) {
    const std::string m = kApacheModules;
    std::ofstream conf(dir_ + "/apache.conf", std::ios::trunc);
    conf << "ServerRoot " << dir_ << "\n"
         << "DefaultRuntimeDir " << dir_ << "/run\n"
         << "PidFile " << dir_ << "/run/apache.pid\n"
         << "ServerName 127.0.0.1\n"
         << "Listen 127.0.0.1:" << port << "\n"
         << "User " << user << "\nGroup " << group << "\n"
         << "ErrorLog " << dir_ << "/logs/error.log\n"
         << "LogLevel warn\n"
         << "LoadModule mpm_prefork_module " << m << "/mod_mpm_prefork.so\n"
         << "LoadModule authn_core_module " << m << "/mod_authn_core.so\n"
         << "LoadModule authz_core_module " << m << "/mod_authz_core.so\n"
         << "LoadModule authn_file_module " << m << "/mod_authn_file.so\n"
         << "LoadModule authz_user_module " << m << "/mod_authz_user.so\n"
         << "LoadModule auth_basic_module " << m << "/mod_auth_basic.so\n"
         << "LoadModule alias_module " << m << "/mod_alias.so\n"
         << "LoadModule dav_module " << m << "/mod_dav.so\n"
         << "LoadModule dav_fs_module " << m << "/mod_dav_fs.so\n"
         << "StartServers 1\nMinSpareServers 1\nMaxSpareServers 2\n"
         << "DavLockDB " << dir_ << "/lock/DavLock\n"
         << "DocumentRoot " << dir_ << "\n"
         << "Alias /dav " << dir_ << "/dav\n"
         << "Redirect 302 /moved " << redirect_to << "\n"
         << "<Directory " << dir_ << "/dav>\n"
         << "  Dav On\n  AuthType Basic\n  AuthName \"sync\"\n"
         << "  AuthUserFile " << dir_ << "/htpasswd\n  Require valid-user\n</Directory>\n"
         << "<Directory " << dir_ << "/dav/forbidden>\n  Require all denied\n</Directory>\n";
  }

  void start() {
    const std::string conf = dir_ + "/apache.conf";
    pid_t child = ::fork();
    if (child == 0) {
      // A group of its own: Apache's shutdown signals its whole process
      // group, which would otherwise be the test's.
      ::setsid();
      ::execl(kApache, kApache, "-f", conf.c_str(), "-DFOREGROUND", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (child < 0) return;
    // Ready once the port accepts; a child that ended did not start.
    for (int i = 0; i < 200; ++i) {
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
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(child, SIGTERM);
    ::waitpid(child, nullptr, 0);
  }

  std::string dir_;
  pid_t pid_ = -1;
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
