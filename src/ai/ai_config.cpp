/*
 * Supplies the settings that a local installation starts from, and instantiates the AiConfig
 * record codec declared in the header.
 */
#include "ai/ai_config.hpp"

namespace tarnu::ai {

using json::Value;

AiConfig default_ai_config() {
  return AiConfig{
      .kind = "local",
      .base_url = "http://127.0.0.1:11435",
      .model = "qwen3.5:4b-q4_K_M",
      .api_key = "",
      .response_format = "json_object",
  };
}


}  // namespace tarnu::ai

TARNU_JSON_INSTANTIATE_RECORD(tarnu::ai::AiConfig);
