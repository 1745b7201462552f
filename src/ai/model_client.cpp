/*
 * Builds JSON requests for a chat model, sends each over its own HTTP client and reduces the reply
 * to an answer text, a yes/no or a plain success. The kind in the configuration picks one of two
 * wire formats, and that choice must agree in the path, the body and the reply parsing. A chat
 * call runs from validation through body building and the send to a capped read and the extraction
 * of one string. The availability check and the warm-up share the same client builder and reply
 * reader, and the warm-up asks for availability first. Functions keep no state between calls;
 * failures travel back as Result values.
 */
#include "ai/model_client.hpp"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <variant>

#include "ai/ai_config_check.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "platform/loopback_listener.hpp"

namespace tarnu::ai {
namespace {

// These texts are returned as the error itself, so callers get no separate code. kBadRequest
// covers a wrong message count, an unknown role, an oversized content and an oversized schema
// alike.
constexpr const char* kCannotInit = "无法初始化模型连接";
constexpr const char* kTimedOut = "模型响应超时，原文已保留";
constexpr const char* kCannotConnect = "无法连接模型；请在设置中准备模型或检查连接";
constexpr const char* kBadRequest = "模型请求无效或过长";
constexpr const char* kReadFailed = "模型响应读取失败";
constexpr const char* kTooLarge = "模型响应超过大小限制";
constexpr const char* kNotJson = "模型响应不是有效 JSON";
constexpr const char* kEmptyOrLong = "模型输出为空或过长，请缩短输入";
constexpr const char* kNoText = "模型没有返回文本提案";
constexpr const char* kWarmUpFailed = "模型预热失败";

// Any other kind, "local" included, takes the native branch: api/chat, api/tags and the body with
// an options object.
bool openai_style(const AiConfig& config) { return config.kind == "openai-compatible"; }

// Joins base and path with exactly one slash: a base ending in "/v1//" and the path "models" give
// "/v1/models". A version prefix has to be part of base_url, since none is added here.
std::string endpoint(const AiConfig& config, std::string_view path) {
  std::string_view base = config.base_url;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string url(base);
  url += '/';
  url += path;
  return url;
}

// Any local user may bind the runtime's port: the far end of the
// connection must be a socket of ours, checked after connecting (a check
// before connecting would leave a race).
bool served_by_this_user(const platform::HttpPeer& peer) {
  Result<std::optional<uint32_t>> uid =
      platform::connection_server_uid(peer.local_ip, peer.local_port, peer.remote_ip, peer.remote_port);
  // Fails closed: a lookup that errs and one that finds no owner both count as a stranger's
  // socket.
  return uid.ok() && uid->has_value() && **uid == ::getuid();
}

// A null bearer_of or an empty api_key leaves the authorization header out, so callers that must
// not send the key pass nullptr.
platform::HttpRequest json_request(std::string method, std::string url, const AiConfig* bearer_of) {
  platform::HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  if (request.method == "POST") request.headers.push_back({"Content-Type", "application/json"});
  if (bearer_of != nullptr && !bearer_of->api_key.empty()) {
    request.headers.push_back(platform::authorization_header("Bearer", bearer_of->api_key));
  }
  return request;
}

void write_messages(json::CompactWriter& w, const std::vector<Message>& messages) {
  w.begin_array();
  for (const Message& m : messages) {
    w.element();
    w.begin_object();
    // content goes before role to keep the ascending key order that chat_body relies on.
    w.key("content");
    w.string(m.content);
    w.key("role");
    w.string(m.role);
    w.end_object();
  }
  w.end_array();
}

// The request bodies are written with their keys already in ascending byte
// order at every depth (the schema is a value tree, which keeps that order),
// so no sorting pass is needed. `schema_text` is the schema as compact JSON.
std::string chat_body(const ChatRequest& request, const std::string& schema_text) {
  const AiConfig& config = request.config;
  std::string body;
  // Only a first guess at the size: message contents are not counted, so long ones still make the
  // string grow.
  body.reserve(schema_text.size() + 512 + request.messages.size() * 64);
  json::CompactWriter w(body);
  w.begin_object();
  if (openai_style(config)) {
    w.key("max_tokens");
    w.u64(3072);
    w.key("messages");
    write_messages(w, request.messages);
    w.key("model");
    w.string(config.model);
    // With any response_format other than the two tested here, the member is left out altogether.
    if (config.response_format == "json_schema") {
      w.key("response_format");
      w.begin_object();
      w.key("json_schema");
      w.begin_object();
      w.key("name");
      w.string("tarnu_proposal");
      w.key("schema");
      // w writes into body itself, so text appended right after w.key becomes that key's value. It
      // must already be valid JSON; the schema and the decimal literals below rely on this.
      body += schema_text;
      w.key("strict");
      w.boolean(false);
      w.end_object();
      w.key("type");
      w.string("json_schema");
      w.end_object();
    } else if (config.response_format == "json_object") {
      w.key("response_format");
      w.begin_object();
      w.key("type");
      w.string("json_object");
      w.end_object();
    }
    w.key("stream");
    w.boolean(false);
    w.key("temperature");
    body += "0.1";
  } else {
    // The local runtime always answers JSON; it never sees the schema.
    if (config.kind == "local" || config.response_format == "json_object") {
      // For kind "local" this wins even when response_format is "json_schema".
      w.key("format");
      w.string("json");
    } else if (config.response_format == "json_schema") {
      w.key("format");
      body += schema_text;
    }
    w.key("keep_alive");
    w.string("10m");
    w.key("messages");
    write_messages(w, request.messages);
    w.key("model");
    w.string(config.model);
    w.key("options");
    w.begin_object();
    w.key("num_ctx");
    w.u64(4096);
    w.key("num_predict");
    w.u64(1536);
    w.key("num_thread");
    w.u64(model_thread_count());
    w.key("presence_penalty");
    w.u64(0);
    w.key("repeat_penalty");
    body += "1.0";
    // A fixed seed with temperature 0 aims at the same answer for the same prompt.
    w.key("seed");
    w.u64(42);
    w.key("temperature");
    w.u64(0);
    w.end_object();
    w.key("stream");
    w.boolean(false);
    w.key("think");
    w.boolean(false);
  }
  w.end_object();
  return body;
}

// Carries no prompt, which ollama takes as a request to load the model without generating. num_ctx
// must equal the value in chat_body: ollama reloads a model when its context size changes, and the
// first chat would then pay for the load again.
std::string warm_up_body(const AiConfig& config) {
  std::string body;
  json::CompactWriter w(body);
  w.begin_object();
  w.key("keep_alive");
  w.string("10m");
  w.key("model");
  w.string(config.model);
  w.key("options");
  w.begin_object();
  w.key("num_ctx");
  w.u64(4096);
  w.key("num_thread");
  w.u64(model_thread_count());
  w.end_object();
  w.key("stream");
  w.boolean(false);
  w.end_object();
  return body;
}

// Accepts 1 to 4 messages. The limit counts bytes, not characters: exactly 100000 passes, which is
// 33333 Chinese characters of three UTF-8 bytes each. Empty content passes too.
Result<void> check_messages(const std::vector<Message>& messages) {
  if (messages.empty() || messages.size() > kMaxMessages) return fail(kBadRequest);
  for (const Message& m : messages) {
    if ((m.role != "user" && m.role != "system") || m.content.size() > kMaxContentBytes) return fail(kBadRequest);
  }
  return {};
}

// The member `key` of an object, or nullptr.
const json::Value* member(const json::Value* v, std::string_view key) {
  // Passing nullptr through lets lookups be chained with a single test at the end.
  return v != nullptr ? json::find_member(*v, key) : nullptr;
}

bool text_equals(const json::Value* v, std::string_view text) {
  return v != nullptr && v->is_string() && v->as_string() == text;
}

// The one top-level member a chat reply is read for (the last one when the
// key repeats; null when absent or the reply is no object). The rest of the
// document is only checked, not kept: a native server's reply carries
// context tokens that fill most of the 1 MiB.
Result<json::Value> top_level_member(std::string_view body, std::string_view wanted) {
  json::Reader r(body);
  json::Value found;
  if (r.peek() != '{') {
    // A valid non-object such as [] is not a JSON error: it yields null, and answer_of then
    // reports that no text was returned.
    if (!r.skip_value().ok() || !r.expect_end().ok()) return fail(kNotJson);
    return found;
  }
  if (!r.begin_object().ok()) return fail(kNotJson);
  std::string_view key;
  for (;;) {
    Result<bool> more = r.next_key_view(key);
    if (!more.ok()) return fail(kNotJson);
    if (!*more) break;
    bool keep = key == wanted;
    if (!r.object_colon().ok()) return fail(kNotJson);
    if (keep) {
      Result<json::Value> value = r.read_value();
      if (!value.ok()) return fail(kNotJson);
      // Overwrites an earlier hit, and the loop goes on after a match because the rest must still
      // be checked as JSON.
      found = std::move(*value);
    } else if (!r.skip_value().ok()) {
      return fail(kNotJson);
    }
  }
  // Text after the closing brace makes the whole reply invalid, even when the wanted member was
  // already found.
  if (!r.end_object().ok() || !r.expect_end().ok()) return fail(kNotJson);
  return found;
}

// Follows choices[0].message.content or message.content, depending on the kind; further choices
// are ignored. The pointers lead into top, which must outlive them, and the text is copied out on
// return.
Result<std::string> answer_of(const AiConfig& config, std::string_view body) {
  Result<json::Value> top = top_level_member(body, openai_style(config) ? "choices" : "message");
  if (!top.ok()) return top.take_error();
  const json::Value* message = nullptr;
  if (openai_style(config)) {
    if (top->is_array() && !top->as_array().empty()) message = member(&top->as_array().front(), "message");
  } else {
    message = &*top;
  }
  const json::Value* content = member(message, "content");
  if (content == nullptr || !content->is_string()) return fail(kNoText);
  const std::string& text = content->as_string();
  // Exactly kMaxAnswerBytes still passes. A text of blanks is not empty and is returned untrimmed.
  if (text.empty() || text.size() > kMaxAnswerBytes) return fail(kEmptyOrLong);
  return text;
}

// The body of a 2xx reply within the size cap; the body of any other
// status stays unread.
Result<std::string> read_model_body(platform::HttpResponse& response) {
  long status = response.status();
  // A 3xx that arrives here is refused like an error status, and its number goes into the text.
  if (status < 200 || status > 299) {
    return fail("模型返回 HTTP " + std::to_string(status) + "；请检查地址、模型名称和兼容格式");
  }
  Result<std::string> body = response.read_body(kMaxReplyBytes);
  if (!body.ok()) return fail(kReadFailed);
  // Exactly 1048576 bytes pass this test.
  if (body->size() > kMaxReplyBytes) return fail(kTooLarge);
  return body;
}

// The name must match byte for byte: a configured "m" does not match a listed "m:latest". The
// native list is searched by name first, then by model.
bool lists_model(const AiConfig& config, const json::Value& reply) {
  if (openai_style(config)) {
    const json::Value* data = member(&reply, "data");
    return data != nullptr && data->is_array() && model_list_has_id(data->as_array(), config.model);
  }
  const json::Value* models = member(&reply, "models");
  if (models == nullptr || !models->is_array()) return false;
  const json::Array& list = models->as_array();
  bool by_name = std::any_of(list.begin(), list.end(),
                             [&](const json::Value& m) { return text_equals(member(&m, "name"), config.model); });
  return by_name || std::any_of(list.begin(), list.end(), [&](const json::Value& m) {
           return text_equals(member(&m, "model"), config.model);
         });
}

}  // namespace

Result<platform::HttpClient> build_model_http_client(std::chrono::milliseconds total,
                                                     const ModelClientSettings& settings, bool own_runtime_only) {
  if (!platform::init_http().ok()) return fail(kCannotInit);
  platform::HttpClientOptions options;
  // Connecting may not outlast the whole call: with a total of 3 s, the 5 s default shrinks to 3
  // s.
  options.connect_timeout = std::min(settings.connect_timeout, total);
  options.total_timeout = total;
  // Following a redirect would take the request, with its prompt and key, to an address other than
  // the configured one.
  options.max_redirects = 0;
  options.ca_file = settings.ca_file;
  if (own_runtime_only) options.check_peer = &served_by_this_user;
  return platform::HttpClient(std::move(options));
}

// Just the timed_out flag is used; other detail in the error is dropped.
std::string describe_model_send_error(const platform::HttpSendError& error) {
  return error.timed_out ? kTimedOut : kCannotConnect;
}

// Parses the body into a full value tree, unlike top_level_member, and serves the model list and
// the warm-up reply.
Result<json::Value> read_model_response(platform::HttpResponse& response) {
  Result<std::string> body = read_model_body(response);
  if (!body.ok()) return body.take_error();
  Result<json::Value> parsed = json::parse_value(*body);
  if (!parsed.ok()) return fail(kNotJson);
  return parsed;
}

Result<std::string> send_chat_request(const ChatRequest& request, const ModelClientSettings& settings) {
  const AiConfig& config = request.config;
  if (Result<void> valid = validate_ai_config(config); !valid.ok()) return valid.take_error();
  if (Result<void> fits = check_messages(request.messages); !fits.ok()) return fits.take_error();
  std::string schema_text = json::to_compact_text(request.schema);
  // The schema is measured even for a local model, whose body leaves it out, so an oversized one
  // refuses that call too.
  if (schema_text.size() > kMaxSchemaBytes) return fail(kBadRequest);

  platform::HttpRequest post =
      json_request("POST", endpoint(config, openai_style(config) ? "chat/completions" : "api/chat"), &config);
  post.body = chat_body(request, schema_text);
  Result<platform::HttpClient> client =
      build_model_http_client(settings.chat_timeout, settings, config.kind == "local");
  if (!client.ok()) return client.take_error();

  platform::HttpSendResult sent = client->send(std::move(post));
  if (auto* error = std::get_if<platform::HttpSendError>(&sent)) return fail(describe_model_send_error(*error));
  Result<std::string> body = read_model_body(std::get<platform::HttpResponse>(sent));
  if (!body.ok()) return body.take_error();
  return answer_of(config, *body);
}

bool model_list_has_id(const json::Array& data, std::string_view model) {
  return std::any_of(data.begin(), data.end(),
                     [&](const json::Value& m) { return text_equals(member(&m, "id"), model); });
}

// Keeps two outcomes apart: an error means the request could not be attempted, while false covers
// an unreachable provider, a bad reply and an unlisted model.
Result<bool> check_model_available(const AiConfig& config, const ModelClientSettings& settings) {
  if (Result<void> valid = validate_ai_config(config); !valid.ok()) return valid.take_error();
  std::string url = endpoint(config, openai_style(config) ? "models" : "api/tags");
  Result<platform::HttpClient> client =
      build_model_http_client(settings.health_timeout, settings, config.kind == "local");
  if (!client.ok()) return client.take_error();
  platform::HttpSendResult sent = client->send(json_request("GET", std::move(url), &config));
  if (std::holds_alternative<platform::HttpSendError>(sent)) return false;
  Result<json::Value> reply = read_model_response(std::get<platform::HttpResponse>(sent));
  if (!reply.ok()) return false;
  return lists_model(config, *reply);
}

Result<void> warm_up_local_model(const AiConfig& config, const ModelClientSettings& settings) {
  if (Result<void> valid = validate_ai_config(config); !valid.ok()) return valid.take_error();
  if (config.kind != "local") return {};
  Result<bool> listed = check_model_available(config, settings);
  // false also means the runtime did not answer, so a stopped runtime ends the warm-up as a
  // success, not a failure.
  if (!listed.ok()) return listed.take_error();
  // Not pulled yet: nothing to warm.
  if (!*listed) return {};
  Result<platform::HttpClient> client = build_model_http_client(settings.warm_up_timeout, settings, true);
  if (!client.ok()) return client.take_error();
  // The listing above went to config.base_url, but this goes to the fixed address, without the API
  // key.
  platform::HttpRequest post = json_request("POST", std::string(kWarmUpUrl), nullptr);
  post.body = warm_up_body(config);
  platform::HttpSendResult sent = client->send(std::move(post));
  if (std::holds_alternative<platform::HttpSendError>(sent)) return fail(kWarmUpFailed);
  // The parsed value is dropped; reading it turns a non-2xx status or a broken body into an error.
  Result<json::Value> reply = read_model_response(std::get<platform::HttpResponse>(sent));
  if (!reply.ok()) return reply.take_error();
  return {};
}

// Unknown or 0 gives 4, 2 stays 2 and 16 becomes 8.
unsigned capped_thread_count(std::optional<unsigned> available) {
  if (!available || *available == 0) return 4;
  return std::min(*available, 8u);
}

unsigned model_thread_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Pid 0 asks about the calling thread, so one pinned to two processors gets 2. The call fails
  // when the kernel's mask is larger than cpu_set_t, and the count then falls back to 4.
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return capped_thread_count(std::nullopt);
  return capped_thread_count(static_cast<unsigned>(CPU_COUNT(&set)));
}

}  // namespace tarnu::ai
