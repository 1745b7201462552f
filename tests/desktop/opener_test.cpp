// The system opener starts the default handler of an address (the browser)
// without the sync server's address and token in its environment, as every
// other child. The handler here is a script registered for a scheme of its
// own in a private XDG tree; the opening runs in a fresh copy of this
// program, so that GIO reads that tree and nothing cached before.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "desktop/child_process.hpp"
#include "desktop/gtk_ports.hpp"

namespace tarnu::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kChildFlag = "TARNU_TEST_OPENER_CHILD";

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// Runs in the copy: opens the address and says whether the system took it.
TEST(OpenerChild, OpensTheAddress) {
  if (std::getenv(kChildFlag) == nullptr) GTEST_SKIP() << "run by SystemOpener only";
  GioOpener opener;
  EXPECT_TRUE(opener.open("tarnu-opener-test://page"));
}

TEST(SystemOpener, TheHandlerGetsNoSyncSecrets) {
  char pattern[] = "/tmp/tarnu-opener-XXXXXX";
  const fs::path dir = ::mkdtemp(pattern);
  const fs::path seen = dir / "seen-env";
  const fs::path handler = dir / "handler.sh";
  // The environment is written aside and renamed: its name appears whole.
  write_file(handler, "#!/bin/sh\nenv > '" + seen.string() + ".part'\nprintf 'ARG=%s\\n' \"$1\" >> '" +
                          seen.string() + ".part'\nmv '" + seen.string() + ".part' '" + seen.string() + "'\n");
  fs::permissions(handler, fs::perms::owner_all);
  write_file(dir / "data/applications/tarnu-opener-test.desktop",
             "[Desktop Entry]\nType=Application\nName=Opener test\nExec=" + handler.string() +
                 " %u\nMimeType=x-scheme-handler/tarnu-opener-test;\nNoDisplay=true\n");
  write_file(dir / "config/mimeapps.list",
             "[Default Applications]\nx-scheme-handler/tarnu-opener-test=tarnu-opener-test.desktop\n");

  test_support::ChildRun run = test_support::run_program(
      {"/proc/self/exe", "--gtest_filter=OpenerChild.OpensTheAddress"},
      {std::string(kChildFlag) + "=1", "XDG_DATA_HOME=" + (dir / "data").string(),
       "XDG_CONFIG_HOME=" + (dir / "config").string(), "XDG_DATA_DIRS=" + (dir / "none").string(),
       "XDG_CONFIG_DIRS=" + (dir / "none").string(), "HOME=" + dir.string(),
       "VARNELLO_ACCESS_TOKEN=opener-test-token", "VARNELLO_SELF_SYNC_URL=http://127.0.0.1:9/opener-test",
       "TARNU_OPENER_KEPT=kept"});
  ASSERT_EQ(run.exit_code, 0) << run.err;

  // The handler runs on its own: wait for what it writes.
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (!fs::exists(seen) && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(fs::exists(seen)) << "the handler never ran";
  std::ifstream in(seen);
  std::stringstream text;
  text << in.rdbuf();
  const std::string env = "\n" + text.str();
  EXPECT_NE(env.find("\nARG=tarnu-opener-test://page\n"), std::string::npos) << env;
  EXPECT_NE(env.find("\nTARNU_OPENER_KEPT=kept\n"), std::string::npos) << "the rest is inherited";
  EXPECT_EQ(env.find("VARNELLO_ACCESS_TOKEN"), std::string::npos);
  EXPECT_EQ(env.find("opener-test-token"), std::string::npos);
  EXPECT_EQ(env.find("VARNELLO_SELF_SYNC_URL"), std::string::npos);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tarnu::desktop
