// setup_app without a window: the data directory and database path, the
// quick-capture settings, the access token handed to the local web server,
// a server that does not start, and what a crashed transcription left.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "desktop/app_run.hpp"
#include "support/fake_registrar.hpp"

namespace tarnu::desktop {
namespace {

namespace fs = std::filesystem;
using commands::testing::FakeRegistrar;

// Sets one environment variable for the test's length, then puts back
// what was there (unset when nothing was).
struct ScopedEnv {
  std::string name, saved;
  bool had = false;
  ScopedEnv(std::string variable, const std::string& value) : name(std::move(variable)) {
    const char* old = std::getenv(name.c_str());
    had = old != nullptr;
    saved = had ? old : "";
    setenv(name.c_str(), value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (had) setenv(name.c_str(), saved.c_str(), 1);
    else unsetenv(name.c_str());
  }
};

struct DataHome {
  fs::path root = [] {
    char tmpl[] = "/tmp/tarnu-setup-XXXXXX";
    return fs::path(mkdtemp(tmpl));
  }();
  ScopedEnv data_home{"XDG_DATA_HOME", (root / "fresh" / "data").string()};
  ~DataHome() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  fs::path app_dir() const { return root / "fresh" / "data" / "org.pexoni.tarnu"; }
};

std::string read_all(std::FILE* f) {
  std::rewind(f);
  std::string out;
  for (int c; (c = std::fgetc(f)) != EOF;) out += static_cast<char>(c);
  return out;
}

// A start whose web server does not come up: the web state it leaves, and
// what it reported.
struct StartWithoutWeb {
  commands::AppState state;
  decltype(commands::new_web_state()) web = commands::new_web_state();
  FakeRegistrar keys;
  std::string report;

  void run() {
    WebServerStarter refuse = [](VaultSlot, std::string_view, std::string_view,
                                 std::string_view) -> Result<commands::WebAccess> { return fail("网页端口被占用"); };
    std::FILE* err = std::tmpfile();
    ASSERT_TRUE(setup_app(state, *web, keys, refuse, {}, err).ok());
    report = read_all(err);
    std::fclose(err);
  }
};

// What start-up does to the files it finds, its report dropped.
void start_without_web() { StartWithoutWeb().run(); }

TEST(AccessToken, SixtyFourLowerCaseHexDigitsFreshEachTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    const std::string token = new_access_token();
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    seen.insert(token);
  }
  EXPECT_EQ(seen.size(), 20u);
}

TEST(SetupApp, StartsTheWebServerWithAFreshTokenAndKeepsItsAccess) {
  DataHome home;
  commands::AppState state;
  auto web = commands::new_web_state();
  FakeRegistrar keys;
  std::string bind, token, origin;
  WebServerStarter start = [&](VaultSlot vault, std::string_view b, std::string_view t,
                               std::string_view o) -> Result<commands::WebAccess> {
    EXPECT_EQ(vault, state.vault);
    bind = b;
    token = t;
    origin = o;
    return commands::WebAccess{std::string(t), 5011};
  };
  std::FILE* err = std::tmpfile();
  Result<std::string> dir = setup_app(state, *web, keys, start, {}, err);
  ASSERT_TRUE(dir.ok()) << dir.error();
  EXPECT_EQ(*dir, home.app_dir().string());
  EXPECT_EQ(bind, "127.0.0.1:5011");
  EXPECT_EQ(origin, "http://localhost:5011");
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(read_all(err), "");
  std::fclose(err);
  Result<bool> kept = web->with([&](std::optional<commands::WebAccess>& access) -> Result<bool> {
    EXPECT_TRUE(access.has_value());
    if (access) {
      EXPECT_EQ(access->token, token);
    }
    return true;
  });
  ASSERT_TRUE(kept.ok());
  // The directory exists with mode 0700 and the database path points into
  // it, but no database file is made.
  struct stat st {};
  ASSERT_EQ(stat(home.app_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  Result<bool> path = state.vault->with([&](store::VaultSession& session) -> Result<bool> {
    EXPECT_EQ(session.db_path(), (home.app_dir() / "tarnu.sqlite").string());
    return true;
  });
  ASSERT_TRUE(path.ok());
  EXPECT_FALSE(fs::exists(home.app_dir() / "tarnu.sqlite"));
  EXPECT_EQ(keys.registered.size(), 3u);
}

// A recording in clear that a crashed transcription left in its work
// directory is gone once the application has started; the model stays.
TEST(SetupApp, RemovesTheWorkDirectoriesOfCrashedTranscriptions) {
  DataHome home;
  fs::create_directories(home.app_dir() / "voice-abc123");
  fs::create_directories(home.app_dir() / "voice-models");
  for (const char* file : {"voice-abc123/input.wav", "voice-models/model.bin"}) {
    std::FILE* f = std::fopen((home.app_dir() / file).c_str(), "w");
    ASSERT_NE(f, nullptr) << file;
    std::fputs("bytes", f);
    std::fclose(f);
  }
  ASSERT_NO_FATAL_FAILURE(start_without_web());
  EXPECT_FALSE(fs::exists(home.app_dir() / "voice-abc123"));
  EXPECT_TRUE(fs::exists(home.app_dir() / "voice-models" / "model.bin"));
}

TEST(SetupApp, AServerThatDoesNotStartIsReportedAndSetUpGoesOn) {
  DataHome home;
  StartWithoutWeb start;
  ASSERT_NO_FATAL_FAILURE(start.run());
  EXPECT_EQ(start.report, "Local web: 网页端口被占用\n");
  Result<bool> empty = start.web->with([](std::optional<commands::WebAccess>& access) -> Result<bool> {
    EXPECT_FALSE(access.has_value());
    return true;
  });
  ASSERT_TRUE(empty.ok());
}

// A run that was killed leaves its forwarding file, with a token in it;
// the next start removes every such file of the runtime directory and
// nothing else there.
TEST(SetupApp, RemovesTheForwardingFilesFormerRunsLeft) {
  DataHome home;
  const fs::path runtime = home.root / "runtime";
  fs::create_directories(runtime);
  ScopedEnv runtime_dir("XDG_RUNTIME_DIR", runtime.string());
  const fs::path target = home.root / "target.html";
  std::fclose(std::fopen(target.c_str(), "w"));
  const std::vector<std::string> stale = {"varnello-open-abcdefghij01.html", "varnello-open-zzzzzzzzzzzz.html"};
  const std::vector<std::string> kept = {"varnello-open-short.html", "varnello-open-ABCDEFGHIJ01.html",
                                         "varnello-open-abcdefghij01.htm", "other.html"};
  for (const std::string& name : stale) std::fclose(std::fopen((runtime / name).c_str(), "w"));
  for (const std::string& name : kept) std::fclose(std::fopen((runtime / name).c_str(), "w"));
  fs::create_symlink(target, runtime / "varnello-open-link00000000.html");

  ASSERT_NO_FATAL_FAILURE(start_without_web());
  for (const std::string& name : stale) EXPECT_FALSE(fs::exists(runtime / name)) << name;
  for (const std::string& name : kept) EXPECT_TRUE(fs::exists(runtime / name)) << name;
  // The link goes, the file it named stays.
  EXPECT_FALSE(fs::exists(fs::symlink_status(runtime / "varnello-open-link00000000.html")));
  EXPECT_TRUE(fs::exists(target));
}

TEST(SetupApp, FailuresEndSetUpWithTheirTexts) {
  DataHome home;
  commands::AppState state;
  auto web = commands::new_web_state();
  WebServerStarter never = [](VaultSlot, std::string_view, std::string_view,
                              std::string_view) -> Result<commands::WebAccess> {
    ADD_FAILURE() << "the server starts only after the earlier steps";
    return fail("");
  };
  // The quick-capture settings cannot be applied.
  FakeRegistrar broken;
  broken.fail_unregister = true;
  EXPECT_EQ(setup_app(state, *web, broken, never, {}, stderr).error(), "无法更新全局快捷键，请重启 Tarnu 后重试");

  // The data directory cannot be made: the system's text.
  std::FILE* blocker = std::fopen((home.root / "blocker").c_str(), "w");
  ASSERT_NE(blocker, nullptr);
  std::fclose(blocker);
  setenv("XDG_DATA_HOME", (home.root / "blocker").c_str(), 1);
  FakeRegistrar keys;
  EXPECT_EQ(setup_app(state, *web, keys, never, {}, stderr).error(), "Not a directory");
  EXPECT_EQ(keys.unregister_calls, 0);
}

}  // namespace
}  // namespace tarnu::desktop
