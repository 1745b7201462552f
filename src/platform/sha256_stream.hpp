// Sha256Stream: a SHA-256 digest fed piece by piece (a download as it
// arrives), on libcrypto. A library that cannot hash at all ends the
// process: no answer would be right. One per thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace tarnu::platform {

class Sha256Stream {
 public:
  Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;
  ~Sha256Stream();

  void update(const void* data, size_t size);
  void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
  // 64 lower-case hexadecimal characters; the stream starts over.
  std::string final_hex();

 private:
  evp_md_ctx_st* context_;
};

}  // namespace tarnu::platform
