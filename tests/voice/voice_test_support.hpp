// A data directory of its own for each voice test, removed afterwards, and
// the settings that point the voice at it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "support/voice_support.hpp"
#include "voice/voice_settings.hpp"

namespace tarnu::voice::testing {

class VoiceDirTest : public ::testing::Test {
 protected:
  VoiceDirTest() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarnu-voice-XXXXXX").string();
    root = mkdtemp(pattern.data());
    data_dir = root + "/data";
    std::filesystem::create_directories(data_dir);
    // No whisper-cli of the system: only what a test installs.
    settings.system_program = root + "/no-such-whisper-cli";
  }
  ~VoiceDirTest() override {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }

 public:
  std::string root;
  std::string data_dir;
  VoiceSettings settings;
};

}  // namespace tarnu::voice::testing
