// A command host over a fresh data directory, with desktop doubles and
// vaults cheap to create, for the command tests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands/command_host.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "support/fake_protector.hpp"

namespace tarnu::commands::testing {

// Argon2id at its cheapest accepted cost: the tests make many vaults.
inline constexpr store::KdfParams kTestKdf{8192, 1, 1};

class FakeDialogs : public FileDialogs {
 public:
  std::optional<std::string> pick_file_to_open(const FileFilter& filter) override {
    std::lock_guard lock(mutex);
    open_filters.push_back(filter);
    if (on_open) on_open();
    return open_answer;
  }
  std::optional<std::string> pick_file_to_save(const FileFilter& filter, std::string_view suggested) override {
    std::lock_guard lock(mutex);
    save_filters.push_back(filter);
    suggested_names.emplace_back(suggested);
    if (on_save) on_save();
    return save_answer;
  }

  std::mutex mutex;
  std::optional<std::string> open_answer;
  std::optional<std::string> save_answer;
  std::function<void()> on_open, on_save;
  std::vector<FileFilter> open_filters, save_filters;
  std::vector<std::string> suggested_names;
};

class FakeClipboard : public Clipboard {
 public:
  std::optional<std::string> read_text() override {
    ++reads;
    return text;
  }
  std::optional<std::string> text;
  int reads = 0;
};

class FakeOpener : public UrlOpener {
 public:
  bool open(std::string_view url) override {
    std::lock_guard lock(mutex);
    opened.emplace_back(url);
    return works;
  }
  std::mutex mutex;
  std::vector<std::string> opened;
  bool works = true;
};

class FakeEvents : public EventEmitter {
 public:
  void emit(std::string_view event, std::string_view payload_json) override {
    events.emplace_back(std::string(event), std::string(payload_json));
  }
  std::vector<std::pair<std::string, std::string>> events;
};

// A temporary directory removed with the object.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarnu-commands-XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::string path;
};

// The host over a data directory of its own (XDG_DATA_HOME points there).
class CommandFixture : public ::testing::Test {
 protected:
  CommandFixture()
      : state(kTestKdf),
        web(new_web_state()),
        host(state, *web, Ports{&dialogs, &clipboard, &opener, &events}, settings_for(home.path)) {
    setenv("XDG_DATA_HOME", (home.path + "/data").c_str(), 1);
    data_dir = *prepare_data_directory(state);
    // Device unlock seals with a double: no test here needs a Secret Service.
    (void)state.vault->with([&](store::VaultSession& s) -> Result<bool> {
      s.set_device_protector(protector);
      return true;
    });
  }

  static CommandSettings settings_for(const std::string& dir) {
    CommandSettings s;
    s.cloud_site = "https://cloud.example";
    s.vc_runtime_download = "https://download.example/vc";
    s.runtime_dir = dir;
    return s;
  }

  // Calls with arguments given as JSON text.
  Answer call(std::string_view name, std::string_view args_json = "{}") {
    Result<json::Value> args = json::parse_value(args_json);
    EXPECT_TRUE(args.ok()) << args_json;
    return host.call(name, CommandArgs(std::move(*args)));
  }
  // The answer's JSON text, failing the test on an error.
  std::string ok(std::string_view name, std::string_view args_json = "{}") {
    Answer a = call(name, args_json);
    EXPECT_TRUE(a.ok()) << name << ": " << (a.ok() ? "" : a.error());
    return a.ok() ? *a : std::string();
  }
  std::string error(std::string_view name, std::string_view args_json = "{}") {
    Answer a = call(name, args_json);
    EXPECT_FALSE(a.ok()) << name << " answered " << (a.ok() ? *a : "");
    return a.ok() ? std::string() : a.error();
  }
  json::Value ok_value(std::string_view name, std::string_view args_json = "{}") {
    std::string text = ok(name, args_json);
    Result<json::Value> v = json::parse_value(text);
    return v.ok() ? std::move(*v) : json::Value();
  }

  void create_vault() { ASSERT_EQ(ok("initialize_vault", R"({"password":"correct horse battery"})"), "null"); }

  // Poisons a slot the way a failing body does.
  template <class T>
  static void poison(Slot<T>& slot) {
    try {
      (void)slot.with([](T&) -> Result<bool> { throw std::runtime_error("body failed"); });
    } catch (const SlotFault&) {
    }
  }

  TempDir home;
  FakeDialogs dialogs;
  FakeClipboard clipboard;
  FakeOpener opener;
  FakeEvents events;
  std::shared_ptr<test_support::FakeProtector> protector = std::make_shared<test_support::FakeProtector>();
  AppState state;
  std::unique_ptr<WebState> web;
  CommandHost host;
  std::string data_dir;
};

}  // namespace tarnu::commands::testing
