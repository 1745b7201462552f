// AiConfig: which language model the application talks to (provider kind,
// base address, model name, optional API key, answer format).
//
// The record has one JSON form: an object of five required strings in the
// order below, or an array of exactly those five strings; no defaults, no
// omissions on write. It is copied freely (into chat requests, into the
// snapshot) and never shared; every copy of its key is wiped when it is
// dropped. The record codec's readers answer the record or one error text
// (with the position suffix from a Reader, without it from trees and
// content); writers cannot fail. Pure functions; any thread.
#pragma once

#include <optional>
#include <string>

#include "json/record.hpp"
#include "platform/wiped_string.hpp"

namespace tarnu::ai {

struct AiConfig {
  std::string kind;      // "local", "cloud", "ollama", "openai-compatible"
  std::string base_url;  // JSON key baseUrl
  std::string model;
  platform::WipedString api_key;  // JSON key apiKey; empty means no bearer token; wiped when dropped
  std::string response_format;    // JSON key responseFormat: "prompt", "json_schema", "json_object"

  friend bool operator==(const AiConfig&, const AiConfig&) = default;
};

// The key's kind: read and written as a text, held in a WipedString.
struct ApiKeyText {
  using type = platform::WipedString;
  static Result<void> read(json::Reader& r, type& out) { return json::Text::read(r, out); }
  template <class Node>
  static Result<void> read_node(Node n, type& out) {
    return json::Text::read_node(n, out);
  }
  template <class W>
  static void write(W& w, const type& v) {
    w.string(v);
  }
  static json::Value to_value(const type& v) { return json::Value(std::string(v)); }
  static void wipe(type& v) { platform::wipe_string(v); }
};

constexpr auto json_record_of(json::RecordTag<AiConfig>) {
  using namespace json;
  return record<AiConfig>("AiConfig", key<Text>("kind", &AiConfig::kind), key<Text>("baseUrl", &AiConfig::base_url),
                          key<Text>("model", &AiConfig::model), key<ApiKeyText>("apiKey", &AiConfig::api_key),
                          key<Text>("responseFormat", &AiConfig::response_format));
}

// The settings the local model installation starts from: the local runtime
// at http://127.0.0.1:11435 with the 4b model, no key, JSON object answers.
AiConfig default_ai_config();

// Read and written by the record codec (json::read_record<AiConfig>,
// json::record_from_value<AiConfig>, json::write_record), also as the data
// of a stored vault record of kind "AiConfig".

}  // namespace tarnu::ai

TARNU_JSON_EXTERN_RECORD(tarnu::ai::AiConfig);
