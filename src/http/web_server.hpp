// The local web server: the page of the window, served to the user's own
// browser over HTTP/1.1 on the loopback address, with the page's command
// calls (POST /api/invoke, a bearer token) answered by the web router.
//
// start_web_server binds the address (and, for 127.0.0.1, [::1] on the same
// port, so that no one else can take "localhost" there), then serves on
// threads of its own until the process ends. Requests are read in parallel
// (a connection takes a worker only once its whole request has come, and
// its reply is sent without the worker);
// command calls run one at a time in the order they arrived, and a call
// takes the vault lock only once its whole body has arrived. Called once,
// from the start-up hook.
#pragma once

#include <memory>
#include <string_view>

#include "commands/app_state.hpp"
#include "commands/slot.hpp"
#include "platform/result.hpp"
#include "store/vault_session.hpp"

namespace tarnu::http {

inline constexpr std::string_view kPortTaken = "网页端口被占用";
inline constexpr std::string_view kTokenTooShort = "网页访问口令至少 32 个字符";
inline constexpr std::string_view kServerStartFailed = "网页服务启动失败";

// `bind_address`: host, ":" and port (port 0 picks a free one); `token`:
// 32 to 512 bytes; `origin`: the page's origin, e.g. "http://localhost:5011".
// Answers the token and the bound port, or one of the three texts above.
Result<commands::WebAccess> start_web_server(std::shared_ptr<commands::Slot<store::VaultSession>> vault,
                                             std::string_view bind_address, std::string_view token,
                                             std::string_view origin);

}  // namespace tarnu::http
