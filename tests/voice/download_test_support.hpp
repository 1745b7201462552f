// The helpers the voice download and preparation tests share: the
// scripted loopback TLS file server, digests, data directories.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/file_server.hpp"
#include "support/noise.hpp"
#include "support/system_tools.hpp"
#include "support/test_server.hpp"
#include "support/tls_fixture.hpp"
#include "support/voice_support.hpp"

namespace tarnu::voice::testing {

namespace fs = std::filesystem;

using test_support::entries_starting;
using test_support::noise;
using test_support::read_text;
using test_support::write_text;

// The SHA-256 of `bytes` as the sha256sum program computes it.
inline std::string sha256sum_of(const std::string& bytes) {
  char pattern[] = "/tmp/tarnu-voice-digest-XXXXXX";
  int fd = ::mkstemp(pattern);
  if (fd < 0) return "";
  ::close(fd);
  write_text(pattern, bytes);
  const std::string digest = test_support::sha256sum_of_file(pattern);
  ::unlink(pattern);
  return digest;
}

using tarnu::testing::FakeFileServer;
using tarnu::testing::ranged;
using tarnu::testing::Reply;

// A data directory of its own, removed with the object.
class DataDir {
 public:
  DataDir() {
    std::string pattern = (fs::temp_directory_path() / "tarnu-voice-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~DataDir() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  std::string path;
};

}  // namespace tarnu::voice::testing
