// One message of the browser bridge on a connected socket: a 4-byte
// little-endian length N from 1 to 1,048,576, then N bytes holding one JSON
// value (whitespace around it allowed, nesting up to 128 levels). Replies
// go out as compact JSON with every object's keys in byte order; a text
// over the limit is not written at all. The I/O texts stay inside the
// bridge: the client is told "请求格式无效" or nothing. Any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "platform/result.hpp"
#include "platform/unix_socket.hpp"

namespace tarnu::bridge {

inline constexpr size_t kMaxFrameBytes = 1'048'576;
// As deep as the local web server's request bodies.
inline constexpr int kMaxFrameDepth = 128;

inline constexpr const char* kMessageLength = "message length";
inline constexpr const char* kInvalidJson = "invalid JSON";
inline constexpr const char* kTimedOut = "timed out";
inline constexpr const char* kConnectionClosed = "connection closed";

// One frame's value, or kMessageLength (before any body byte is read),
// kInvalidJson, kTimedOut or kConnectionClosed (also for a short body).
Result<json::Value> read_bridge_frame(int fd, platform::Deadline deadline);

// Writes `compact` (one JSON value, already compact) as one frame;
// kMessageLength, writing nothing, when it is longer than the limit.
Result<void> write_bridge_frame(int fd, std::string_view compact, platform::Deadline deadline);

// The 4 length bytes of a frame of `size` bytes.
std::string frame_header(size_t size);

}  // namespace tarnu::bridge
