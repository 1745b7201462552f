// Debian's Apache with mod_dav, mod_dav_fs and Basic authorisation, started
// on 127.0.0.1 for one test with a configuration of its own: a DAV folder
// "/dav/" of the user "sync" (password "dav-pass"), "/dav/forbidden/"
// refused to everyone, and "/dav/moved" redirected elsewhere. Run as root
// (as CI does), the server's children are www-data, which owns the DAV
// folder and the lock file's folder.
#pragma once

#include <cstdlib>
#include <string>

#include "dav_server.hpp"

namespace tarnu::sync::testing {

inline constexpr const char* kApache = "/usr/sbin/apache2";
inline constexpr const char* kApacheModules = "/usr/lib/apache2/modules";

class ApacheWebDav : public DavServer {
 public:
  // `redirect_to`: where "/dav/moved" points.
  explicit ApacheWebDav(const std::string& redirect_to) {
    if (!installed({kApache, "/usr/bin/htpasswd", "/usr/lib/apache2/modules/mod_dav_fs.so"}) ||
        !prepare({"dav/forbidden", "lock", "run"}, {"dav", "dav/forbidden", "lock"}, "dav")) {
      return;
    }
    const std::string passwords = dir_ + "/htpasswd";
    if (std::system(("/usr/bin/htpasswd -cbB '" + passwords + "' sync dav-pass >/dev/null 2>&1").c_str()) != 0)
      return;
    ::chmod(passwords.c_str(), 0644);
    start([&] {
      write_config(redirect_to);
      return std::vector<std::string>{kApache, "-f", dir_ + "/apache.conf", "-DFOREGROUND"};
    });
  }

 private:
  void write_config(const std::string& redirect_to) {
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
};

}  // namespace tarnu::sync::testing
