// The local runtime's archive, 256 MiB of ZIP served by a loopback TLS
// server: the download with its digest check and fsync (download_runtime_archive)
// against raw libcurl writing the same file with libcrypto's SHA-256, and
// the unpacking (extract_zip) against plain libzip reads written with
// open and write(2); each at most 1.30. Before the table, the peak RSS
// growth of each step (VmHWM after "5" into /proc/self/clear_refs), which
// must stay under 16 MiB: the archive is streamed, never held.

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "ai/local_model_install.hpp"
#include "bench_support.hpp"
#include "platform/zip_extract.hpp"
#include "raw_download.hpp"
#include "support/system_tools.hpp"

namespace tarnu::bench {
namespace {

namespace fs = std::filesystem;

// Packs noise into one ZIP, serves it over TLS from the same process, and times the project's
// download and unpacking against hand-written equivalents. The archive, its digest, the address
// and the work directory live in one Setup, built at the first call of setup() and shared by all
// steps. The unpackers read the original archive, not a downloaded copy, so no benchmark depends
// on another having run. main initialises libcurl before anything else and takes the memory
// figures with the same two functions the benchmarks time.
constexpr size_t kEntries = 64;
const size_t kEntrySize = tarnu::bench::scaled(4 << 20);  // 64 entries of 4 MiB: 256 MiB

// Entries are only queued until zip_close, which reads the sources and writes the file; its result
// therefore decides success.
bool write_archive(const std::string& path) {
  int error = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (z == nullptr) return false;
  // libzip keeps pointers into these strings until zip_close, so they must outlive the loop; the
  // reserve keeps the vector from relocating them.
  std::vector<std::string> contents;
  contents.reserve(kEntries);
  for (size_t i = 0; i < kEntries; ++i) {
    // Incompressible and stored: the archive is as large as its content.
    contents.push_back(noise(kEntrySize, i));
    // The final 0 tells libzip not to free the buffer, which the vector owns.
    zip_source_t* source = zip_source_buffer(z, contents.back().data(), contents.back().size(), 0);
    zip_int64_t index = zip_file_add(z, ("lib/part-" + std::to_string(i)).c_str(), source, 0);
    zip_set_file_compression(z, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
  }
  return zip_close(z) == 0;
}

// The order in the constructor matters: the archive must exist before its size and digest are
// taken, and the handler sends that size as the content length. A failed step aborts, since no
// figure would mean anything without it.
struct Setup {
  Setup() {
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/tarnu-runtime-bench-XXXXXX";
    dir = ::mkdtemp(pattern);
    archive = dir + "/runtime.zip";
    // Written by a child process, so that its 256 MiB of content never
    // sits in this process's heap, where the steps measured would reuse it.
    pid_t writer = ::fork();
    // _exit leaves the child without running the parent's static destructors or flushing its
    // inherited output buffers a second time.
    if (writer == 0) _exit(write_archive(archive) ? 0 : 1);
    int status = 1;
    // A nonzero status covers both a failed write and a child ended by a signal.
    if (writer < 0 || ::waitpid(writer, &status, 0) != writer || status != 0) std::abort();
    size = fs::file_size(archive);
    digest = test_support::sha256sum_of_file(archive);
    // A SHA-256 digest is 32 bytes, so 64 hex digits; another length means the digest was not
    // obtained.
    if (digest.size() != 64) std::abort();

    ca_file = tarnu::testing::test_certificates().ca_file;
    server = tls_server();
    // Each request opens its own descriptor, and the last callback closes it. If the open fails,
    // pread fails on the bad descriptor and the provider ends the transfer.
    server->server.Get("/runtime.zip", [this](const httplib::Request&, httplib::Response& response) {
      int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
      response.set_content_provider(
          size, "application/zip",
          [fd](size_t offset, size_t length, httplib::DataSink& sink) {
            // One 1 MiB buffer per server thread, reused between calls, keeps the server's own
            // memory small while this process's growth is measured.
            static thread_local std::string buffer(1 << 20, '\0');
            // Reads at the offset asked for, with no shared file position. A short read is fine,
            // because the provider is called again for the rest.
            ssize_t n = ::pread(fd, buffer.data(), std::min(length, buffer.size()), static_cast<off_t>(offset));
            if (n <= 0) return false;
            sink.write(buffer.data(), static_cast<size_t>(n));
            return true;
          },
          [fd](bool) { ::close(fd); });
    });
    if (!server->start()) std::abort();
    url = server->origin("https") + "/runtime.zip";
  }
  ~Setup() { fs::remove_all(dir); }

  std::string dir, archive, digest, ca_file, url;
  uint64_t size = 0;
  // Declared last, so it is destroyed first, while the strings its handler uses still exist.
  std::unique_ptr<TlsServer> server;
};

// The handler holds the object's address, so it stays in this static and is handed out by
// reference.
Setup& setup() {
  static Setup s;
  return s;
}

ai::RuntimeSettings download_settings() {
  ai::RuntimeSettings settings;
  settings.archive_url = setup().url;
  settings.archive_sha256 = setup().digest;
  settings.download_ca_file = setup().ca_file;
  return settings;
}

Result<void> our_download() {
  return ai::download_runtime_archive(setup().dir + "/ours.part", nullptr, download_settings());
}

// finish() stands on the left of && so that it runs even after a failed get; the other way round
// it would be skipped.
bool raw_download() {
  RawDownload raw(setup().dir + "/raw.part");
  const bool ok = raw.get(setup().url, setup().ca_file);
  return raw.finish() && ok;
}

// The caller supplies the wording of extraction errors. The benchmark looks only at ok(), so
// single words are enough.
const platform::ZipTexts kTexts{"unreadable", "invalid", "corrupt", "unsafe", "symlink", "too large", "write"};

// Starts from an empty directory, so each unpack creates new files instead of overwriting those of
// the previous pass.
std::string fresh_target(const std::string& name) {
  std::string target = setup().dir + "/" + name;
  fs::remove_all(target);
  fs::create_directories(target);
  return target;
}

Result<void> our_unpack(const std::string& target) {
  return platform::extract_zip(setup().archive, target, 10737418240ULL, kTexts);
}

// Copies the entries one after another through a single 1 MiB buffer, so it too never holds the
// whole archive.
bool raw_unpack(const std::string& target) {
  int error = 0;
  zip_t* z = zip_open(setup().archive.c_str(), ZIP_RDONLY, &error);
  if (z == nullptr) return false;
  std::string buffer(1 << 20, '\0');
  // One directory is enough, since write_archive puts each entry directly under lib/.
  fs::create_directories(target + "/lib");
  bool ok = true;
  for (zip_int64_t i = 0; ok && i < zip_get_num_entries(z, 0); ++i) {
    const char* name = zip_get_name(z, static_cast<zip_uint64_t>(i), 0);
    zip_file_t* file = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
    int fd = ::open((target + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    for (zip_int64_t n; ok && (n = zip_fread(file, buffer.data(), buffer.size())) > 0;) {
      // A short write counts as a failure: writing 4096 of 8192 bytes clears ok and ends both
      // loops.
      ok = ::write(fd, buffer.data(), static_cast<size_t>(n)) == n;
    }
    ::close(fd);
    zip_fclose(file);
  }
  zip_discard(z);
  return ok;
}

void BM_DownloadRuntimeArchive(benchmark::State& st) {
  for (auto _ : st) {
    Result<void> done = our_download();
    if (!done.ok()) {
      // Static, so the text outlives the Result, which is destroyed on leaving the loop body.
      static std::string kept;
      kept = done.error();
      st.SkipWithError(kept.c_str());
      // SkipWithError does not leave the loop itself, hence the break.
      break;
    }
  }
}

void BM_RawCurlDownload(benchmark::State& st) {
  for (auto _ : st) {
    if (!raw_download()) {
      st.SkipWithError("raw download failed");
      break;
    }
  }
}

void BM_ExtractZip(benchmark::State& st) {
  for (auto _ : st) {
    // Deleting the previous tree and making the directory are filesystem work of their own, kept
    // out of the measured time.
    st.PauseTiming();
    std::string target = fresh_target("ours");
    st.ResumeTiming();
    if (!our_unpack(target).ok()) {
      st.SkipWithError("extract_zip failed");
      break;
    }
  }
}

void BM_RawLibzipUnpack(benchmark::State& st) {
  for (auto _ : st) {
    st.PauseTiming();
    std::string target = fresh_target("raw");
    st.ResumeTiming();
    if (!raw_unpack(target)) {
      st.SkipWithError("raw unpack failed");
      break;
    }
  }
}

// Wall time is the basis, as a transfer also waits on the network and the disk. The iteration
// count is fixed so that the library does not choose one itself, and the repetitions show the
// spread.
BENCHMARK(BM_DownloadRuntimeArchive)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(tarnu::bench::times(1))
    ->Repetitions(tarnu::bench::times(3));
BENCHMARK(BM_RawCurlDownload)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(tarnu::bench::times(1))
    ->Repetitions(tarnu::bench::times(3));
BENCHMARK(BM_ExtractZip)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(tarnu::bench::times(1))
    ->Repetitions(tarnu::bench::times(3));
BENCHMARK(BM_RawLibzipUnpack)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(tarnu::bench::times(1))
    ->Repetitions(tarnu::bench::times(3));

// The growth of the peak resident set over `step`, in MiB.
template <class F>
double peak_growth_mib(F step) {
  // Finds the line that begins with the key and reads the number after it; stod skips the blanks
  // and stops at the unit, so "VmRSS:  10240 kB" gives 10240. A missing key gives 0.
  auto status_kib = [](const char* key) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind(key, 0) == 0) return std::stod(line.substr(std::strlen(key)));
    }
    return 0.0;
  };
  // The temporary stream closes at the end of the statement, so the reset has reached the kernel
  // before the next line reads the status.
  std::ofstream("/proc/self/clear_refs") << "5";
  const double before = status_kib("VmRSS:");
  step();
  // The reset lowers the peak to the current size, which is why VmRSS is the baseline: 51200 KiB
  // before and a peak of 61440 KiB give 10.0 MiB.
  return (status_kib("VmHWM:") - before) / 1024.0;
}

}  // namespace
}  // namespace tarnu::bench

int main(int argc, char** argv) {
  using namespace tarnu::bench;
  // Must come before setup() starts the server, since global initialisation is not guaranteed to
  // be thread-safe in every libcurl build.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  return run_with_ratios(
      argc, argv,
      [] {
        // Builds the archive and starts the server here, so that neither counts as growth of the
        // first measured step.
        setup();
        (void)our_download();  // the first TLS set-up, outside the measure
        const double download = peak_growth_mib([] { (void)our_download(); });
        // Prepared outside the lambda, so clearing the old files does not count towards the
        // unpacking.
        const std::string target = fresh_target("ours");
        const double unpack = peak_growth_mib([&] { (void)our_unpack(target); });
        std::printf(
            "archive of %llu bytes; peak RSS growth: download %.1f MiB, unpacking %.1f MiB (target: under 16 MiB)\n",
            static_cast<unsigned long long>(setup().size), download, unpack);
      },
      {{"download and digest / raw libcurl, SHA-256 and fsync", "BM_DownloadRuntimeArchive", "BM_RawCurlDownload",
        "at most 1.30"},
       {"extract_zip / raw libzip reads and write(2)", "BM_ExtractZip", "BM_RawLibzipUnpack", "at most 1.30"}});
}
