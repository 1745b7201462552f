// Shared pieces of the model client's tests: configurations, requests and
// a thread pinned to two processors (so bodies carry num_thread 2).
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <string>
#include <vector>

#include "ai/chat_request.hpp"
#include "ai/model_client.hpp"
#include "json/reader.hpp"

namespace tarnu::ai::testing {

inline AiConfig config_of(std::string kind, std::string base_url, std::string format, std::string key = "",
                          std::string model = "m") {
  return AiConfig{std::move(kind), std::move(base_url), std::move(model), std::move(key), std::move(format)};
}

inline AiConfig local_config() {
  return config_of("local", "http://127.0.0.1:11435", "json_schema", "", "qwen3.5:4b-q4_K_M");
}

inline json::Value schema_of(std::string_view text) {
  Result<json::Value> v = json::parse_value(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? std::move(*v) : json::Value();
}

inline ChatRequest chat_of(AiConfig config, std::vector<Message> messages = {{"user", "hi"}},
                           std::string_view schema = "{}") {
  return ChatRequest{std::move(config), std::move(messages), schema_of(schema)};
}

// Short waits, so stalls end the calls quickly.
inline ModelClientSettings quick_settings() {
  ModelClientSettings s;
  s.connect_timeout = std::chrono::milliseconds(1000);
  s.chat_timeout = std::chrono::milliseconds(500);
  s.health_timeout = std::chrono::milliseconds(500);
  s.warm_up_timeout = std::chrono::milliseconds(500);
  return s;
}

// Pins the calling thread to its first two allowed processors for the
// object's life.
class PinnedToTwoCpus {
 public:
  PinnedToTwoCpus() {
    pthread_getaffinity_np(pthread_self(), sizeof before_, &before_);
    cpu_set_t two;
    CPU_ZERO(&two);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
      if (CPU_ISSET(cpu, &before_)) {
        CPU_SET(cpu, &two);
        ++taken;
      }
    }
    pinned = taken == 2 && pthread_setaffinity_np(pthread_self(), sizeof two, &two) == 0;
  }
  ~PinnedToTwoCpus() { pthread_setaffinity_np(pthread_self(), sizeof before_, &before_); }
  bool pinned = false;

 private:
  cpu_set_t before_;
};

}  // namespace tarnu::ai::testing
