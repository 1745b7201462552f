// The real window under Xvfb: the probe program (varnello with a test-only
// look inside) driven through its script channel, xdotool and openbox.
// Each test starts its own program with fresh data, config and runtime
// directories.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "assets/embedded.hpp"
#include "desktop/app_config.hpp"
#include "desktop/asset_source.hpp"
#include "desktop/window/probe_process.hpp"
#include "desktop/window/window_fixture.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace tarnu::window_test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kTitle = "Tolvane Varnello";
constexpr const char* kOrigin = "tarnu://localhost";

// One window manager for the whole program, so that activation and
// resizing behave as on a desktop.
class WindowManager : public ::testing::Environment {
 public:
  void SetUp() override {
    openbox =
        std::make_unique<Process>(std::vector<std::string>{"openbox", "--sm-disable"}, std::vector<std::string>{});
    // Up once it answers for the desktops, which only a window manager does.
    // When it never does, the last query's and the manager's own words say
    // why.
    std::string last_query;
    const bool up = eventually(
        [&] {
          Process query({"xdotool", "get_desktop"}, {});
          while (query.read_line(20s)) {
          }
          const std::optional<int> code = query.wait_exit(20s);
          last_query = (code ? "exit " + std::to_string(*code) : std::string("no exit")) + ": " + query.err();
          return code == 0;
        },
        60s);
    const char* display = std::getenv("DISPLAY");
    ASSERT_TRUE(up) << "DISPLAY=" << (display ? display : "(none)") << "; xdotool get_desktop, " << last_query
                    << "; openbox " << (openbox->wait_exit(100ms) ? "has ended" : "still runs") << ": "
                    << openbox->err();
  }
  void TearDown() override { openbox.reset(); }
  std::unique_ptr<Process> openbox;
};

const auto* const kWindowManager = ::testing::AddGlobalTestEnvironment(new WindowManager);

std::string geometry(const std::string& xid) {
  std::string out = capture({"xdotool", "getwindowgeometry", xid});
  size_t at = out.find("Geometry: ");
  return at == std::string::npos ? out : out.substr(at + 10);
}

TEST(Window, OpensAt1440By900WithItsTitleAndKeepsItsMinimumSize) {
  Home home;
  Window w(home);
  ASSERT_FALSE(w.xid.empty()) << w.process->err();
  EXPECT_EQ(capture({"xdotool", "getwindowname", w.xid}), kTitle);
  EXPECT_TRUE(eventually([&] { return geometry(w.xid) == "1440x900"; })) << geometry(w.xid);
  capture({"xdotool", "windowsize", w.xid, "500", "400"});
  EXPECT_TRUE(eventually([&] { return geometry(w.xid) == "940x650"; })) << geometry(w.xid);
}

TEST(Window, ServesThePageFromTheAssetTableWithItsMergedPolicy) {
  Home home;
  Window w(home);
  ASSERT_TRUE(w.loaded.starts_with("tarnu://localhost/index.html")) << w.loaded << w.process->err();
  // The module script came from the scheme and ran: the page mounted.
  EXPECT_EQ(w.eval("return document.querySelector('script[type=module]').src.startsWith('tarnu://localhost/')"),
            "true");
  EXPECT_TRUE(
      eventually([&] { return w.eval("return document.getElementById('app').childElementCount > 0") == "true"; }));
  // Nothing the page loaded or ran was refused by its policy, and it logged no error.
  w.eval("return 1");
  EXPECT_EQ(w.process->seen.find("CONSOLE error"), std::string::npos) << w.process->seen;

  // The policy in force is the window's, merged with the page's script hashes;
  // an inline script without a listed hash is refused under it.
  desktop::EmbeddedAssets assets(assets::window_asset_table());
  std::vector<assets::PolicyHash> hashes = assets.hashes_for_page("index.html");
  const std::string policy = w.eval(
      "return await new Promise(r => { document.addEventListener('securitypolicyviolation', e => "
      "r(e.originalPolicy),"
      " {once: true}); const s = document.createElement('script'); s.textContent = 'window.inline = 1';"
      " document.head.appendChild(s); })");
  EXPECT_EQ(policy, Window::quote(desktop::merge_policy(desktop::window_content_security_policy(), hashes)));
  EXPECT_EQ(w.eval("return window.inline === undefined"), "true");
  // The lazy chunks load from the scheme as modules too.
  int modules = 0;
  for (const desktop::AssetEntry& entry : assets.list_entries()) {
    if (!entry.key.starts_with("/assets/") || !entry.key.ends_with(".js")) continue;
    ++modules;
    EXPECT_EQ(w.eval("const m = await import(" + Window::quote(std::string(kOrigin) + std::string(entry.key)) +
                     "); return typeof m"),
              "\"object\"")
        << entry.key;
  }
  EXPECT_GE(modules, 1);  // the main bundle, and every lazy chunk the page has
  EXPECT_TRUE(eventually([&] {
    w.eval("return 1");
    return w.process->seen.find("CONSOLE error Refused by the Content Security Policy (script-src") !=
           std::string::npos;
  })) << w.process->seen;
}

TEST(Window, BridgeIsFrozenAndAnswersCommands) {
  Home home;
  Window w(home);
  struct Case {
    std::string command, args, expected;
  };
  const Case cases[] = {
      {"no_such_command", "{}", R"({"ok":false,"error":"Command no_such_command not found"})"},
      {"plugin:fs|read_text_file", "{\"path\":\"/etc/passwd\"}",
       R"({"ok":false,"error":"Command plugin:fs|read_text_file not allowed by ACL"})"},
      {"set_idle_minutes", "{\"minutes\":\"x\"}", ""},
  };
  json::Value status = parse(w.invoke("vault_status"));
  ASSERT_TRUE(status.is_object());
  EXPECT_EQ(json::to_compact_text(*status.as_object().find("ok")), "true");
  const json::Object& data = status.as_object().find("data")->as_object();
  EXPECT_EQ(json::to_compact_text(*data.find("exists")), "false");
  EXPECT_EQ(json::to_compact_text(*data.find("unlocked")), "false");
  for (const Case& c : cases) {
    json::Value got = parse(w.invoke(c.command, c.args));
    if (c.expected.empty()) {
      ASSERT_TRUE(got.is_object());
      EXPECT_EQ(*got.as_object().find("ok"), json::Value(false)) << c.command;
      EXPECT_TRUE(got.as_object().find("error")->is_string());
    } else {
      EXPECT_EQ(json::to_compact_text(got), json::to_compact_text(parse(c.expected))) << c.command;
    }
  }
  // A later script can neither replace the bridge nor change its members.
  EXPECT_EQ(w.eval("'use strict'; try { window.__VARNELLO_IPC__ = {}; } catch (e) {} "
                   "try { window.__VARNELLO_IPC__.invoke = null; } catch (e) {} "
                   "return Object.isFrozen(window.__VARNELLO_IPC__) && typeof window.__VARNELLO_IPC__.invoke"),
            "\"function\"");
}

// invokeText hands the reply's text as the host wrote it, unread: the same
// bytes for the same answer, and a refusal resolves as text too.
TEST(Window, InvokeTextHandsTheReplyTextUnread) {
  Home home;
  Window w(home);
  const std::string read_twice =
      "const b = window.__VARNELLO_IPC__; const first = await b.invokeText('vault_status', {}); "
      "const second = await b.invokeText('vault_status'); return [typeof first, first, first === second];";
  json::Value got = parse(w.eval(read_twice));
  ASSERT_TRUE(got.is_array());
  const json::Array& parts = got.as_array();
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0], json::Value("string"));
  EXPECT_EQ(parts[2], json::Value(true));
  const std::string text = parts[1].is_string() ? parts[1].as_string() : "";
  EXPECT_TRUE(text.starts_with(R"({"ok":true,"data":{)")) << text;
  // The text holds what invoke resolves with.
  json::Value through_invoke = parse(w.invoke("vault_status"));
  ASSERT_TRUE(through_invoke.is_object());
  EXPECT_EQ(json::to_compact_text(*parse(text).as_object().find("data")),
            json::to_compact_text(*through_invoke.as_object().find("data")));

  EXPECT_EQ(w.eval("return await window.__VARNELLO_IPC__.invokeText('no_such_command', {});"),
            R"("{\"ok\":false,\"error\":\"Command no_such_command not found\"}")");
  EXPECT_EQ(w.eval("'use strict'; try { window.__VARNELLO_IPC__.invokeText = null; } catch (e) {} "
                   "return typeof window.__VARNELLO_IPC__.invokeText"),
            "\"function\"");
}

TEST(Window, EventsReachListenersUntilTheyUnlisten) {
  Home home;
  Window w(home);
  std::string listen = w.eval(
      "window.got = []; const b = window.__VARNELLO_IPC__;"
      "window.cb = b.registerCallback(m => window.got.push(m));"
      "window.eid = await b.invoke('plugin:event|listen', {event: 'tarnu-quick-capture', target: {kind: 'Any'}, "
      "handler: window.cb});"
      "return [window.cb > 0, typeof window.eid];");
  EXPECT_EQ(listen, "[true,\"number\"]");
  w.invoke("plugin:event|emit", "{event: 'tarnu-quick-capture', payload: 'text'}");
  EXPECT_TRUE(eventually([&] { return w.eval("return window.got.length") == "1"; }));
  EXPECT_EQ(
      w.eval("return window.got[0].event + ' ' + window.got[0].payload + ' ' + (window.got[0].id === window.eid)"),
      "\"tarnu-quick-capture text true\"");
  // A payload with quotes and a script end arrives as data.
  w.invoke("plugin:event|emit", "{event: 'tarnu-quick-capture', payload: '\"</script><b>\\u2028'}");
  EXPECT_TRUE(eventually([&] { return w.eval("return window.got.length") == "2"; }));
  EXPECT_EQ(w.eval("return window.got[1].payload === '\"</script><b>\\u2028'"), "true");
  EXPECT_EQ(parse(w.invoke("plugin:event|unlisten", "{event: 'tarnu-quick-capture', eventId: window.eid}")),
            parse(R"({"ok":true,"data":null})"));
  w.invoke("plugin:event|emit", "{event: 'tarnu-quick-capture', payload: 'voice'}");
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(w.eval("return window.got.length"), "2");
  // A reloaded page starts without the old page's subscriptions.
  w.eval(
      "await window.__VARNELLO_IPC__.invoke('plugin:event|listen', {event: 'tarnu-quick-capture', target: {kind: "
      "'Any'}, handler: window.cb}); return 1");
  w.eval("setTimeout(() => location.reload(), 0); return 1");
  ASSERT_TRUE(w.process->wait_for("PROBE loaded ", 30s));
  EXPECT_EQ(
      w.eval(
          "window.got = []; window.__VARNELLO_IPC__.registerCallback(m => window.got.push(m)); "
          "await window.__VARNELLO_IPC__.invoke('plugin:event|emit', {event: 'tarnu-quick-capture', payload: 'x'});"
          " await new Promise(r => setTimeout(r, 300)); return window.got.length"),
      "0");
  // An invalid event name is refused.
  json::Value bad = parse(w.invoke("plugin:event|listen", "{event: 'a b', target: {kind: 'Any'}, handler: 1}"));
  EXPECT_EQ(*bad.as_object().find("ok"), json::Value(false));
}

TEST(Window, AsynchronousCommandAnswersAfterTheHandlerReturned) {
  Home home;
  Window w(home);
  EXPECT_EQ(w.eval("window.done = false; window.pick = window.__VARNELLO_IPC__.invoke('read_import_file');"
                   "window.pick.then(v => { window.done = true; window.picked = v; }); return 'started'"),
            "\"started\"");
  // The open dialog takes the focus; the window keeps answering meanwhile.
  ASSERT_TRUE(eventually([&] { return capture({"xdotool", "getactivewindow", "getwindowname"}) != kTitle; }));
  EXPECT_EQ(parse(w.invoke("vault_status")).as_object().find("ok")->as_bool(), true);
  EXPECT_EQ(w.eval("return window.done"), "false");
  capture({"xdotool", "key", "Escape"});
  EXPECT_TRUE(eventually([&] { return w.eval("return window.done") == "true"; }));
  EXPECT_EQ(w.eval("return window.picked"), "null");
}

TEST(Window, IgnoresNavigationElsewhereAndNewWindows) {
  Home home;
  Window w(home);
  w.eval("setTimeout(() => { location.href = 'http://127.0.0.1:9/elsewhere'; }, 0); return 1");
  w.eval("window.open('http://127.0.0.1:9/popup'); return 1");
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(w.eval("return location.href"), "\"tarnu://localhost/index.html\"");
  EXPECT_EQ(
      capture({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(w.process->pid()), "--name", "."}),
      std::to_string(std::stoull(w.xid)));
}

TEST(Window, QuickCaptureShortcutBringsTheWindowForward) {
  Home home;
  Window w(home);
  w.eval(
      "window.got = []; const b = window.__VARNELLO_IPC__;"
      "await b.invoke('plugin:event|listen', {event: 'tarnu-quick-capture', target: {kind: 'Any'}, handler: "
      "b.registerCallback(m => window.got.push(m.payload))});"
      "return 1");
  json::Value status = parse(w.invoke("quick_capture_status"));
  EXPECT_EQ(status, parse(R"({"ok":true,"data":{"enabled":true,"shortcuts":[)"
                          R"({"action":"text","key":"Ctrl/⌘ Shift Space","registered":true},)"
                          R"({"action":"clipboard","key":"Ctrl/⌘ Alt V","registered":true},)"
                          R"({"action":"voice","key":"Ctrl/⌘ Alt R","registered":true}]}})"));
  capture({"xdotool", "windowminimize", "--sync", w.xid});
  ASSERT_TRUE(eventually([&] { return capture({"xdotool", "getactivewindow"}) != w.xid; }));
  capture({"xdotool", "key", "ctrl+shift+space"});
  EXPECT_TRUE(eventually([&] { return capture({"xdotool", "getactivewindow"}) == w.xid; }));
  EXPECT_TRUE(eventually([&] { return w.eval("return window.got.join(',')") == "\"text\""; }));
  capture({"xdotool", "key", "ctrl+alt+r"});
  EXPECT_TRUE(eventually([&] { return w.eval("return window.got.join(',')") == "\"text,voice\""; }));

  // Switched off: the file holds exactly "false" and no shortcut is live.
  json::Value off = parse(w.invoke("set_quick_capture_enabled", "{enabled: false}"));
  EXPECT_EQ(*off.as_object().find("data")->as_object().find("enabled"), json::Value(false));
  std::ifstream file(home.app_dir() / "quick-capture-settings.json");
  std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "false");
  capture({"xdotool", "key", "ctrl+shift+space"});
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(w.eval("return window.got.length"), "2");
}

TEST(Window, QuickCaptureSettingsFileDecidesTheSwitchAtStart) {
  struct Case {
    const char* content;
    bool enabled;
  };
  for (const Case c : {Case{" false\n", false}, Case{"{damaged", true}, Case{"False", true}}) {
    Home home;
    fs::create_directories(home.app_dir());
    std::ofstream(home.app_dir() / "quick-capture-settings.json") << c.content;
    Window w(home);
    json::Value status = parse(w.invoke("quick_capture_status"));
    const json::Object& data = status.as_object().find("data")->as_object();
    EXPECT_EQ(data.find("enabled")->as_bool(), c.enabled) << c.content;
    for (const json::Value& entry : data.find("shortcuts")->as_array()) {
      EXPECT_EQ(entry.as_object().find("registered")->as_bool(), c.enabled) << c.content;
    }
  }
}

TEST(Window, ScreenshotIsNotBlank) {
  Home home;
  Window w(home);
  ASSERT_TRUE(
      eventually([&] { return w.eval("return document.getElementById('app').childElementCount > 0") == "true"; }));
  const std::string shot = (home.root / "shot.png").string();
  std::string colours;
  // The page paints shortly after it mounts; a blank window never gets colours.
  EXPECT_TRUE(eventually(
      [&] {
        capture({"import", "-window", w.xid, shot});
        colours = capture({"identify", "-format", "%k", shot});
        return std::atoi(colours.c_str()) > 16;
      },
      20s))
      << colours;
}

// Chinese text is drawn with real glyphs, not the boxes a system without a
// CJK font shows: "一" in the page's own font family is one flat stroke,
// far wider than tall, where a missing glyph's box is about square.
TEST(Window, ChineseTextRendersWithRealGlyphs) {
  Home home;
  Window w(home);
  ASSERT_TRUE(
      eventually([&] { return w.eval("return document.getElementById('app').childElementCount > 0") == "true"; }));
  const std::string ink = w.eval(
      "const h = [...document.querySelectorAll('h1, h2, h3, button, label')]"
      "  .find(e => /[\\u4e00-\\u9fff]/.test(e.textContent));"
      "if (!h) return 'no Chinese text on the page';"
      "const c = document.createElement('canvas'); c.width = 96; c.height = 96;"
      "const g = c.getContext('2d'); g.font = '64px ' + getComputedStyle(h).fontFamily;"
      "g.fillStyle = '#000'; g.fillText('\\u4e00', 8, 72);"
      "const d = g.getImageData(0, 0, 96, 96).data;"
      "let top = 96, bottom = -1, left = 96, right = -1;"
      "for (let y = 0; y < 96; y++) for (let x = 0; x < 96; x++) if (d[(y * 96 + x) * 4 + 3] > 128) {"
      "  top = Math.min(top, y); bottom = Math.max(bottom, y); left = Math.min(left, x); right = Math.max(right, "
      "x); }"
      "return [right - left + 1, bottom - top + 1];");
  const json::Value size = parse(ink);
  ASSERT_TRUE(size.is_array()) << ink;
  const uint64_t width = size.as_array()[0].as_u64(), height = size.as_array()[1].as_u64();
  EXPECT_GT(width, 32u) << ink;
  EXPECT_LT(height * 4, width) << "a box, not a stroke: " << ink;
}

// The page's alert, confirm and prompt open a dialog of the application
// titled "Varnello", over the window; Return takes its default answer and
// Escape cancels.
TEST(Window, ScriptDialogsAreTheApplicationsOwn) {
  Home home;
  Window w(home);
  ASSERT_FALSE(w.xid.empty()) << w.process->err();
  auto answer_dialog = [&](const std::string& script, const char* key) {
    // The dialog opens a little later, so this call's own answer leaves the
    // page before the dialog holds its script.
    w.eval("window.answer = undefined; setTimeout(() => { window.answer = " + script + "; }, 300); return 1");
    std::string dialog;
    EXPECT_TRUE(eventually([&] {
      dialog = capture({"xdotool", "search", "--name", "^Varnello$"});
      return !dialog.empty();
    })) << "no dialog titled Varnello";
    dialog = dialog.substr(0, dialog.find('\n'));
    if (dialog.empty()) return std::string();
    EXPECT_NE(dialog, w.xid);
    capture({"xdotool", "windowactivate", "--sync", dialog});
    capture({"xdotool", "key", key});  // to the focused window: GTK ignores sent events
    EXPECT_TRUE(eventually([&] { return capture({"xdotool", "search", "--name", "^Varnello$"}).empty(); }));
    std::string got;
    EXPECT_TRUE(eventually([&] {
      got = w.eval("return window.answer === undefined ? 'pending' : window.answer");
      return got != "\"pending\"";
    }));
    return got;
  };
  EXPECT_EQ(answer_dialog("confirm('删除这条记录？')", "Return"), "true");
  EXPECT_EQ(answer_dialog("confirm('删除这条记录？')", "Escape"), "false");
  EXPECT_EQ(answer_dialog("prompt('名称', '默认')", "Return"), "\"默认\"");
  EXPECT_EQ(answer_dialog("prompt('名称', '默认')", "Escape"), "null");
  EXPECT_EQ(answer_dialog("String(alert('已保存'))", "Return"), "\"undefined\"");
}

TEST(StartUp, WithoutADisplayEndsWithExitCode101) {
  Home home;
  std::vector<std::string> env = home.env();
  env.push_back("DISPLAY");
  env.push_back("WAYLAND_DISPLAY");
  Process p({TARNU_PROBE}, env);
  EXPECT_EQ(p.wait_exit(60s), 101);
  EXPECT_NE(p.err().find("error while running Varnello"), std::string::npos) << p.err();
}

TEST(StartUp, DataDirectoryThatCannotBeMadeEndsStartUp) {
  Home home;
  std::ofstream(home.root / "file") << "x";
  std::vector<std::string> env = home.env();
  env[1] = "XDG_DATA_HOME=" + (home.root / "file").string();
  Process p({TARNU_PROBE}, env);
  EXPECT_EQ(p.wait_exit(60s), 101);
  EXPECT_NE(p.err().find("error while running Varnello: Not a directory"), std::string::npos) << p.err();
}

// Holds 127.0.0.1:5011 for the test's length.
struct PortHolder {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  bool held = false;
  PortHolder() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(5011);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    held = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd, 4) == 0;
  }
  ~PortHolder() { close(fd); }
};

TEST(StartUpPort5011, TakenPortLeavesTheWindowWorkingWithoutLocalWeb) {
  PortHolder port;
  ASSERT_TRUE(port.held);
  Home home;
  Window w(home);
  EXPECT_TRUE(eventually([&] { return w.process->err().find("Local web: 网页端口被占用") != std::string::npos; }))
      << w.process->err();
  // The data directory is there, 0700; the database waits for a vault command.
  struct stat st {};
  ASSERT_EQ(stat(home.app_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(fs::exists(home.app_dir() / "tarnu.sqlite"));
  EXPECT_EQ(parse(w.invoke("vault_status")).as_object().find("ok")->as_bool(), true);
  EXPECT_EQ(parse(w.invoke("web_open")), parse(R"({"ok":false,"error":"网页端口不可用，请检查 5011 是否已占用"})"));
}

// One HTTP/1.1 request to the local web server on loopback; the whole reply.
std::string http_post(const std::string& path, const std::string& token, const std::string& body) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(5011);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return "";
  }
  std::string request = "POST " + path +
                        " HTTP/1.1\r\nHost: localhost:5011\r\nOrigin: http://localhost:5011\r\n"
                        "Content-Type: application/json\r\nAuthorization: Bearer " +
                        token + "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\n\r\n" + body;
  (void)!write(fd, request.data(), request.size());
  std::string reply;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) reply.append(buffer, static_cast<size_t>(n));
  close(fd);
  return reply;
}

TEST(StartUpPort5011, HandOffFileLeadsABrowserToTheLocalPage) {
  Home home;
  Window w(home, {}, {"--print-web-handoff"});
  // The first line of output is the path of the private file.
  const std::string first = w.process->seen.substr(0, w.process->seen.find('\n'));
  ASSERT_TRUE(first.starts_with((home.root / "runtime").string() + "/")) << w.process->seen << w.process->err();
  struct stat st {};
  ASSERT_EQ(stat(first.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream file(first);
  std::string page((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const std::string marker = "http://localhost:5011/#access=";
  const size_t at = page.find(marker);
  ASSERT_NE(at, std::string::npos) << page;
  const std::string token = page.substr(at + marker.size(), 64);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The token itself is never printed.
  EXPECT_EQ(w.process->seen.find(token), std::string::npos);
  EXPECT_EQ(w.process->err().find(token), std::string::npos);

  // Chromium opening the file lands on the local web page.
  const std::string dom = capture({"chromium", "--headless", "--no-sandbox", "--disable-gpu",
                                   "--user-data-dir=" + (home.root / "chromium").string(),
                                   "--virtual-time-budget=8000", "--dump-dom", "file://" + first});
  EXPECT_NE(dom.find("data-varnello-host"), std::string::npos) << dom.substr(0, 400);
  // With that token the page's command channel creates a vault.
  const std::string created = http_post(
      "/api/invoke", token, R"({"command":"initialize_vault","args":{"password":"correct horse battery"}})");
  EXPECT_NE(created.find("\"ok\":true"), std::string::npos) << created;
  EXPECT_TRUE(fs::exists(home.app_dir() / "tarnu.sqlite"));
  EXPECT_NE(http_post("/api/invoke", "0000", R"({"command":"vault_status","args":{}})").find(" 401 "),
            std::string::npos);

  // A normal end (input closed, so the probe closes its window) removes the
  // file and the token in it.
  w.process->close_input();
  EXPECT_EQ(w.process->wait_exit(60s), 0) << w.process->err();
  EXPECT_FALSE(fs::exists(first));
}

// However the program is ended, by a signal or by the loss of its display
// (xvfb-run stops its X server with the program on Ctrl+C), the hand-off
// file and the token in it go with it. Each end has an X server of its own.
TEST(StartUpPort5011, TheHandOffFileGoesHoweverTheProgramEnds) {
  struct End {
    const char* name;
    int signal;  // 0: the X server is killed instead
  } ends[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}, {"the display is lost", 0}};
  for (const End& end : ends) {
    SCOPED_TRACE(end.name);
    Process x({"Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"}, {});
    std::optional<std::string> display = x.read_line(30s);
    ASSERT_TRUE(display.has_value()) << x.err();
    Home home;
    Window w(home, {"DISPLAY=:" + *display}, {"--print-web-handoff"});
    ASSERT_FALSE(w.loaded.empty()) << w.process->err();
    const std::string file = w.process->seen.substr(0, w.process->seen.find('\n'));
    ASSERT_TRUE(file.starts_with((home.root / "runtime").string() + "/varnello-open-")) << w.process->seen;
    ASSERT_TRUE(fs::exists(file));
    if (end.signal != 0) {
      ::kill(w.process->pid(), end.signal);
    } else {
      ::kill(x.pid(), SIGKILL);
    }
    EXPECT_TRUE(w.process->wait_exit(60s).has_value()) << "the program did not end";
    EXPECT_FALSE(fs::exists(file)) << w.process->err();
  }
}

// With the fake runtime installed, a local chat starts it; closing the
// window, or a SIGTERM, ends the program and the runtime with it.
TEST(Window, TheLocalRuntimeDiesWithTheProgram) {
  auto port_free = [] {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(11435);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
  };
  for (bool by_signal : {false, true}) {
    SCOPED_TRACE(by_signal ? "SIGTERM" : "the window closed");
    ASSERT_TRUE(port_free()) << "port 11435 is taken";
    Home home;
    const fs::path runtime = home.app_dir() / "runtime-ollama-0.35.0";
    fs::create_directories(runtime);
    fs::copy_file(TARNU_FAKE_RUNTIME_PATH, runtime / "ollama");
    std::ofstream(runtime / "listed") << "qwen3.5:4b-q4_K_M\n";
    Window w(home);
    ASSERT_FALSE(w.loaded.empty());
    ASSERT_EQ(parse(w.invoke("initialize_vault", R"({password: "correct horse battery"})")),
              parse(R"({"ok":true,"data":null})"));
    EXPECT_EQ(parse(w.invoke("ai_chat", R"({request: {config: {kind: "local", baseUrl: "http://127.0.0.1:11435", )"
                                        R"(model: "qwen3.5:4b-q4_K_M", apiKey: "", responseFormat: "json_object"}, )"
                                        R"(messages: [{role: "user", content: "hi"}], schema: {}}})")),
              parse(R"({"ok":true,"data":"{}"})"));
    EXPECT_FALSE(port_free()) << "the runtime runs";
    // Taken while the runtime surely runs, so its id names no other process.
    pid_t runtime_pid = 0;
    std::ifstream(runtime / "started") >> runtime_pid;
    ASSERT_GT(runtime_pid, 0);
    const int runtime_end = static_cast<int>(::syscall(SYS_pidfd_open, runtime_pid, 0));
    ASSERT_GE(runtime_end, 0) << std::strerror(errno);
    if (by_signal) {
      ::kill(w.process->pid(), SIGTERM);
    } else {
      w.process->close_input();
    }
    std::optional<int> code = w.process->wait_exit(30s);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0) << "a clean end";
    // The program ends its runtime and waits for it before it exits: the
    // runtime's end is already signalled.
    pollfd ended{runtime_end, POLLIN, 0};
    EXPECT_EQ(::poll(&ended, 1, 0), 1) << "the runtime outlived the program";
    ::close(runtime_end);
    EXPECT_TRUE(port_free()) << "the runtime's port is free";
  }
}

}  // namespace
}  // namespace tarnu::window_test
