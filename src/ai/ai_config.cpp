#include "ai/ai_config.hpp"

namespace tarnu::ai {

using json::CompactWriter;
using json::Content;
using json::PrettyWriter;
using json::Reader;
using json::Value;

using OptionalAiConfig = json::Nullable<json::RecordOf<AiConfig>>;

AiConfig default_ai_config() {
  return AiConfig{
      .kind = "local",
      .base_url = "http://127.0.0.1:11435",
      .model = "qwen3.5:4b-q4_K_M",
      .api_key = "",
      .response_format = "json_object",
  };
}

Result<AiConfig> read_ai_config_json(Reader& r) { return json::read_record<AiConfig>(r); }
Result<AiConfig> read_ai_config_json_text(Reader& r) { return json::read_record<AiConfig>(r); }
Result<std::optional<AiConfig>> read_optional_ai_config_json(Reader& r) { return json::read_kind<OptionalAiConfig>(r); }
Result<std::optional<AiConfig>> read_optional_ai_config_json_text(Reader& r) {
  return json::read_kind<OptionalAiConfig>(r);
}

Result<AiConfig> ai_config_from_value(Value&& v) { return json::record_from_value<AiConfig>(std::move(v)); }
Result<AiConfig> ai_config_from_value_ref(const Value& v) { return json::record_from_value_ref<AiConfig>(v); }
Result<std::optional<AiConfig>> optional_ai_config_from_value_ref(const Value& v) {
  return json::kind_from_value_ref<OptionalAiConfig>(v);
}
Result<AiConfig> ai_config_from_content(Content&& c) { return json::record_from_content<AiConfig>(std::move(c)); }

void write_ai_config_json(CompactWriter& w, const AiConfig& config) { json::write_record(w, config); }
void write_ai_config_json(std::string& out, const AiConfig& config) {
  CompactWriter w(out);
  json::write_record(w, config);
}
void write_ai_config_json_pretty(PrettyWriter& w, const AiConfig& config) { json::write_record(w, config); }
Value ai_config_to_value(const AiConfig& config) { return json::record_to_value(config); }

}  // namespace tarnu::ai

TARNU_JSON_INSTANTIATE_RECORD(tarnu::ai::AiConfig);
