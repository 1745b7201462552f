// The model client: one chat call to the configured provider, its model
// list as an availability check, and the local model's warm-up, each over a
// fresh bounded connection that follows no redirect. Every failure is one
// fixed text; requests are checked before connecting; replies are capped.
// The local runtime is reached only when the far end belongs to this user.
// No lock is held; any thread, any number at once.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "ai/ai_config.hpp"
#include "ai/chat_request.hpp"
#include "json/value.hpp"
#include "platform/http_client.hpp"
#include "platform/result.hpp"

namespace tarnu::ai {

// The time-outs of the three calls (tests shorten them) and the
// authorities trusted for https providers.
struct ModelClientSettings {
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(5)};
  std::chrono::milliseconds chat_timeout{std::chrono::seconds(180)};
  std::chrono::milliseconds health_timeout{std::chrono::seconds(5)};
  std::chrono::milliseconds warm_up_timeout{std::chrono::seconds(90)};
  std::string ca_file;  // empty: the system's
};

// Where the warm-up goes, whatever the configuration says.
inline constexpr std::string_view kWarmUpUrl = "http://127.0.0.1:11435/api/generate";

inline constexpr size_t kMaxMessages = 4;
inline constexpr size_t kMaxContentBytes = 100000;
inline constexpr size_t kMaxSchemaBytes = 100000;
inline constexpr size_t kMaxReplyBytes = 1048576;
inline constexpr size_t kMaxAnswerBytes = 100000;

// The client of one model call bounded by `total`. `own_runtime_only`: the
// connection must reach a listener of this user (the local runtime's
// port is open to every local user). "无法初始化模型连接" when libcurl cannot
// be set up.
Result<platform::HttpClient> build_model_http_client(std::chrono::milliseconds total,
                                                     const ModelClientSettings& settings, bool own_runtime_only);

// A failed send as the user reads it: the time-out text, else the
// connection text.
std::string describe_model_send_error(const platform::HttpSendError& error);

// A received reply as JSON: refused when not 2xx (the body stays unread),
// unreadable, over 1 MiB or not JSON.
Result<json::Value> read_model_response(platform::HttpResponse& response);

// The model's answer text, exactly as received.
Result<std::string> send_chat_request(const ChatRequest& request, const ModelClientSettings& settings = {});

// Whether the provider lists the configured model; false for every network
// or reply failure, a message only for a configuration that fails its
// check or a client that cannot be built.
Result<bool> check_model_available(const AiConfig& config, const ModelClientSettings& settings = {});

// Whether an element of an OpenAI-style `data` list has `id` equal to
// `model`, byte for byte.
bool model_list_has_id(const json::Array& data, std::string_view model);

// Loads a listed local model ahead of the first capture; nothing to do for
// other kinds or a model not pulled yet.
Result<void> warm_up_local_model(const AiConfig& config, const ModelClientSettings& settings = {});

// The worker threads asked of the local runtime and the speech program:
// the processors this process may run on, capped at 8; 4 when unknown.
unsigned model_thread_count();
unsigned capped_thread_count(std::optional<unsigned> available);

}  // namespace tarnu::ai
