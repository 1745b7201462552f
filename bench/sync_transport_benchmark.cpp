// The sync file's transport: one 100 MiB upload and one 100 MiB fetch
// against the tests' fake sync server over TLS (its test authority
// trusted), against plain libcurl moving the same bytes with the same
// headers to and from the same fake in the same run: at most 1.3x.
// Medians of wall time (the transfer is mostly waiting on the socket).
// With --check, one upload and one fetch of 1 MiB each way, nothing measured.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>

#include "bench_support.hpp"
#include "support/tls_fixture.hpp"
#include "sync/fake_sync_server.hpp"
#include "sync/sync_transport.hpp"

namespace {

using namespace tarnu;

constexpr const char* kToken = "bench-token";
// The unscaled size is 100 * 1048576 = 104857600 bytes. The payload is built to this length, and
// both benchmarks check what they fetch against it.
const size_t kBytes = tarnu::bench::scaled(size_t{100} << 20);

// One server and one payload serve both benchmarks, so both sides of the ratio move the same bytes
// to the same place.
struct Fixture {
  sync::testing::FakeSyncServer<httplib::SSLServer> server;
  std::string payload = std::string(kBytes, 'a');
  std::string ca_file;
  Fixture(const testing::TestCertificates& certs)
      : server(kToken, certs.cert_file.c_str(), certs.key_file.c_str()), ca_file(certs.ca_file) {}
};

// Built on the first call and never deleted, so the server keeps running until the process ends.
// main calls it before any benchmark runs, which keeps server start and payload filling out of the
// timings.
Fixture& fixture() {
  static Fixture* made = [] {
    auto* f = new Fixture(testing::test_certificates());
    if (!f->server.start()) std::abort();
    return f;
  }();
  return *made;
}

void BM_SyncTransport(benchmark::State& state) {
  Fixture& f = fixture();
  Result<platform::HttpClient> client =
      sync::build_sync_http_client(sync::SyncNetwork{std::chrono::seconds(60), f.ca_file});
  const sync::Config target("server", f.server.url(), "", kToken, true);
  for (auto _ : state) {
    state.PauseTiming();
    // Each iteration starts with no stored file, so the upload creates it; the nullopt passed
    // below stands where an earlier file's etag would go.
    f.server.set_file(std::nullopt);
    std::string text = f.payload;  // a run hands over the document it built
    state.ResumeTiming();
    if (!sync::upload_remote_file(*client, target, std::move(text), std::nullopt).ok())
      state.SkipWithError("upload");
    Result<std::optional<sync::RemoteFile>> fetched = sync::fetch_remote_file(*client, target);
    // The order matters: the result and then its optional are tested before the text is reached.
    // Only the length is compared, not the content.
    if (!fetched.ok() || !fetched->has_value() || (*fetched)->text.size() != kBytes) state.SkipWithError("fetch");
    benchmark::DoNotOptimize(fetched);
  }
}
// Repetitions make the library report aggregates, among them the median that WallMedians collects;
// a single repetition yields none.
BENCHMARK(BM_SyncTransport)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(tarnu::bench::times(5));

// libcurl takes any return value other than size * count as a write error and aborts the transfer.
// `user` is the string given as CURLOPT_WRITEDATA.
size_t append_body(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// Plain libcurl: the same PUT and GET, blocking, with the same headers.
void BM_PlainCurl(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string url = f.server.url();
  const std::string bearer = std::string("Authorization: Bearer ") + kToken;
  for (auto _ : state) {
    state.PauseTiming();
    f.server.set_file(std::nullopt);
    state.ResumeTiming();
    // A new handle per transfer means that connecting and the TLS handshake are part of each timed
    // PUT and GET.
    CURL* put = curl_easy_init();
    curl_slist* put_headers = curl_slist_append(nullptr, bearer.c_str());
    put_headers = curl_slist_append(put_headers, "Content-Type: application/json");
    // Under HTTP this PUT succeeds only if no file exists, hence the reset above.
    put_headers = curl_slist_append(put_headers, "If-None-Match: *");
    // A header name with nothing after the colon removes the header: libcurl would otherwise send
    // Expect: 100-continue for a large body and wait for the server's answer.
    put_headers = curl_slist_append(put_headers, "Expect:");
    // Collects the response body, which libcurl would otherwise write to stdout.
    std::string ignored;
    curl_easy_setopt(put, CURLOPT_URL, url.c_str());
    curl_easy_setopt(put, CURLOPT_CAINFO, f.ca_file.c_str());
    curl_easy_setopt(put, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(put, CURLOPT_PROXY, "");
    curl_easy_setopt(put, CURLOPT_CUSTOMREQUEST, "PUT");
    // CURLOPT_POSTFIELDS implies POST, so the method is overridden above. libcurl does not copy
    // the data; the payload must stay unchanged until the transfer ends.
    curl_easy_setopt(put, CURLOPT_POSTFIELDS, f.payload.data());
    curl_easy_setopt(put, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(f.payload.size()));
    curl_easy_setopt(put, CURLOPT_HTTPHEADER, put_headers);
    curl_easy_setopt(put, CURLOPT_WRITEFUNCTION, &append_body);
    curl_easy_setopt(put, CURLOPT_WRITEDATA, &ignored);
    if (curl_easy_perform(put) != CURLE_OK) state.SkipWithError("plain upload");
    // libcurl does not copy the list either, so it is freed only after the transfer.
    curl_slist_free_all(put_headers);
    curl_easy_cleanup(put);

    CURL* get = curl_easy_init();
    curl_slist* get_headers = curl_slist_append(nullptr, bearer.c_str());
    // Asks for the body uncompressed; a payload of one repeated letter would otherwise shrink to
    // almost nothing.
    get_headers = curl_slist_append(get_headers, "Accept-Encoding: identity");
    std::string body;
    curl_easy_setopt(get, CURLOPT_URL, url.c_str());
    curl_easy_setopt(get, CURLOPT_CAINFO, f.ca_file.c_str());
    curl_easy_setopt(get, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(get, CURLOPT_PROXY, "");
    curl_easy_setopt(get, CURLOPT_HTTPHEADER, get_headers);
    curl_easy_setopt(get, CURLOPT_WRITEFUNCTION, &append_body);
    curl_easy_setopt(get, CURLOPT_WRITEDATA, &body);
    if (curl_easy_perform(get) != CURLE_OK || body.size() != kBytes) state.SkipWithError("plain fetch");
    curl_slist_free_all(get_headers);
    curl_easy_cleanup(get);
    benchmark::DoNotOptimize(body);
  }
}
BENCHMARK(BM_PlainCurl)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(tarnu::bench::times(5));

class WallMedians : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        // The bare function name is the key, without suffixes such as the repetition count, so
        // main can look it up by the registered name.
        medians[run.run_name.function_name] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> medians;
};

}  // namespace

int main(int argc, char** argv) {
  if (!platform::init_http().ok()) return 1;
  if (tarnu::bench::check_only()) {
    (void)fixture();
    return tarnu::bench::run_checks(argc, argv);
  }
  benchmark::Initialize(&argc, argv);
  std::printf(
      "a 100 MiB upload and fetch of the sync file over TLS to the fake sync server,\n"
      "against plain libcurl moving the same bytes to the same fake (medians of wall time)\n");
  (void)fixture();
  WallMedians reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // A command-line filter can leave out either benchmark; operator[] would then insert 0 and spoil
  // the ratio. Medians of 260 ms and 200 ms would print 1.30.
  if (reporter.medians.count("BM_SyncTransport") && reporter.medians.count("BM_PlainCurl")) {
    std::printf("%-40s %6.2f  (target <= 1.3)\n", "sync transport / plain libcurl",
                reporter.medians["BM_SyncTransport"] / reporter.medians["BM_PlainCurl"]);
  }
  benchmark::Shutdown();
  return 0;
}
