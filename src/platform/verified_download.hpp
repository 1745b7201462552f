// download_verified: one file fetched over https only (every redirect hop
// too, at most as many as the caller's options allow) into a path of the
// caller's choosing, kept there only when its SHA-256 is the one expected.
// A file of known size is capped at exactly that size and, when a body ends
// early, resumed from the next byte with Range requests (at most
// kMaxDownloadResponses accepted responses); one of unknown size is taken
// from one response under a cap. The file is created afresh (an earlier one
// is never trusted to hold the first bytes) and removed on every failure;
// on success it is flushed to the disk and closed. Blocks; any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/http_client.hpp"
#include "platform/result.hpp"

namespace tarnu::platform {

// How many responses one file of known size may take, resumptions included.
inline constexpr int kMaxDownloadResponses = 8;

// The caller's answer for each way a download fails.
struct DownloadTexts {
  std::string no_client;        // HTTP cannot be set up in this process
  std::string cannot_create;    // the file cannot be created
  std::string unreachable;      // no status: nothing answered, plain http, too many redirects
  std::string refused;          // a status other than 200, or 206 where a range was asked
  std::string bad_range;        // a 206 that does not start at the byte asked for
  std::string too_large;        // more bytes than the size or the cap, stated or sent
  std::string interrupted;      // the body broke off in error
  std::string incomplete;       // short of the size once the responses allowed are used
  std::string write_failed;     // writing the file
  std::string save_failed;      // flushing or closing it
  std::string digest_mismatch;  // the bytes are not the ones expected
};

struct VerifiedDownload {
  std::string url;
  std::string sha256;  // 64 lower-case hexadecimal characters
  // The cap on the bytes; with `exact_size` also the size the file must
  // come to, and the total its progress counts towards (otherwise the
  // response's Content-Length, 0 without one).
  uint64_t max_bytes = 0;
  bool exact_size = false;
  // Time-outs, redirects and authority; plain http is refused whatever
  // they say.
  HttpClientOptions connection;
  // The bytes written, digested and reported at once.
  size_t piece = 1048576;
  // The least time between two progress reports; 0: after every piece.
  std::chrono::milliseconds progress_interval{0};
};

// Bytes received so far, of `total` (0 when unknown).
using DownloadProgress = std::function<void(uint64_t received, uint64_t total)>;

Result<void> download_verified(const VerifiedDownload& download, const std::string& path,
                               const DownloadProgress& progress, const DownloadTexts& texts);

}  // namespace tarnu::platform
