// A 64 MiB speech model from a loopback TLS server that ends each body a
// third of the way on, so the download takes three responses: the
// verified download (download_verified_file: Range requests, checks, the
// partial file, SHA-256, fsync, the rename) against the same three ranged
// GETs by raw libcurl into a file with libcrypto's SHA-256 and one fsync.
// At most 1.30.

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "bench_support.hpp"
#include "raw_download.hpp"
#include "voice/voice_download.hpp"

namespace tarnu::bench {
namespace {

namespace fs = std::filesystem;

const uint64_t kModelSize = tarnu::bench::scaled(64ULL << 20);  // 64 MiB; 671,088 bytes under --check
constexpr size_t kPiece = 256 * 1024;

// Where a body that starts at `start` ends: the next third of the file.
uint64_t body_end(uint64_t start) {
  const uint64_t third = kModelSize / 3;
  if (start < third) return third;
  if (start < 2 * third) return 2 * third;
  return kModelSize;
}

std::string sha256_hex(const std::string& bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), out, &length, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", out[i]);
    hex += two;
  }
  return hex;
}

struct Setup {
  Setup() : model(noise(kModelSize, 0)), digest(sha256_hex(model)) {
    char pattern[] = "/tmp/tarnu-voice-bench-XXXXXX";
    dir = ::mkdtemp(pattern);
    ca_file = tarnu::testing::test_certificates().ca_file;
    server = tls_server();
    server->server.Get("/model.bin", [this](const httplib::Request& request, httplib::Response& response) {
      const std::string range = request.get_header_value("Range");
      const uint64_t start = range.rfind("bytes=", 0) == 0 ? std::stoull(range.substr(6)) : 0;
      const uint64_t end = body_end(start);
      if (start > 0) {
        response.status = 206;
        response.set_header("Content-Range", "bytes " + std::to_string(start) + "-" +
                                                 std::to_string(kModelSize - 1) + "/" + std::to_string(kModelSize));
      }
      response.set_chunked_content_provider("application/octet-stream",
                                            [this, start, end](size_t offset, httplib::DataSink& sink) {
                                              const uint64_t at = start + offset;
                                              if (at >= end) {
                                                sink.done();
                                                return true;
                                              }
                                              const size_t n = std::min<uint64_t>(kPiece, end - at);
                                              return sink.write(model.data() + at, n);
                                            });
    });
    if (!server->start()) std::abort();
    url = server->origin("https") + "/model.bin";
  }
  ~Setup() { fs::remove_all(dir); }

  std::string model, digest, dir, ca_file, url;
  std::unique_ptr<TlsServer> server;
};

Setup& setup() {
  static Setup s;
  return s;
}

Result<void> our_download() {
  voice::VerifiedFile file{setup().url, setup().digest, kModelSize, "下载本地语音模型"};
  voice::DownloadNetwork network;
  network.ca_file = setup().ca_file;
  return voice::download_verified_file(file, setup().dir + "/ours.bin", nullptr, network);
}

// The same three GETs, each asking for the rest from where the last ended.
bool raw_download() {
  RawDownload raw(setup().dir + "/raw.bin");
  bool ok = true;
  for (int request = 0; ok && request < 3; ++request) ok = raw.get(setup().url, setup().ca_file);
  return raw.finish() && ok && raw.received() == kModelSize;
}

void BM_VoiceModelDownload(benchmark::State& st) {
  for (auto _ : st) {
    Result<void> done = our_download();
    if (!done.ok()) {
      static std::string kept;
      kept = done.error();
      st.SkipWithError(kept.c_str());
      break;
    }
  }
}

void BM_RawCurlRangedDownload(benchmark::State& st) {
  for (auto _ : st) {
    if (!raw_download()) {
      st.SkipWithError("raw download failed");
      break;
    }
  }
}

BENCHMARK(BM_VoiceModelDownload)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(tarnu::bench::times(1))
    ->Repetitions(tarnu::bench::times(5));
BENCHMARK(BM_RawCurlRangedDownload)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(tarnu::bench::times(1))
    ->Repetitions(tarnu::bench::times(5));

}  // namespace
}  // namespace tarnu::bench

int main(int argc, char** argv) {
  using namespace tarnu::bench;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  return run_with_ratios(argc, argv,
                         [] {
                           setup();
                           (void)our_download();  // the first TLS set-up, outside the measure
                           std::printf("model of %llu bytes in three responses of a third each\n",
                                       static_cast<unsigned long long>(kModelSize));
                         },
                         {{"verified download / raw libcurl, SHA-256 and fsync", "BM_VoiceModelDownload",
                           "BM_RawCurlRangedDownload", "at most 1.30"}});
}
