// The window's cloud_request through the dispatcher (the page rule's vault
// read, the gateway's new TLS connection, the vault check after the reply)
// against what it cannot avoid: the store's read_snapshot of the same
// vault plus one plain libcurl GET with a new handle to the same fake
// service. A vault of 1,000 records with a stored session; the fake is the
// tests' TLS fake on loopback, reached through the cloud seams as in the
// tests. 500 calls of each (50 per repetition); the ratio of the medians
// is printed after the table (target at most 1.30).

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "ai/ai_config_check.hpp"
#include "bench_support.hpp"
#include "cloud/cloud_settings.hpp"
#include "commands/command_host.hpp"
#include "json/reader.hpp"
#include "support/fake_cloud_server.hpp"

namespace tarnu::bench {
namespace {

using vault::Snapshot;

constexpr store::KdfParams kBenchKdf{8192, 1, 1};  // the key derivation is not what is measured
// Both sides of the ratio use this path, as the command's argument and as the tail of the plain
// request's URL, so a change here moves them together.
constexpr const char* kPath = "/api/account/balance";

// 400 entities, 400 relations and 200 events.
Snapshot make_snapshot() {
  Snapshot s;
  for (size_t i = 0; i < 400; ++i) {
    domain::Entity e;
    e.id = "ent-" + std::to_string(i);
    e.name = "Service " + std::to_string(i);
    e.category = "Service";
    e.status = "ACTIVE";
    e.privacy = "PRIVATE";
    e.tags = {"work"};
    e.created_at = "2026-01-31T08:05:09+00:00";
    e.updated_at = "2026-01-31T08:05:09.123+00:00";
    s.entities.push_back(std::move(e));
  }
  for (size_t i = 0; i < 400; ++i) {
    // Reads ids from s.entities, so the entities must already be in place. The links form a ring:
    // entity 0 points to 1, and entity 399 to (399 + 1) % 400 = 0.
    s.relations.push_back(domain::Relation{"rel-" + std::to_string(i), s.entities[i].id, "USES",
                                           s.entities[(i + 1) % 400].id, std::nullopt, "PRIVATE",
                                           "2026-01-31T08:05:09+00:00"});
  }
  for (size_t i = 0; i < 200; ++i) {
    s.events.push_back(domain::Event{"ev-" + std::to_string(i), s.entities[i].id, "RENEWAL", "2027-08-01",
                                     std::nullopt, "yearly", "AUTO_RENEW", "UPCOMING", "renew the plan"});
  }
  return s;
}

// Member order matters: host is constructed from state and *web, so it is declared after them and
// destroyed before them. The constructor body runs once all members exist, and aborts where a
// failed step would leave nothing worth timing.
struct Bench {
  Bench() {
    // The || starts the fake only once the certificates are made, and origin() is read only after
    // that start.
    if (!testing::test_certificates().made || !fake.start()) {
      std::fprintf(stderr, "the TLS fake did not start\n");
      std::abort();
    }
    if (!ai::set_cloud_base_url_for_tests(fake.origin()).ok()) std::abort();
    cloud::CloudClientSettings settings;
    settings.ca_file = testing::test_certificates().ca_file;
    cloud::set_cloud_client_for_tests(settings);

    // mkdtemp overwrites the X's in place, so it needs a mutable buffer rather than a temporary's
    // c_str().
    std::string pattern = (std::filesystem::temp_directory_path() / "tarnu-bench-XXXXXX").string();
    dir = mkdtemp(pattern.data());
    // Set before prepare_data_directory; the final 1 replaces a value inherited from the caller's
    // environment, for this process only.
    setenv("XDG_DATA_HOME", dir.c_str(), 1);
    (void)commands::prepare_data_directory(state);
    (void)state.vault->with([&](store::VaultSession& s) -> Result<bool> {
      if (!s.create_vault("benchmark password").ok()) std::abort();
      if (!s.write_snapshot(make_snapshot(), {}).ok()) std::abort();
      // The stored token is the same constant that the plain request puts in its Authorization
      // header.
      if (!s.store_cloud_session(domain::CloudSession{testing::kFakeCloudToken, "me@example.com", 4'000'000'000'000})
               .ok()) {
        std::abort();
      }
      return true;
    });
  }
  // Runs at normal process exit, because bench() holds a static. An abort during set-up skips it
  // and leaves the directory behind.
  ~Bench() { std::filesystem::remove_all(dir); }

  testing::FakeCloudServer fake;
  std::string dir;
  commands::AppState state{kBenchKdf};
  std::unique_ptr<commands::WebState> web = commands::new_web_state();
  commands::CommandHost host{state, *web, commands::Ports{}, commands::CommandSettings{}};
};

// The first call pays for the whole set-up; later calls return the same object, so both benchmarks
// work on one vault and one fake.
Bench& bench() {
  static Bench b;
  return b;
}

json::Value request_args() {
  json::Object args;
  args.insert("path", json::Value(kPath));
  return json::Value(std::move(args));
}

void BM_DispatchCloudRequest(benchmark::State& st) {
  for (auto _ : st) {
    // The argument object is rebuilt in each iteration, so its small cost is part of the measured
    // time.
    commands::Answer a = bench().host.call("cloud_request", commands::CommandArgs(request_args()));
    if (!a.ok()) {
      st.SkipWithError(a.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(a);
  }
}

// libcurl's write callback: data has no terminating NUL, so the length is passed to append.
// Returning anything but size * count would make curl_easy_perform fail with a write error.
size_t append_reply(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

void BM_ReadSnapshotAndPlainCurl(benchmark::State& st) {
  const std::string url = bench().fake.origin() + kPath;
  const std::string bearer = std::string("Authorization: Bearer ") + testing::kFakeCloudToken;
  const std::string ca = testing::test_certificates().ca_file;
  for (auto _ : st) {
    Result<Snapshot> snapshot = bench().state.vault->with([](store::VaultSession& s) { return s.read_snapshot(); });
    if (!snapshot.ok()) {
      st.SkipWithError(snapshot.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(snapshot);
    std::string reply;
    // A handle kept across iterations would reuse its open connection and skip the TLS handshake,
    // making this side too cheap to compare.
    CURL* easy = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, bearer.c_str());
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // Peer verification stays on by default, so the handshake needs the test CA to accept the
    // fake's certificate.
    curl_easy_setopt(easy, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &append_reply);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &reply);
    CURLcode code = curl_easy_perform(easy);
    // libcurl does not copy the header list, so it is freed only after the transfer. Both
    // clean-ups come before the result check so that the failure path frees them too.
    curl_slist_free_all(headers);
    curl_easy_cleanup(easy);
    if (code != CURLE_OK) {
      st.SkipWithError("plain libcurl request failed");
      break;
    }
    benchmark::DoNotOptimize(reply);
  }
}

// Process CPU time includes work done on other threads. Keep these settings equal to those of the
// benchmark below, since the ratio compares the two.
BENCHMARK(BM_DispatchCloudRequest)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(tarnu::bench::times(50))
    ->Repetitions(tarnu::bench::times(10));
BENCHMARK(BM_ReadSnapshotAndPlainCurl)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(tarnu::bench::times(50))
    ->Repetitions(tarnu::bench::times(10));

}  // namespace
}  // namespace tarnu::bench

int main(int argc, char** argv) {
  using namespace tarnu::bench;
  // Called before the first easy handle exists; otherwise curl_easy_init would do the global
  // set-up itself, inside whichever call came first.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  return run_with_ratios(argc, argv,
                         [] {
                           // One request outside the benchmark loops, which also triggers the
                           // set-up if bench() has not run yet. A failure is only printed here;
                           // the loops do their own check and skip with the error.
                           tarnu::commands::Answer first =
                               bench().host.call("cloud_request", tarnu::commands::CommandArgs(request_args()));
                           std::printf("vault of 1,000 records with a session; first reply: %s\n",
                                       first.ok() ? first->c_str() : first.error().c_str());
                         },
                         {{"cloud_request / read_snapshot and plain libcurl", "BM_DispatchCloudRequest",
                           "BM_ReadSnapshotAndPlainCurl", "at most 1.30"}});
}
