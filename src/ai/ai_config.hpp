// AiConfig: which language model the application talks to (provider kind,
// base address, model name, optional API key, answer format).
//
// The record has one JSON form: an object of five required strings in the
// order below, or an array of exactly those five strings. It is copied
// freely (into chat requests, into the snapshot) and never shared. The
// readers and writers are pure and may run on any thread.
#pragma once

#include <string>

namespace tarnu::ai {

struct AiConfig {
  std::string kind;            // "local", "cloud", "ollama", "openai-compatible"
  std::string base_url;        // JSON key baseUrl
  std::string model;
  std::string api_key;         // JSON key apiKey; empty means no bearer token
  std::string response_format; // JSON key responseFormat: "prompt", "json_schema", "json_object"

  friend bool operator==(const AiConfig&, const AiConfig&) = default;
};

// The settings the local model installation starts from: the local runtime
// at http://127.0.0.1:11435 with the 4b model, no key, JSON object answers.
AiConfig default_ai_config();

}  // namespace tarnu::ai
