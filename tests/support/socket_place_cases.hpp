// The places of the bridge socket, as both ends must judge them: one table
// of directory set-ups under a scratch root, with the place the server
// takes and the places the native host will try. The application's rule
// (platform/socket_place) and the host's own copy run the same table.
// Needs root: some cases hand directories to another uid.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tarnu::test_support {

// Builds directory layouts in which a socket place should be accepted or refused, and pairs each
// with the expected answers. A caller makes a scratch root, runs a case's prepare on it to create
// the directories and learn the runtime and tmp paths, then compares its own verdict with the
// server and client fields; place_path turns a Place into the socket path to expect. Cases reuse
// names such as "run" and "tmp", so each needs a fresh root: leftovers would change the answer or
// make creating a link throw.
inline constexpr uid_t kOtherUid = 65534;

// Runtime puts the socket directly in the runtime directory, Tmp in a per-user directory below the
// tmp root.
enum class Place { Runtime, Tmp, None };

struct PlaceCase {
  const char* name;  // what the case protects against
  // Set-up under `root`: fills the runtime directory and the tmp root to use.
  void (*prepare)(const std::string& root, std::string& runtime_dir, std::string& tmp_root);
  Place server;               // where the server binds (None: no bridge)
  // Empty when the host should try nothing, even if the server has a place.
  std::vector<Place> client;  // what the host tries, in order
};

inline void make_dir(const std::string& path, mode_t mode, uid_t owner = ::geteuid()) {
  // Missing parents are created too, but they keep the default mode; the mode and owner below
  // apply to the last directory alone. The separate chmod is needed because the umask would
  // otherwise strip bits such as the write bits of 01777.
  std::filesystem::create_directories(path);
  ::chmod(path.c_str(), mode);
  // A gid of -1 leaves the group unchanged.
  if (owner != ::geteuid()) (void)!::chown(path.c_str(), owner, static_cast<gid_t>(-1));
}

inline std::string own_tmp_dir(const std::string& tmp_root) {
  return tmp_root + "/oskel-tarnu-" + std::to_string(::geteuid());
}

// A runtime directory deep enough that its socket path is 109 bytes long.
inline std::string too_long_dir(const std::string& root) {
  std::string dir = root + "/";
  const std::string name = "/oskel-tarnu-" + std::to_string(::geteuid()) + ".sock";
  // For uid 0 the name is 19 bytes, so a 13-byte root gives 109 - 14 - 19 = 76 letters. The root
  // must be short enough that this subtraction stays at or above zero, since it is unsigned.
  dir.append(109 - dir.size() - name.size(), 'd');
  return dir;
}

inline const std::vector<PlaceCase>& socket_place_cases() {
  // Built on the first call and kept until exit, so the returned reference stays valid. The
  // lambdas capture nothing, which lets them convert to plain function pointers.
  static const std::vector<PlaceCase> cases = {
      {"private runtime directory is used",
       [](const std::string& root, std::string& rt, std::string& tmp) {
         rt = root + "/run";
         tmp = root + "/tmp";
         make_dir(rt, 0700);
         make_dir(tmp, 01777);
       },
       Place::Runtime,
       {Place::Runtime}},
      {"a runtime directory readable by others but writable only by us is used",
       [](const std::string& root, std::string& rt, std::string& tmp) {
         rt = root + "/run";
         tmp = root + "/tmp";
         make_dir(rt, 0755);
         make_dir(tmp, 01777);
       },
       Place::Runtime,
       {Place::Runtime}},
      {"group-writable runtime directory is passed over",
       [](const std::string& root, std::string& rt, std::string& tmp) {
         rt = root + "/run";
         tmp = root + "/tmp";
         make_dir(rt, 0770);
         // The private directory below tmp is left absent here, so the server can answer Tmp while
         // the host has nothing to try.
         make_dir(tmp, 01777);
       },
       Place::Tmp,
       {}},
      {"world-writable sticky runtime directory is passed over",
       [](const std::string& root, std::string& rt, std::string& tmp) {
         rt = root + "/run";
         tmp = root + "/tmp";
         // The sticky bit stops others from removing our entries, but not from creating names of
         // their own first.
         make_dir(rt, 01777);
         make_dir(tmp, 01777);
       },
       Place::Tmp,
       {}},
      {"runtime directory of another uid is passed over",
       [](const std::string& root, std::string& rt, std::string& tmp) {
         rt = root + "/run";
         tmp = root + "/tmp";
         // Same mode as the accepted case, so the owner alone decides.
         make_dir(rt, 0700, kOtherUid);
         make_dir(tmp, 01777);
       },
       Place::Tmp,
       {}},
      {"runtime directory that is a link is passed over",
       [](const std::string& root, std::string& rt, std::string& tmp) {
         rt = root + "/run";
         tmp = root + "/tmp";
         // The target is private and ours, so only the link itself can be the reason for refusal.
         make_dir(root + "/real", 0700);
         std::filesystem::create_directory_symlink(root + "/real", rt);
         make_dir(tmp, 01777);
       },
       Place::Tmp,
       {}},
      {"runtime directory that is a link named with a trailing / is passed over",
       [](const std::string& root, std::string& rt, std::string& tmp) {
         // With a trailing slash, even lstat follows the link and reports the real directory, so a
         // check has to strip the slash first.
         rt = root + "/run/";
         tmp = root + "/tmp";
         make_dir(root + "/real", 0700);
         std::filesystem::create_directory_symlink(root + "/real", root + "/run");
         make_dir(tmp, 01777);
       },
       Place::Tmp,
       {}},
      {"runtime directory named with trailing slashes is used",
       [](const std::string& root, std::string& rt, std::string& tmp) {
         rt = root + "/run//";
         tmp = root + "/tmp";
         make_dir(root + "/run", 0700);
         make_dir(tmp, 01777);
       },
       Place::Runtime,
       {Place::Runtime}},
      {"relative runtime directory is passed over",
       [](const std::string& root, std::string& rt, std::string& tmp) {
         // A relative name depends on each process's working directory, so two processes could
         // resolve it differently.
         rt = "run";
         tmp = root + "/tmp";
         make_dir(tmp, 01777);
       },
       Place::Tmp,
       {}},
      {"no runtime directory: the private tmp directory",
       [](const std::string& root, std::string& rt, std::string& tmp) {
         rt = "";
         tmp = root + "/tmp";
         make_dir(tmp, 01777);
       },
       Place::Tmp,
       {}},
      {"an existing private tmp directory of ours is tried by the host",
       [](const std::string& root, std::string& rt, std::string& tmp) {
         rt = "";
         tmp = root + "/tmp";
         make_dir(tmp, 01777);
         make_dir(own_tmp_dir(tmp), 0700);
       },
       Place::Tmp,
       {Place::Tmp}},
      {"host tries the runtime directory first, then the tmp one",
       [](const std::string& root, std::string& rt, std::string& tmp) {
         rt = root + "/run";
         tmp = root + "/tmp";
         make_dir(rt, 0700);
         make_dir(tmp, 01777);
         make_dir(own_tmp_dir(tmp), 0700);
       },
       Place::Runtime,
       {Place::Runtime, Place::Tmp}},
      {"tmp directory planted by another uid: no bridge",
       [](const std::string& root, std::string& rt, std::string& tmp) {
         rt = "";
         tmp = root + "/tmp";
         make_dir(tmp, 01777);
         // The name is predictable, so another user can create it first in a shared tmp.
         make_dir(own_tmp_dir(tmp), 0700, kOtherUid);
       },
       Place::None,
       {}},
      {"tmp directory that is a link: no bridge",
       [](const std::string& root, std::string& rt, std::string& tmp) {
         rt = "";
         tmp = root + "/tmp";
         make_dir(tmp, 01777);
         make_dir(root + "/elsewhere", 0700);
         std::filesystem::create_directory_symlink(root + "/elsewhere", own_tmp_dir(tmp));
       },
       Place::None,
       {}},
      {"tmp directory of ours with mode 0755: no bridge",
       [](const std::string& root, std::string& rt, std::string& tmp) {
         rt = "";
         tmp = root + "/tmp";
         make_dir(tmp, 01777);
         // 0755 is accepted for a runtime directory but not here: this place has to be closed to
         // reading as well.
         make_dir(own_tmp_dir(tmp), 0755);
       },
       Place::None,
       {}},
      {"runtime socket path over 108 bytes falls back, never truncated",
       [](const std::string& root, std::string& rt, std::string& tmp) {
         rt = too_long_dir(root);
         tmp = root + "/tmp";
         make_dir(rt, 0700);
         make_dir(tmp, 01777);
         make_dir(own_tmp_dir(tmp), 0700);
       },
       Place::Tmp,
       {Place::Tmp}},
      {"both socket paths over 108 bytes: no bridge",
       [](const std::string& root, std::string& rt, std::string& tmp) {
         rt = too_long_dir(root);
         // The tmp socket path comes to 116 bytes: 104 up to the uid, then 12 for "/bridge.sock".
         tmp = too_long_dir(root + "/t");
         make_dir(rt, 0700);
         make_dir(tmp, 01777);
         make_dir(own_tmp_dir(tmp), 0700);
       },
       Place::None,
       {}},
  };
  return cases;
}

// The socket path a Place stands for (in the runtime directory as named
// without its trailing slashes).
inline std::string place_path(Place place, const std::string& runtime_dir, const std::string& tmp_root) {
  if (place == Place::Runtime) {
    // "/x/run//" becomes "/x/run"; a lone "/" is kept.
    std::string dir = runtime_dir;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir + "/oskel-tarnu-" + std::to_string(::geteuid()) + ".sock";
  }
  // The uid is already in the directory name, so the socket name is fixed.
  if (place == Place::Tmp) return own_tmp_dir(tmp_root) + "/bridge.sock";
  return "";
}

// A scratch root that other uids may pass through (like /tmp).
inline std::string make_scratch_root(const char* tag) {
  std::string pattern = std::string("/tmp/") + tag + "-XXXXXX";
  // mkdtemp fills in the X's in place, hence the writable string, and creates the directory with
  // mode 0700, which the chmod then opens.
  std::string root = ::mkdtemp(pattern.data());
  ::chmod(root.c_str(), 0755);
  // Nothing here deletes the directory; that is left to the caller.
  return root;
}

}  // namespace tarnu::test_support
