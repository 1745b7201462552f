// ChatRequest and Message: what the page hands over for one model call, the
// provider settings, the messages and the JSON schema the answer should
// follow. Read only; the model client checks the limits.
//
// JSON forms: objects with exactly these keys, all required (`schema` may be
// any value, null included, but must be present), or arrays of the fields
// in declaration order. Pure functions; any thread.
#pragma once

#include <string>
#include <vector>

#include "ai/ai_config.hpp"
#include "json/record.hpp"

namespace tarnu::ai {

struct Message {
  std::string role;  // any text here; the client takes "user" and "system"
  std::string content;
};

struct ChatRequest {
  AiConfig config;
  std::vector<Message> messages;
  json::Value schema;
};

constexpr auto json_record_of(json::RecordTag<Message>) {
  using namespace json;
  return record<Message>("Message", key<Text>("role", &Message::role), key<Text>("content", &Message::content));
}

constexpr auto json_record_of(json::RecordTag<ChatRequest>) {
  using namespace json;
  return record<ChatRequest>("ChatRequest", key<RecordOf<AiConfig>>("config", &ChatRequest::config),
                             key<ListOf<RecordOf<Message>>>("messages", &ChatRequest::messages),
                             key<AnyValue>("schema", &ChatRequest::schema));
}

// From a value tree taken over (texts moved out), as both entries read
// their `request` argument.
Result<ChatRequest> chat_request_from_value(json::Value&& v);
// From JSON text (with the reader's position in refusals).
Result<ChatRequest> read_chat_request_json_text(std::string_view text);

}  // namespace tarnu::ai

TARNU_JSON_EXTERN_RECORD(tarnu::ai::Message);
TARNU_JSON_EXTERN_RECORD(tarnu::ai::ChatRequest);
