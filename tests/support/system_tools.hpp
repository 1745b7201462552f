// What the tests take from the system around them: a file's SHA-256 as the
// sha256sum program computes it (so an expected digest never comes from the
// code under test), and a PATH of the test's own for as long as a scope.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tarnu::test_support {

// By its full path, so that a test's own PATH does not hide it; "" when it
// cannot be run.
inline std::string sha256sum_of_file(const std::string& path) {
  const std::string command = "/usr/bin/sha256sum '" + path + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  char digest[65] = {};
  if (pipe == nullptr || std::fread(digest, 1, 64, pipe) != 64) digest[0] = 0;
  if (pipe != nullptr) ::pclose(pipe);
  return digest;
}

// Sets PATH, and restores the one before when the scope ends.
struct PathOverride {
  explicit PathOverride(const std::string& path) : old(std::getenv("PATH") ? std::getenv("PATH") : "") {
    ::setenv("PATH", path.c_str(), 1);
  }
  ~PathOverride() { ::setenv("PATH", old.c_str(), 1); }
  std::string old;
};

}  // namespace tarnu::test_support
