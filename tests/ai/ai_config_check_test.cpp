/*
 * Checks validate_ai_config against a table of configurations and the exact message each one
 * should give. A helper builds a passing configuration, a small change is applied to a copy, and
 * the resulting text is compared with the expected one, so a rule that moves ahead of another
 * shows up as the wrong message. A second test checks the form of the cloud address. The rows
 * share no changing state, so they can be added or moved freely.
 */
#include "ai/ai_config_check.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarnu::ai {
namespace {

constexpr const char* kOk = "";
constexpr const char* kInvalidConfig = "模型配置无效";
constexpr const char* kCloudFixed = "官网云服务使用固定地址，不接受自定义 Key";
constexpr const char* kInvalidAddress = "模型地址无效";
constexpr const char* kNeedHttps = "远程模型需使用 HTTPS；本机模型可使用 HTTP";
constexpr const char* kLocalFixed = "Tarnu Local 使用固定本机地址和已支持的小模型";

// Fills in a model, key and response format that pass the general rules, so that kind and address
// alone decide the result. Rows about the length of model or key overwrite those fields
// afterwards.
AiConfig remote(std::string kind, std::string base_url) {
  return AiConfig{std::move(kind), std::move(base_url), "gpt-test", "", "json_schema"};
}

// Address and model come from the library's own constants, since the cloud rules refuse other
// values; literals here would go stale when a constant changes. The key stays empty because a
// cloud configuration with a key is refused.
AiConfig cloud() { return AiConfig{"cloud", std::string(cloud_base_url()), std::string(kCloudModel), "", "prompt"}; }

// Folds the result into one text: the error, or an empty text on success. That lets passing and
// failing rows share one comparison.
std::string outcome(const AiConfig& config) {
  Result<void> r = validate_ai_config(config);
  return r.ok() ? std::string() : r.error();
}

TEST(ValidateAiConfig, DefaultPasses) { EXPECT_EQ(outcome(default_ai_config()), kOk); }

// Each case changes one thing of a passing configuration; the expected
// message is the first rule that fails, so order mistakes show up too.
TEST(ValidateAiConfig, RulesAndTheirOrder) {
  struct Case {
    const char* what;
    AiConfig config;
    const char* expected;
  };
  // The configuration is taken by value, so the change lands on a copy and `local` stays intact
  // for the next row.
  auto with = [](AiConfig c, auto change) {
    change(c);
    return c;
  };
  const AiConfig local = default_ai_config();
  const Case cases[] = {
      {"unknown kind", with(local, [](AiConfig& c) { c.kind = "Local"; }), kInvalidConfig},
      {"blank model", with(local, [](AiConfig& c) { c.model = " \t\u3000 "; }), kInvalidConfig},
      {"empty model", with(local, [](AiConfig& c) { c.model = ""; }), kInvalidConfig},
      {"200-byte model passes length rule",
       with(remote("ollama", "http://localhost:11434"), [](AiConfig& c) { c.model = std::string(200, 'm'); }), kOk},
      {"201-byte model",
       with(remote("ollama", "http://localhost:11434"), [](AiConfig& c) { c.model = std::string(201, 'm'); }),
       kInvalidConfig},
      {"model length counts bytes untrimmed",
       with(remote("ollama", "http://localhost:11434"), [](AiConfig& c) { c.model = "m" + std::string(200, ' '); }),
       kInvalidConfig},
      {"8192-byte key",
       with(remote("openai-compatible", "https://api.example.com/v1"),
            [](AiConfig& c) { c.api_key = std::string(8192, 'k'); }),
       kOk},
      {"8193-byte key",
       with(remote("openai-compatible", "https://api.example.com/v1"),
            [](AiConfig& c) { c.api_key = std::string(8193, 'k'); }),
       kInvalidConfig},
      {"unknown response format", with(local, [](AiConfig& c) { c.response_format = "json"; }), kInvalidConfig},
      {"format checked before url", with(remote("ollama", "nourl"), [](AiConfig& c) { c.response_format = ""; }),
       kInvalidConfig},

      {"cloud passes", cloud(), kOk},
      {"cloud with a key", with(cloud(), [](AiConfig& c) { c.api_key = "sk-1"; }), kCloudFixed},
      {"cloud with another model before url parse",
       with(cloud(), [](AiConfig& c) { c.model = "qwen3.5:4b-q4_K_M"; }), kCloudFixed},
      {"cloud with trailing slash", with(cloud(), [](AiConfig& c) { c.base_url += "/"; }), kCloudFixed},
      {"cloud with a bare word address", with(cloud(), [](AiConfig& c) { c.base_url = "cloud"; }), kCloudFixed},

      {"ollama on localhost http", remote("ollama", "http://localhost:11434"), kOk},
      {"ollama on LOCALHOST http", remote("ollama", "http://LOCALHOST:11434"), kOk},
      {"ollama on [::1] http", remote("ollama", "http://[::1]:11434/"), kOk},
      {"ollama on 127.0.0.1 http", remote("ollama", "http://127.0.0.1:11434"), kOk},
      {"http to a private address", remote("ollama", "http://192.168.1.20:11434"), kNeedHttps},
      {"http to a name ending in localhost", remote("ollama", "http://localhost.example.com"), kNeedHttps},
      {"https with query", remote("ollama", "https://models.example.com/?a=1"), kNeedHttps},
      {"https with empty query", remote("ollama", "https://models.example.com/?"), kNeedHttps},
      {"https with fragment", remote("ollama", "https://models.example.com/#top"), kNeedHttps},
      {"https with user name", remote("openai-compatible", "https://user@api.example.com"), kNeedHttps},
      {"https with user and password", remote("openai-compatible", "https://user:pw@api.example.com"), kNeedHttps},
      {"https with password only", remote("openai-compatible", "https://:pw@api.example.com"), kNeedHttps},
      {"other scheme", remote("openai-compatible", "ftp://api.example.com"), kNeedHttps},
      {"no host", remote("openai-compatible", "mailto:me@example.com"), kNeedHttps},
      {"bare word", remote("openai-compatible", "api.example.com"), kInvalidAddress},
      {"empty address", remote("openai-compatible", ""), kInvalidAddress},
      {"https passes", remote("openai-compatible", "https://api.example.com/v1"), kOk},

      {"local with one trailing slash", with(local, [](AiConfig& c) { c.base_url = "http://127.0.0.1:11435/"; }),
       kOk},
      {"local with three trailing slashes",
       with(local, [](AiConfig& c) { c.base_url = "http://127.0.0.1:11435///"; }), kOk},
      {"local small model", with(local, [](AiConfig& c) { c.model = "qwen3.5:2b-q4_K_M"; }), kOk},
      {"local via localhost", with(local, [](AiConfig& c) { c.base_url = "http://localhost:11435"; }), kLocalFixed},
      {"local other port", with(local, [](AiConfig& c) { c.base_url = "http://127.0.0.1:11434"; }), kLocalFixed},
      {"local model with trailing blank", with(local, [](AiConfig& c) { c.model = "qwen3.5:4b-q4_K_M "; }),
       kLocalFixed},
      {"local with a key", with(local, [](AiConfig& c) { c.api_key = "k"; }), kLocalFixed},
      {"local over https to elsewhere", with(local, [](AiConfig& c) { c.base_url = "https://example.com"; }),
       kLocalFixed},
      {"local url rules come first", with(local, [](AiConfig& c) { c.base_url = "http://127.0.0.1:11435/?x"; }),
       kNeedHttps},
  };
  for (const Case& c : cases) {
    // EXPECT keeps the loop going, so one failing row does not hide the others; the label tells
    // which row it was.
    EXPECT_EQ(outcome(c.config), c.expected) << c.what;
  }
}

TEST(ValidateAiConfig, CloudAddressIsAnHttpsOriginWithoutTrailingSlash) {
  std::string_view url = cloud_base_url();
  EXPECT_EQ(url.substr(0, 8), "https://");
  // The cloud address is compared as it stands, and the row that appends "/" must be refused. Kind
  // "local" differs: there one or three trailing slashes still pass.
  EXPECT_NE(url.back(), '/');
}

}  // namespace
}  // namespace tarnu::ai
