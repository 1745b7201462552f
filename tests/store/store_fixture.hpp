// Shared pieces of the store's tests: a private temporary directory, a cheap
// key-derivation cost for vaults made in bulk, and small valid records.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "json/reader.hpp"
#include "platform/result.hpp"
#include "platform/steady_clock.hpp"
#include "store/vault_meta.hpp"
#include "vault/snapshot.hpp"

namespace tarnu::store::testing {

// The cheapest cost the derivation accepts: 8 MiB, one pass, one lane.
inline constexpr KdfParams kFastKdf{8192, 1, 1};
inline const std::string kPassword = "correct horse battery";

// The error text of a result, "" for success.
template <class R>
std::string error_of(const R& result) {
  return result.ok() ? std::string() : result.error();
}

// A whole file's bytes ("" when it cannot be read).
inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarnu-store-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A steady clock the test moves by hand; the real clock returns when it ends.
class ManualSteadyClock {
 public:
  ManualSteadyClock() {
    platform::set_steady_clock_for_testing([this] { return now_; });
  }
  ~ManualSteadyClock() { platform::set_steady_clock_for_testing(nullptr); }
  void advance(std::chrono::nanoseconds d) { now_ += d; }

 private:
  platform::SteadyTime now_{std::chrono::hours(1)};
};

inline domain::Entity entity(std::string id, std::string name = "") {
  domain::Entity e;
  e.id = std::move(id);
  e.name = name.empty() ? "Entity " + e.id : std::move(name);
  e.category = "service";
  e.status = "ACTIVE";
  e.privacy = "PRIVATE";
  e.created_at = "2026-01-01T00:00:00+00:00";
  e.updated_at = e.created_at;
  return e;
}

inline domain::Relation relation(std::string id, std::string source, std::string target) {
  domain::Relation r;
  r.id = std::move(id);
  r.source_id = std::move(source);
  r.target_id = std::move(target);
  r.type = "USES";
  r.privacy = "PRIVATE";
  r.created_at = "2026-01-01T00:00:00+00:00";
  return r;
}

// An entity with one text field of `bytes` bytes (at most 100,000).
inline domain::Entity bulky_entity(std::string id, size_t bytes) {
  domain::Entity e = entity(id);
  domain::Field f;
  f.id = id + "-field";
  f.entity_id = id;
  f.key = "notes";
  f.value_type = "text";
  f.value = json::Value(std::string(bytes, 'x'));
  f.privacy = "PRIVATE";
  e.fields.push_back(std::move(f));
  return e;
}

inline const char* kAiConfigJson =
    R"({"kind":"local","baseUrl":"http://127.0.0.1:11435","model":"qwen3.5:4b-q4_K_M","apiKey":"","responseFormat":"json_object"})";

// A snapshot with an object of most kinds, a cloud session and an opaque record.
inline vault::Snapshot varied_snapshot() {
  vault::Snapshot s;
  s.revision = 41;
  s.entities = {entity("A"), entity("B"), entity("C")};
  s.relations = {relation("r1", "A", "B")};
  s.cloud_session = domain::CloudSession{"token-0123456789abcdefghij", "me@example.com", 1700000000000};
  s.opaque_records = {json::Reader(R"({"kind":"Future","data":{"id":"op-1","z":2,"a":1}})").read_value().value()};
  return s;
}

}  // namespace tarnu::store::testing
