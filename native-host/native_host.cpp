#include "native_host.hpp"

#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "host_bridge.hpp"

namespace tarnu::native_host {
namespace {

bool read_exact(int fd, char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool write_all(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::string allowed_origin(std::string_view extension_id) {
  while (!extension_id.empty() && is_space(extension_id.front())) extension_id.remove_prefix(1);
  while (!extension_id.empty() && is_space(extension_id.back())) extension_id.remove_suffix(1);
  if (extension_id.empty()) return "";
  return "chrome-extension://" + std::string(extension_id);
}

std::string caller_origin(int argc, char** argv) {
  std::string origin = argc > 1 && argv[1] != nullptr ? argv[1] : "";
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  return origin;
}

bool read_native_message(int fd, JsonValue& message) {
  uint32_t size = 0;  // the browser writes it in the machine's own byte order
  if (!read_exact(fd, reinterpret_cast<char*>(&size), sizeof size)) return false;
  if (size == 0 || size > kMaxMessageBytes) return false;
  std::string body(size, '\0');
  if (!read_exact(fd, body.data(), size)) return false;
  return parse_json(body, message);
}

bool write_native_message(int fd, const JsonValue& value) {
  std::string message(4, '\0');
  write_json(value, message);
  const auto size = static_cast<uint32_t>(message.size() - 4);
  if (message.size() - 4 > kMaxMessageBytes) return false;
  std::memcpy(message.data(), &size, sizeof size);
  return write_all(fd, message);
}

int host_main(int argc, char** argv, std::string_view extension_id) {
  const std::string allowed = allowed_origin(extension_id);
  if (allowed.empty() || caller_origin(argc, argv) != allowed) return 0;
  // A browser that closed the port must not kill the host mid-write.
  ::signal(SIGPIPE, SIG_IGN);
  // Each message's buffers are about the same size as the last one's: keep
  // the freed heap instead of mapping and unmapping it for every message.
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  mallopt(M_MMAP_MAX, 0);
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  JsonValue fixed;
  parse_json(kFixedReply, fixed);
  for (;;) {
    JsonValue message;
    if (!read_native_message(STDIN_FILENO, message)) break;
    // Looked up for every message: the application may start or stop in
    // between.
    const std::vector<std::string> candidates =
        bridge_socket_candidates(runtime_dir != nullptr ? runtime_dir : "", "/tmp", ::geteuid());
    JsonValue reply;
    if (!relay_to_app(message, candidates, reply)) reply = fixed;
    if (!write_native_message(STDOUT_FILENO, reply)) break;
  }
  return 0;
}

}  // namespace tarnu::native_host
