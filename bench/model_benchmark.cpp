// One model chat through send_chat_request (a 400 KB request of four
// 100,000-byte messages, a 1 MiB reply from a native model server on
// loopback) against the same POST made with raw libcurl easy calls, the
// body written and the whole reply parsed with RapidJSON (target at most
// 1.30). CPU time is that of the whole process, the fake server included.

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <string>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "ai/model_client.hpp"
#include "bench_support.hpp"
#include "json/reader.hpp"
#include "support/test_server.hpp"

namespace tarnu::bench {
namespace {

// A reply as a native server gives it: the answer and, filling it to just
// under 1 MiB (the client's cap), the context tokens it keeps.
std::string model_reply() {
  // The tail is built first because the filling loop needs its length. The raw strings keep their
  // backslashes, so the content reaches the reader as 2,000 repeats full of escaped quotes that it
  // has to undo, not as plain text.
  std::string tail = R"(],"done":true,"message":{"content":")";
  for (int i = 0; i < 2000; ++i) tail += R"({\"name\":\"记录\"},)";
  tail += R"(","role":"assistant"},"model":"m"})";
  std::string reply = R"({"context":[)";
  // Each round adds at most 7 bytes, a comma and a six-digit number from 100000 to 149999. The
  // loop stops as soon as 7 more could reach 1,048,576, so the finished reply has between
  // 1,048,569 and 1,048,575 bytes.
  for (unsigned i = 0; reply.size() + tail.size() + 7 < 1048576; ++i) {
    if (i > 0) reply += ',';
    reply += std::to_string(100000 + i % 50000);
  }
  return reply + tail;
}

struct FakeProvider {
  FakeProvider() : reply(model_reply()) {
    // The handler holds this, so the object must stay where it was made; provider() keeps it as a
    // function static. The route is set before start() so that the first request already finds it.
    running.server.Post("/api/chat", [this](const httplib::Request& req, httplib::Response& res) {
      received = req.body.size();
      res.set_content(reply, "application/json");
    });
    if (!running.start()) std::abort();
  }
  std::string reply;
  size_t received = 0;
  // Declared last, so it is destroyed first, while the reply and the count its handler uses still
  // exist.
  tarnu::testing::RunningServer<> running;
};

FakeProvider& provider() {
  static FakeProvider p;
  return p;
}

ai::ChatRequest chat_request() {
  ai::ChatRequest request;
  // Asking for the origin starts the server on first use, so it is running before either timed
  // loop begins.
  request.config = ai::AiConfig{"ollama", provider().running.origin(), "m", "", "json_object"};
  std::string text;
  while (text.size() + 12 <= 100000) text += "今天在超市买了 ";
  for (int i = 0; i < 4; ++i) request.messages.push_back({i == 0 ? "system" : "user", text});
  request.schema = json::Value();
  return request;
}

void BM_SendChatRequest(benchmark::State& st) {
  ai::ChatRequest request = chat_request();
  for (auto _ : st) {
    Result<std::string> answer = ai::send_chat_request(request);
    if (!answer.ok()) {
      static std::string kept;
      kept = answer.error();
      st.SkipWithError(kept.c_str());
      break;
    }
    benchmark::DoNotOptimize(answer);
  }
}

// libcurl may deliver the reply in many pieces. Returning fewer bytes than it passed would make
// the transfer fail with a write error.
size_t append_reply(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// The same call without the client: a RapidJSON-written body, one easy
// handle per request, the whole reply parsed into a RapidJSON document.
void BM_RawCurlRapidJson(benchmark::State& st) {
  ai::ChatRequest request = chat_request();
  std::string url = request.config.base_url + "/api/chat";
  for (auto _ : st) {
    rapidjson::StringBuffer body;
    rapidjson::Writer<rapidjson::StringBuffer> w(body);
    w.StartObject();
    w.Key("format");
    w.String("json");
    w.Key("keep_alive");
    w.String("10m");
    w.Key("messages");
    w.StartArray();
    for (const ai::Message& m : request.messages) {
      w.StartObject();
      w.Key("content");
      w.String(m.content.data(), static_cast<rapidjson::SizeType>(m.content.size()));
      w.Key("role");
      w.String(m.role.data(), static_cast<rapidjson::SizeType>(m.role.size()));
      w.EndObject();
    }
    w.EndArray();
    w.Key("model");
    w.String(request.config.model.c_str());
    w.Key("options");
    w.StartObject();
    w.Key("num_ctx");
    w.Uint(4096);
    w.Key("num_predict");
    w.Uint(1536);
    w.Key("num_thread");
    w.Uint(ai::model_thread_count());
    w.Key("presence_penalty");
    w.Uint(0);
    w.Key("repeat_penalty");
    w.RawValue("1.0", 3, rapidjson::kNumberType);
    w.Key("seed");
    w.Uint(42);
    w.Key("temperature");
    w.Uint(0);
    w.EndObject();
    w.Key("stream");
    w.Bool(false);
    w.Key("think");
    w.Bool(false);
    w.EndObject();

    std::string reply;
    // A new handle has no connection to reuse, so each iteration also pays for connecting to the
    // server.
    CURL* easy = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    // libcurl keeps only the pointer here, so body must stay alive and unchanged until
    // curl_easy_perform returns.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.GetString());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.GetSize()));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &append_reply);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &reply);
    CURLcode code = curl_easy_perform(easy);
    curl_slist_free_all(headers);
    curl_easy_cleanup(easy);
    if (code != CURLE_OK) {
      st.SkipWithError("raw libcurl request failed");
      break;
    }
    rapidjson::Document d;
    d.Parse(reply.data(), reply.size());
    // The parse check has to come first: after a failed parse there is no message member to look
    // up.
    if (d.HasParseError() || !d["message"]["content"].IsString()) {
      st.SkipWithError("reply did not parse");
      break;
    }
    std::string answer(d["message"]["content"].GetString(), d["message"]["content"].GetStringLength());
    benchmark::DoNotOptimize(answer);
  }
}

// Without process CPU time only the benchmark's own thread would be counted. Both registrations
// use the same settings, so the ratio compares like with like.
BENCHMARK(BM_SendChatRequest)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(tarnu::bench::times(7));
BENCHMARK(BM_RawCurlRapidJson)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(tarnu::bench::times(7));

}  // namespace
}  // namespace tarnu::bench

int main(int argc, char** argv) {
  using namespace tarnu::bench;
  // Runs before anything here starts the server or opens a handle, because global setup isn't safe
  // beside other threads in every libcurl build.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  return run_with_ratios(argc, argv,
                         [] {
                           // One untimed chat has to come before the line is printed: received
                           // stays 0 until the handler has seen a request. A failed chat shows as
                           // an answer of 0 bytes.
                           tarnu::ai::ChatRequest request = chat_request();
                           tarnu::Result<std::string> answer = tarnu::ai::send_chat_request(request);
                           std::printf("reply of %zu bytes; request body of %zu bytes; answer of %zu bytes\n",
                                       provider().reply.size(), provider().received,
                                       answer.ok() ? answer->size() : 0);
                         },
                         {{"send_chat_request / raw libcurl and RapidJSON", "BM_SendChatRequest",
                           "BM_RawCurlRapidJson", "at most 1.30"}});
}
