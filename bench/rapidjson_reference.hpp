// The reference points every codec benchmark measures itself against:
// RapidJSON's DOM parse of a document and its Writer over the parsed DOM.
// Benchmark-only; RapidJSON is never linked into the application.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace tarnu::bench {

inline void rapidjson_parse(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    rapidjson::Document d;
    d.Parse(text.data(), text.size());
    if (d.HasParseError()) state.SkipWithError("RapidJSON parse error");
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

inline void rapidjson_write(benchmark::State& state, const std::string& text) {
  rapidjson::Document d;
  d.Parse(text.data(), text.size());
  size_t size = 0;
  for (auto _ : state) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    d.Accept(writer);
    size = buffer.GetSize();
    benchmark::DoNotOptimize(buffer);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}

}  // namespace tarnu::bench
