// Test helpers for voice: WAV files made in the test, the fake speech
// program installed as the runtime in a data directory with its mode file,
// a model file of the exact size (sparse), and what the fake recorded.
#pragma once

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tarnu::test_support {

inline void put_u32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void put_u16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// A canonical 16 kHz mono 16-bit WAV of `samples` samples, alternating
// +amplitude and -amplitude (so a speech-level signal for 3000).
inline std::vector<uint8_t> make_wav(size_t samples, int16_t amplitude = 3000) {
  std::vector<uint8_t> b(44 + samples * 2);
  std::memcpy(b.data(), "RIFF", 4);
  put_u32(b, 4, static_cast<uint32_t>(b.size() - 8));
  std::memcpy(b.data() + 8, "WAVEfmt ", 8);
  put_u32(b, 16, 16);
  put_u16(b, 20, 1);
  put_u16(b, 22, 1);
  put_u32(b, 24, 16000);
  put_u32(b, 28, 32000);
  put_u16(b, 32, 2);
  put_u16(b, 34, 16);
  std::memcpy(b.data() + 36, "data", 4);
  put_u32(b, 40, static_cast<uint32_t>(samples * 2));
  for (size_t i = 0; i < samples; ++i) {
    put_u16(b, 44 + 2 * i, static_cast<uint16_t>(i % 2 == 0 ? amplitude : -amplitude));
  }
  return b;
}

inline std::string base64_of(const std::vector<uint8_t>& bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

inline void write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A model file of `size` bytes that takes no space.
inline void make_sparse_file(const std::string& path, uint64_t size) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd >= 0) {
    (void)::ftruncate(fd, static_cast<off_t>(size));
    ::close(fd);
  }
}

// The fake as "runtime-whisper-b5130/whisper-cli" (a link to the built
// program) with the model in place; answers the runtime directory, where
// the mode file and the fake's records live.
inline std::string install_fake_speech(const std::string& data_dir, const std::string& mode,
                                       uint64_t model_bytes = 190085487) {
  const std::string runtime = data_dir + "/runtime-whisper-b5130";
  std::filesystem::create_directories(runtime);
  std::error_code ignored;
  std::filesystem::remove(runtime + "/whisper-cli", ignored);
  std::filesystem::create_symlink(TARNU_FAKE_SPEECH_PATH, runtime + "/whisper-cli");
  write_text(runtime + "/fake-speech-mode", mode);
  make_sparse_file(data_dir + "/voice-models/ggml-small-q5_1.bin", model_bytes);
  return runtime;
}

// A result fixture file with `json` as its contents.
inline std::string write_fixture(const std::string& dir, const std::string& name, const std::string& json) {
  const std::string path = dir + "/" + name;
  write_text(path, json);
  return path;
}

// Waits until `path` exists; false after `patience`.
inline bool wait_for_file(const std::string& path, std::chrono::milliseconds patience = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + patience;
  while (std::chrono::steady_clock::now() < until) {
    if (std::filesystem::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The names in `dir` that start with `prefix`.
inline std::vector<std::string> entries_starting(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0) names.push_back(name);
  }
  return names;
}

// The fake's record of its call: lines beginning with `key=`, in order.
inline std::vector<std::string> recorded(const std::string& runtime_dir, const std::string& key) {
  std::vector<std::string> values;
  std::istringstream in(read_text(runtime_dir + "/fake-speech-call.txt"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + "=", 0) == 0) values.push_back(line.substr(key.size() + 1));
  }
  return values;
}

}  // namespace tarnu::test_support
