// The browser bridge of the real program under Xvfb: once the window is
// open the bridge serves the user's socket and the real native host's
// prepare is answered through it; with the socket's path unusable the
// window still opens and works.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "desktop/window/probe_process.hpp"

namespace tarnu::window_test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct BridgeHome {
  fs::path root;
  BridgeHome() {
    char tmpl[] = "/tmp/tarnu-bridge-window-XXXXXX";
    root = mkdtemp(tmpl);
    for (const char* sub : {"data", "config", "cache", "runtime"}) fs::create_directories(root / sub);
    fs::permissions(root / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  }
  ~BridgeHome() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  fs::path socket() const { return root / "runtime" / ("oskel-tarnu-" + std::to_string(::geteuid()) + ".sock"); }
  std::vector<std::string> env() const {
    return {"HOME=" + root.string(), "XDG_DATA_HOME=" + (root / "data").string(),
            "XDG_CONFIG_HOME=" + (root / "config").string(), "XDG_CACHE_HOME=" + (root / "cache").string(),
            "XDG_RUNTIME_DIR=" + (root / "runtime").string()};
  }
};

// One message through the real native host (the test build's extension);
// its reply's body, or "<none>".
std::string through_host(const fs::path& runtime_dir, const std::string& body) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return "<pipes>";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);
    ::execl(TARNU_NATIVE_HOST, TARNU_NATIVE_HOST, TARNU_TEST_EXTENSION_ORIGIN, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  const auto size = static_cast<uint32_t>(body.size());
  std::string message(4, '\0');
  std::memcpy(message.data(), &size, 4);
  message += body;
  (void)!::write(in[1], message.data(), message.size());
  ::close(in[1]);
  std::string reply;
  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) reply.append(buffer, static_cast<size_t>(n));
  ::close(out[0]);
  ::waitpid(pid, nullptr, 0);
  return reply.size() > 4 ? reply.substr(4) : "<none>";
}

const std::string kPrepare = R"({"action":"prepare_capture","title":"T","url":"https://a.example/"})";

TEST(BridgeStartUp, TheWindowServesTheBridgeAndTheHostsPrepareIsAnswered) {
  BridgeHome home;
  Process probe({TARNU_PROBE}, home.env());
  ASSERT_TRUE(probe.wait_for("PROBE window ", 60s)) << probe.err();
  EXPECT_TRUE(fs::is_socket(fs::symlink_status(home.socket())));
  // No vault yet: the bridge itself answers, not the host's fixed reply.
  EXPECT_EQ(through_host(home.root / "runtime", kPrepare), R"({"error":"Tarnu 未运行或仍处于锁定状态","ok":false})");
}

TEST(BridgeStartUp, AnUnusableSocketPathLeavesTheWindowWorking) {
  BridgeHome home;
  fs::create_directory(home.socket());  // not a socket: the bridge cannot bind there
  Process probe({TARNU_PROBE}, home.env());
  ASSERT_TRUE(probe.wait_for("PROBE window ", 60s)) << probe.err();
  ASSERT_TRUE(probe.wait_for("PROBE loaded ", 60s)) << probe.err();
  probe.write_line(R"(1 return await window.__VARNELLO_IPC__.invoke("vault_status", {});)");
  std::optional<std::string> status = probe.wait_for("PROBE 1 ", 60s);
  ASSERT_TRUE(status);
  EXPECT_NE(status->find("\"bridgeError\":null"), std::string::npos) << *status;
  EXPECT_TRUE(fs::is_directory(home.socket()));
  EXPECT_EQ(through_host(home.root / "runtime", kPrepare),
            R"({"error":"请打开并解锁 Tarnu；若连接失败，请检查浏览器连接状态","ok":false})");
}

}  // namespace
}  // namespace tarnu::window_test
