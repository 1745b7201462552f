// What every window test needs: a fresh home for the program (data,
// config, cache and runtime directories under one temporary folder), the
// probe started in it with its page loaded, its script channel and the
// bridge reached through it, and a poll with a time limit.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "desktop/window/probe_process.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace tarnu::window_test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Home {
  fs::path root;
  Home() {
    char tmpl[] = "/tmp/tarnu-window-XXXXXX";
    root = mkdtemp(tmpl);
    for (const char* sub : {"data", "config", "cache", "runtime"}) fs::create_directories(root / sub);
    fs::permissions(root / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  }
  ~Home() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  fs::path app_dir() const { return root / "data" / "org.pexoni.tarnu"; }
  std::vector<std::string> env() const {
    return {"HOME=" + root.string(), "XDG_DATA_HOME=" + (root / "data").string(),
            "XDG_CONFIG_HOME=" + (root / "config").string(), "XDG_CACHE_HOME=" + (root / "cache").string(),
            "XDG_RUNTIME_DIR=" + (root / "runtime").string()};
  }
};

// The probe with its window open and its page loaded.
class Window {
 public:
  explicit Window(const Home& home, std::vector<std::string> extra_env = {}, std::vector<std::string> args = {}) {
    std::vector<std::string> env = home.env();
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    std::vector<std::string> argv{TARNU_PROBE};
    argv.insert(argv.end(), args.begin(), args.end());
    process = std::make_unique<Process>(argv, env);
    if (std::optional<std::string> line = process->wait_for("PROBE window ", 60s)) xid = line->substr(13);
    if (std::optional<std::string> line = process->wait_for("PROBE loaded ", 60s)) loaded = line->substr(13);
  }

  // Runs `body` as an async function in the page; its JSON result, or the
  // text "error: ..." when it threw.
  std::string eval(const std::string& body) {
    const std::string id = std::to_string(++next_id_);
    process->write_line(id + " " + body);
    std::optional<std::string> line = process->wait_for("PROBE " + id + " ", 60s);
    if (!line) return "error: no answer";
    std::string rest = line->substr(7 + id.size());
    if (rest.starts_with("ok ")) return rest.substr(3);
    return "error: " + rest.substr(std::min<size_t>(6, rest.size()));
  }

  // invoke() through the bridge, answered as {"ok":…} JSON text.
  std::string invoke(const std::string& command, const std::string& args_json = "{}") {
    return eval("try { return {ok: true, data: await window.__VARNELLO_IPC__.invoke(" + quote(command) + ", " +
                args_json + ")}; } catch (e) { return {ok: false, error: e}; }");
  }

  static std::string quote(std::string_view text) {
    std::string out;
    json::append_string(out, text);
    return out;
  }

  std::unique_ptr<Process> process;
  std::string xid;
  std::string loaded;

 private:
  int next_id_ = 0;
};

inline json::Value parse(const std::string& text) {
  Result<json::Value> v = json::parse_value(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : json::Value();
}


// Polls `check` until it holds or the time runs out.
template <class F>
bool eventually(F check, std::chrono::milliseconds limit = 10s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (check()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return check();
}


}  // namespace tarnu::window_test
