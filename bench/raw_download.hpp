// Shared by the download benchmarks: incompressible bytes to serve (the
// tests' noise), a loopback TLS server with the tests' certificates, and the
// raw reference: plain libcurl GETs written with write(2) into a file while
// libcrypto's SHA-256 takes the same bytes, then one fsync.
#pragma once

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "support/noise.hpp"
#include "support/test_server.hpp"
#include "support/tls_fixture.hpp"

namespace tarnu::bench {

using test_support::noise;

using TlsServer = tarnu::testing::RunningServer<httplib::SSLServer>;

// A server with the tests' certificates, to be given its routes and then
// started; the program stops when the certificates cannot be made.
inline std::unique_ptr<TlsServer> tls_server() {
  const auto& certs = tarnu::testing::test_certificates();
  if (!certs.made) std::abort();
  return std::make_unique<TlsServer>(certs.cert_file.c_str(), certs.key_file.c_str());
}

// One file written by plain libcurl GETs, its SHA-256 taken on the way.
class RawDownload {
 public:
  explicit RawDownload(const std::string& path)
      : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)), digest_(EVP_MD_CTX_new()) {
    EVP_DigestInit_ex(digest_, EVP_sha256(), nullptr);
  }
  RawDownload(const RawDownload&) = delete;
  RawDownload& operator=(const RawDownload&) = delete;
  ~RawDownload() {
    if (fd_ >= 0) ::close(fd_);
    EVP_MD_CTX_free(digest_);
  }

  // One GET of `url`, trusting `ca_file`; from byte `received()` on once
  // some arrived.
  bool get(const std::string& url, const std::string& ca_file) {
    if (fd_ < 0) return false;
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_CAINFO, ca_file.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &RawDownload::write_piece);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    const std::string range = std::to_string(received_) + "-";
    if (received_ > 0) curl_easy_setopt(easy, CURLOPT_RANGE, range.c_str());
    const bool ok = curl_easy_perform(easy) == CURLE_OK;
    curl_easy_cleanup(easy);
    return ok;
  }
  uint64_t received() const { return received_; }

  // Ends the digest and flushes the file to the disk; true when both did.
  bool finish() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(digest_, out, &length);
    const bool saved = fd_ >= 0 && ::fsync(fd_) == 0;
    return saved && length == 32;
  }

 private:
  static size_t write_piece(char* data, size_t size, size_t count, void* self) {
    auto* raw = static_cast<RawDownload*>(self);
    size_t left = size * count;
    for (const char* p = data; left > 0;) {
      ssize_t n = ::write(raw->fd_, p, left);
      if (n <= 0) return 0;
      p += n;
      left -= static_cast<size_t>(n);
    }
    EVP_DigestUpdate(raw->digest_, data, size * count);
    raw->received_ += size * count;
    return size * count;
  }

  int fd_;
  EVP_MD_CTX* digest_;
  uint64_t received_ = 0;
};

}  // namespace tarnu::bench
