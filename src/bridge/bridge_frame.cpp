/*
 * Moves one JSON message over a connected socket: reading takes the length bytes, then the body,
 * then parses it, while writing joins length and text into one buffer, and both turn a failed
 * transfer into a fixed error text.
 */
#include "bridge/bridge_frame.hpp"

#include <cstdint>

#include "json/reader.hpp"

namespace tarnu::bridge {
namespace {

Error io_error(platform::IoStatus status) {
  switch (status) {
    case platform::IoStatus::TimedOut: return fail(kTimedOut);
    case platform::IoStatus::Closed: return fail(kConnectionClosed);
    default: return fail("socket error");
  }
}

}  // namespace

std::string frame_header(size_t size) {
  std::string header(4, '\0');
  // Lowest byte first: a size of 258 (0x102) gives the bytes 2, 1, 0, 0.
  for (int i = 0; i < 4; ++i) header[static_cast<size_t>(i)] = static_cast<char>((size >> (8 * i)) & 0xFF);
  return header;
}

Result<json::Value> read_bridge_frame(int fd, platform::Deadline deadline) {
  unsigned char header[4];
  if (platform::IoStatus s = platform::read_exact(fd, reinterpret_cast<char*>(header), 4, deadline);
      s != platform::IoStatus::Done) {
    return io_error(s);
  }
  const uint32_t size =
      uint32_t{header[0]} | uint32_t{header[1]} << 8 | uint32_t{header[2]} << 16 | uint32_t{header[3]} << 24;
  // Tested before the buffer is allocated, since the header could ask for almost 4 GiB.
  if (size == 0 || size > kMaxFrameBytes) return fail(kMessageLength);
  std::string body(size, '\0');
  // The header's deadline still runs, so a slow peer gets no fresh time for the body.
  if (platform::IoStatus s = platform::read_exact(fd, body.data(), size, deadline); s != platform::IoStatus::Done) {
    return io_error(s);
  }
  Result<json::Value> value = json::parse_value(body, kMaxFrameDepth);
  if (!value.ok()) return fail(kInvalidJson);
  return value;
}

Result<void> write_bridge_frame(int fd, std::string_view compact, platform::Deadline deadline) {
  if (compact.empty() || compact.size() > kMaxFrameBytes) return fail(kMessageLength);
  std::string frame = frame_header(compact.size());
  frame += compact;
  if (platform::IoStatus s = platform::write_all(fd, frame, deadline); s != platform::IoStatus::Done) {
    return io_error(s);
  }
  return {};
}

}  // namespace tarnu::bridge
