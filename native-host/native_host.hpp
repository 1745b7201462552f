// oskel_tarnu_native_host: started by the browser for one native-messaging
// port with the caller's origin as its first argument. Unless that origin,
// without its trailing "/", is exactly the allowed extension's, it ends at
// once without reading anything. Otherwise it relays each message of
// standard input (a 4-byte length in the machine's byte order, then 1 to
// 1,048,576 bytes of JSON) to the application over the bridge socket, one
// connection per message, and writes the reply back the same way, or the
// fixed reply when the relay fails. A bad message or a failed write ends
// it. The exit code is always 0.
#pragma once

#include <string>
#include <string_view>

#include "host_json.hpp"

namespace tarnu::native_host {

inline constexpr const char* kFixedReply =
    "{\"error\":\"请打开并解锁 Tarnu；若连接失败，请检查浏览器连接状态\",\"ok\":false}";

// "chrome-extension://" and the id with surrounding white space removed;
// empty when the id is empty (no caller is then allowed).
std::string allowed_origin(std::string_view extension_id);

// The origin with every trailing "/" removed.
std::string caller_origin(int argc, char** argv);

// One message from `fd`; false at the end of input or for a bad message.
bool read_native_message(int fd, JsonValue& message);
// Writes the value as one message to `fd`; false when it is too long
// (nothing written) or the write fails.
bool write_native_message(int fd, const JsonValue& value);

int host_main(int argc, char** argv, std::string_view extension_id);

}  // namespace tarnu::native_host
