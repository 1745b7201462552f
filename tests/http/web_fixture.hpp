// A local web server on a free loopback port over a fresh vault in a
// temporary directory, with the raw client of raw_http.hpp.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "commands/app_state.hpp"
#include "http/raw_http.hpp"
#include "http/web_server.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace tarnu::http::testing {

inline constexpr store::KdfParams kTestKdf{8192, 1, 1};
inline const std::string kToken(64, 'a');
// The body of an unlock or create call with the tests' master password.
inline constexpr const char* kPassword = R"({"password":"correct horse battery staple"})";

class WebServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tarnu-web-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    // The state lives as long as the server, which is the process: kept
    // reachable from here, so the leak checker does not count it.
    static auto* kept = new std::vector<std::unique_ptr<commands::AppState>>();
    kept->push_back(std::make_unique<commands::AppState>(kTestKdf));
    state_ = kept->back().get();
    (void)state_->vault->with([&](store::VaultSession& s) -> Result<bool> {
      s.set_db_path(dir_ + "/tarnu.sqlite");
      return true;
    });
    for (int attempt = 0; attempt < 5 && port_ == 0; ++attempt) {
      uint16_t candidate = free_port();
      origin_ = "http://localhost:" + std::to_string(candidate);
      Result<commands::WebAccess> access =
          start_web_server(state_->vault, "127.0.0.1:" + std::to_string(candidate), kToken, origin_);
      if (access.ok()) port_ = access->port;
    }
    ASSERT_NE(port_, 0);
    host_ = "localhost:" + std::to_string(port_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::vector<Header> page_headers() const { return {{"Host", host_}}; }

  // A command call with the right token; the reply's parsed envelope.
  Reply invoke_raw(std::string_view body, const std::vector<Header>& extra = {}) {
    std::vector<Header> headers = {
        {"Host", host_}, {"Authorization", "Bearer " + kToken}, {"Content-Type", "application/json"}};
    headers.insert(headers.end(), extra.begin(), extra.end());
    return round_trip(port_, request_text("POST", "/api/invoke", headers, body), 0, false, kPatientQuietMs);
  }
  json::Value invoke(std::string_view command, std::string_view args_json = "null") {
    Reply reply =
        invoke_raw(R"({"command":")" + std::string(command) + R"(","args":)" + std::string(args_json) + "}");
    EXPECT_EQ(reply.status, 200) << command;
    Result<json::Value> parsed = json::parse_value(reply.body);
    EXPECT_TRUE(parsed.ok()) << reply.body;
    return parsed.ok() ? std::move(*parsed) : json::Value();
  }
  // The error text of a failed call, or "" when it succeeded.
  std::string error_of(std::string_view command, std::string_view args_json = "null") {
    json::Value envelope = invoke(command, args_json);
    const json::Value* error = envelope.is_object() ? envelope.as_object().find("error") : nullptr;
    return error != nullptr && error->is_string() ? error->as_string() : std::string();
  }
  json::Value data_of(std::string_view command, std::string_view args_json = "null") {
    json::Value envelope = invoke(command, args_json);
    const json::Value* ok = envelope.is_object() ? envelope.as_object().find("ok") : nullptr;
    EXPECT_TRUE(ok != nullptr && ok->is_bool() && ok->as_bool())
        << command << ": " << json::to_compact_text(envelope);
    const json::Value* data = envelope.is_object() ? envelope.as_object().find("data") : nullptr;
    return data != nullptr ? *data : json::Value();
  }

  std::string dir_;
  commands::AppState* state_ = nullptr;
  uint16_t port_ = 0;
  std::string origin_, host_;
};

}  // namespace tarnu::http::testing
