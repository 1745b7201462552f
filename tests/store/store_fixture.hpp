// Shared pieces of the store's tests: a private temporary directory, a cheap
// key-derivation cost for vaults made in bulk, and small valid records.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/steady_clock.hpp"
#include "store/vault_meta.hpp"
#include "vault/snapshot.hpp"

namespace tarnu::store::testing {

// The cheapest cost the derivation accepts: 8 MiB, one pass, one lane.
inline constexpr KdfParams kFastKdf{8192, 1, 1};
inline const std::string kPassword = "correct horse battery";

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

// An entity whose name grows the row's ciphertext by about `bytes`.
inline domain::Entity bulky_entity(std::string id, size_t bytes) {
  domain::Entity e = entity(std::move(id));
  e.name = std::string(bytes < 2000 ? bytes : 2000, 'x');
  return e;
}

}  // namespace tarnu::store::testing
