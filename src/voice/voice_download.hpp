// download_verified_file: one file of the voice feature fetched over https
// (redirects too, at most 10), resumed with Range requests when a body
// ends early (at most 8 accepted responses), capped at its exact size and
// checked against its SHA-256 before it replaces the destination. The
// bytes go through a partial file beside the destination, which never
// outlives the call: a failed download leaves the destination as it was.
// Progress reaches the sink at most every 200 ms. Blocks; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "ai/progress_update.hpp"
#include "platform/result.hpp"

namespace tarnu::voice {

// How the downloads connect; tests trust their own authority and shorten
// nothing else.
struct DownloadNetwork {
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(15)};
  std::chrono::milliseconds request_timeout{std::chrono::seconds(1800)};
  long max_redirects = 10;
  std::string ca_file;  // empty: the system's authorities
  std::chrono::milliseconds progress_interval{200};
};

// One file to fetch: where from, its SHA-256 as 64 lower-case hexadecimal
// characters, its exact size and the stage text of its progress.
struct VerifiedFile {
  std::string url;
  std::string sha256;
  uint64_t size = 0;
  std::string stage;
};

// The destination with its extension replaced by "part".
std::string partial_path_of(const std::string& destination);

Result<void> download_verified_file(const VerifiedFile& file, const std::string& destination,
                                    const ai::ProgressSink& progress, const DownloadNetwork& network = {});

}  // namespace tarnu::voice
