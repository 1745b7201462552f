/*
 * Finds the application's Unix socket and carries out one framed request and reply over it. Socket
 * paths are built only from directories that pass an ownership and mode check; the relay then
 * frames the message, connects to the first path whose server runs with our effective uid, and
 * parses what comes back. No state is kept between calls, and each connection is closed when its
 * Socket goes out of scope.
 */
#include "host_bridge.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarnu::native_host {
namespace {

// lstat reports a symbolic link as a link, so S_ISDIR refuses one even if it leads to a good
// directory. With `forbidden` as group and other write, mode 0755 passes; with all group and other
// bits, only modes such as 0700 do.
bool directory_is_ours(const std::string& path, uid_t uid, mode_t forbidden) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid && (st.st_mode & forbidden) == 0;
}

// lstat follows a link named with a trailing "/": the path is judged
// without its trailing slashes (the root stays "/").
std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Strictly smaller, to leave a byte for the terminating null; connect_checked copies the path
// without a check of its own and relies on this one.
bool fits(const std::string& path) { return !path.empty() && path.size() < sizeof(sockaddr_un::sun_path); }

// A descriptor closed when dropped.
struct Socket {
  int fd = -1;
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

// A connection to `path` whose server runs with `uid`.
bool connect_checked(const std::string& path, uid_t uid, Socket& socket) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  socket.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket.fd < 0) return false;
  int rc;
  do {
    rc = ::connect(socket.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return false;
  ucred peer{};
  socklen_t size = sizeof peer;
  // The kernel supplies the peer's credentials, so the server cannot choose the uid compared here.
  return ::getsockopt(socket.fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == uid;
}

bool send_all(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    // MSG_NOSIGNAL makes a closed peer an error return instead of a SIGPIPE that would end the
    // process. A send may take only part of the data, hence the loop.
    const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool receive_exact(int fd, char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::recv(fd, data + done, size - done, 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the peer closed before `size` bytes came, which counts as a failure.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::vector<std::string> bridge_socket_candidates(const std::string& runtime_dir, const std::string& tmp_root,
                                                  uid_t uid) {
  std::vector<std::string> candidates;
  const std::string id = std::to_string(uid);
  const std::string runtime = without_trailing_slashes(runtime_dir);
  if (!runtime.empty() && runtime.front() == '/' && directory_is_ours(runtime, uid, S_IWGRP | S_IWOTH)) {
    const std::string path = runtime + "/oskel-tarnu-" + id + ".sock";
    if (fits(path)) candidates.push_back(path);
  }
  const std::string dir = tmp_root + "/oskel-tarnu-" + id;
  if (directory_is_ours(dir, uid, S_IRWXG | S_IRWXO)) {
    const std::string path = dir + "/bridge.sock";
    if (fits(path)) candidates.push_back(path);
  }
  return candidates;
}

bool relay_to_app(const JsonValue& message, const std::vector<std::string>& candidates, JsonValue& reply) {
  // Four placeholder bytes keep room for the length, which is known only after the JSON is written
  // behind them.
  std::string frame(4, '\0');
  frame.reserve(kMaxMessageBytes + 4);
  write_json(message, frame);
  const size_t size = frame.size() - 4;
  if (size > kMaxMessageBytes) return false;
  // Lowest byte first: a size of 300 (0x012C) becomes 2C 01 00 00.
  for (int i = 0; i < 4; ++i) frame[static_cast<size_t>(i)] = static_cast<char>((size >> (8 * i)) & 0xFF);

  const uid_t uid = ::geteuid();
  for (const std::string& path : candidates) {
    Socket socket;
    if (!connect_checked(path, uid, socket)) continue;  // the next place, if any
    // A server of ours answered: its exchange is the relay's outcome.
    unsigned char header[4];
    if (!send_all(socket.fd, frame) || !receive_exact(socket.fd, reinterpret_cast<char*>(header), 4)) return false;
    const size_t length =
        size_t{header[0]} | size_t{header[1]} << 8 | size_t{header[2]} << 16 | size_t{header[3]} << 24;
    // Checked before the body is allocated, so a peer's header cannot ask for more than the limit.
    if (length == 0 || length > kMaxMessageBytes) return false;
    std::string body(length, '\0');
    if (!receive_exact(socket.fd, body.data(), length)) return false;
    return parse_json(body, reply);
  }
  return false;
}

}  // namespace tarnu::native_host
