// AiConfig: which language model the application talks to (provider kind,
// base address, model name, optional API key, answer format).
//
// The record has one JSON form: an object of five required strings in the
// order below, or an array of exactly those five strings; no defaults, no
// omissions on write. It is copied freely (into chat requests, into the
// snapshot) and never shared. Readers answer the record or one error text
// (with the position suffix from a Reader, without it from trees and
// content); writers cannot fail. Pure functions; any thread.
#pragma once

#include <optional>
#include <string>

#include "json/record.hpp"

namespace tarnu::ai {

struct AiConfig {
  std::string kind;             // "local", "cloud", "ollama", "openai-compatible"
  std::string base_url;         // JSON key baseUrl
  std::string model;
  std::string api_key;          // JSON key apiKey; empty means no bearer token
  std::string response_format;  // JSON key responseFormat: "prompt", "json_schema", "json_object"

  friend bool operator==(const AiConfig&, const AiConfig&) = default;
};

constexpr auto json_record_of(json::RecordTag<AiConfig>) {
  using namespace json;
  return record<AiConfig>("AiConfig",
      key<Text>("kind", &AiConfig::kind),
      key<Text>("baseUrl", &AiConfig::base_url),
      key<Text>("model", &AiConfig::model),
      key<Text>("apiKey", &AiConfig::api_key),
      key<Text>("responseFormat", &AiConfig::response_format));
}

// The settings the local model installation starts from: the local runtime
// at http://127.0.0.1:11435 with the 4b model, no key, JSON object answers.
AiConfig default_ai_config();

// One AiConfig at the reader's position (bytes or text; the Reader checks
// UTF-8 on both), leaving the reader just after it.
Result<AiConfig> read_ai_config_json(json::Reader& r);
Result<AiConfig> read_ai_config_json_text(json::Reader& r);
// The same, where null means no configuration ("n" must spell "null").
Result<std::optional<AiConfig>> read_optional_ai_config_json(json::Reader& r);
Result<std::optional<AiConfig>> read_optional_ai_config_json_text(json::Reader& r);

// From a value tree taken over (texts moved out).
Result<AiConfig> ai_config_from_value(json::Value&& v);
// From a value tree that stays with the caller (texts copied).
Result<AiConfig> ai_config_from_value_ref(const json::Value& v);
// Borrowed as well; null gives none, anything else as ai_config_from_value_ref.
Result<std::optional<AiConfig>> optional_ai_config_from_value_ref(const json::Value& v);
// The data of a stored vault record of kind "AiConfig".
Result<AiConfig> ai_config_from_content(json::Content&& c);

void write_ai_config_json(json::CompactWriter& w, const AiConfig& config);
void write_ai_config_json(std::string& out, const AiConfig& config);  // appends compact text
void write_ai_config_json_pretty(json::PrettyWriter& w, const AiConfig& config);
json::Value ai_config_to_value(const AiConfig& config);

}  // namespace tarnu::ai

TARNU_JSON_EXTERN_RECORD(tarnu::ai::AiConfig);
