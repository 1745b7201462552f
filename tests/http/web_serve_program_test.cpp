// tarnu-web-serve as the page's browser tests run it, and the fixed port
// 5011 of the application taken by another program (Port5011: these tests
// take that port in turn with every other test that needs it).

#include <fcntl.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "http/serve_child.hpp"
#include "http/web_fixture.hpp"
#include "support/fake_cloud_server.hpp"

namespace tarnu::http::testing {
namespace {

class WebServeProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tarnu-serve-XXXXXX";
    dir_ = ::mkdtemp(pattern);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::vector<std::string> env(bool with_token = true) const {
    std::vector<std::string> e = {"XDG_DATA_HOME=" + dir_, "TARNU_TEST_CHEAP_KDF=1", "HOME=" + dir_};
    if (with_token) e.push_back("TARNU_WEB_TOKEN=" + kToken);
    if (const char* asan = std::getenv("ASAN_OPTIONS")) e.push_back(std::string("ASAN_OPTIONS=") + asan);
    return e;
  }
  std::string dir_;
};

TEST_F(WebServeProgram, ServesUntilItsInputCloses) {
  uint16_t port = free_port();
  Child child = spawn({TARNU_WEB_SERVE_PATH, std::to_string(port)}, env());
  ASSERT_GT(child.pid, 0);
  ASSERT_EQ(first_line(child.out), "ready");
  std::string host = "localhost:" + std::to_string(port);
  std::string call = R"({"command":"initialize_vault","args":{"password":"correct horse battery staple"}})";
  Reply created = round_trip(
      port, request_text("POST", "/api/invoke", {{"Host", host}, {"Authorization", "Bearer " + kToken}}, call), 0);
  EXPECT_EQ(created.body, R"({"data":null,"ok":true})");
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/org.pexoni.tarnu/tarnu.sqlite"));
  EXPECT_EQ(round_trip(port, request_text("GET", "/", {{"Host", "127.0.0.1:" + std::to_string(port)}}), 0).status,
            403);
  ::close(child.in);
  Ended ended = finish(child);
  EXPECT_EQ(ended.code, 0);
  std::string rest = ended.out + ended.err;
  EXPECT_EQ(rest.find(kToken), std::string::npos);
  EXPECT_EQ(rest, "");
}

// Whether `needle` is anywhere in the written memory of process `pid` (its
// heap, stacks and other writable mappings that hold pages), read through
// /proc; mappings larger than 1 GiB (the sanitizer's shadow) are passed by.
bool memory_holds(pid_t pid, std::string_view needle) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/smaps");
  int mem = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (!maps || mem < 0) {
    ADD_FAILURE() << "cannot read the memory of " << pid;
    return true;
  }
  struct Range {
    uint64_t start, end;
  };
  std::vector<Range> ranges;
  std::string line;
  bool writable = false;
  Range range{};
  while (std::getline(maps, line)) {
    unsigned long long start, end;
    char perms[5] = {};
    // A mapping's line ("start-end perms ..."), then its counters.
    if (std::sscanf(line.c_str(), "%llx-%llx %4s", &start, &end, perms) == 3) {
      range = {start, end};
      writable = perms[0] == 'r' && perms[1] == 'w';
      continue;
    }
    unsigned long long rss_kb;
    if (writable && std::sscanf(line.c_str(), "Rss: %llu kB", &rss_kb) == 1 && rss_kb > 0 &&
        range.end - range.start <= (1ull << 30)) {
      ranges.push_back(range);
    }
  }
  std::vector<char> chunk(1 << 20);
  bool found = false;
  for (const Range& r : ranges) {
    std::string carry;
    for (uint64_t at = r.start; at < r.end && !found; at += chunk.size()) {
      ssize_t n = ::pread(mem, chunk.data(), std::min<uint64_t>(chunk.size(), r.end - at), static_cast<off_t>(at));
      if (n <= 0) break;
      // The needle may straddle two chunks.
      std::string window = carry + std::string(chunk.data(), static_cast<size_t>(n));
      found = window.find(needle) != std::string::npos;
      carry = window.substr(window.size() - std::min(window.size(), needle.size() - 1));
    }
    if (found) break;
  }
  ::close(mem);
  return found;
}

// Every body that held the master password is wiped once the call is done:
// after unlocking and locking again, no copy of it is left in the server's
// memory (as a core dump or a debugger would see it).
TEST_F(WebServeProgram, RequestBodiesWithThePasswordAreWipedAfterUse) {
  uint16_t port = free_port();
  Child child = spawn({TARNU_WEB_SERVE_PATH, std::to_string(port)}, env());
  ASSERT_GT(child.pid, 0);
  ASSERT_EQ(first_line(child.out), "ready");
  const std::string host = "localhost:" + std::to_string(port);
  const std::vector<Header> headers = {{"Host", host}, {"Authorization", "Bearer " + kToken}};
  // With a quote, which the body carries escaped: the reader decodes it
  // into a buffer of its own. The scan looks for the end of the password,
  // which a freed block keeps even where the allocator writes over its
  // first bytes.
  const std::string tail = std::to_string(::getpid()) + " " + std::to_string(port);
  const std::string with_password = R"({"password":"a passphrase long enough to wipe \"check\" )" + tail + R"("})";
  const std::string as_read = "check\" " + tail, as_sent = R"(check\" )" + tail;
  auto call = [&](const std::string& command, const std::string& args) {
    std::string body = R"({"command":")" + command + R"(","args":)" + args + "}";
    return round_trip(port, request_text("POST", "/api/invoke", headers, body), 0).body;
  };
  EXPECT_EQ(call("initialize_vault", with_password), R"({"data":null,"ok":true})");
  EXPECT_EQ(call("lock_vault", "null"), R"({"data":null,"ok":true})");
  EXPECT_NE(call("unlock_vault", with_password).find(R"("ok":true)"), std::string::npos);
  EXPECT_EQ(call("lock_vault", "null"), R"({"data":null,"ok":true})");
  // The same once more in small chunks, so that the body grows as it comes.
  std::string chunked;
  const std::string body = R"({"command":"unlock_vault","args":)" + with_password + "}";
  for (size_t at = 0; at < body.size(); at += 5) {
    const std::string piece = body.substr(at, 5);
    chunked += std::to_string(piece.size()) + "\r\n" + piece + "\r\n";
  }
  chunked += "0\r\n\r\n";
  std::vector<Header> chunked_headers = headers;
  chunked_headers.push_back({"Transfer-Encoding", "chunked"});
  Reply unlocked = round_trip(port, request_text("POST", "/api/invoke", chunked_headers, chunked, false), 0);
  EXPECT_NE(unlocked.body.find(R"("ok":true)"), std::string::npos) << unlocked.body;
  EXPECT_EQ(call("lock_vault", "null"), R"({"data":null,"ok":true})");

  // The scan sees what the server does keep: its access token.
  EXPECT_TRUE(memory_holds(child.pid, kToken));
  EXPECT_FALSE(memory_holds(child.pid, as_read)) << "as read";
  EXPECT_FALSE(memory_holds(child.pid, as_sent)) << "as sent";
  ::close(child.in);
  Ended ended = finish(child);
  EXPECT_EQ(ended.code, 0) << ended.err;
}

TEST_F(WebServeProgram, RefusesToStartWithoutItsToken) {
  Child child = spawn({TARNU_WEB_SERVE_PATH, std::to_string(free_port())}, env(false));
  ASSERT_GT(child.pid, 0);
  ::close(child.in);
  Ended ended = finish(child);
  EXPECT_EQ(ended.code, 1);
  EXPECT_EQ(ended.out, "");
  EXPECT_NE(ended.err, "");
}

TEST_F(WebServeProgram, ReachesTheCloudServiceItIsPointedAt) {
  tarnu::testing::FakeCloudServer cloud;
  ASSERT_TRUE(tarnu::testing::test_certificates().made);
  ASSERT_TRUE(cloud.start());
  uint16_t port = free_port();
  std::vector<std::string> e = env();
  e.push_back("TARNU_TEST_CLOUD_ORIGIN=" + cloud.origin());
  e.push_back("TARNU_TEST_CLOUD_CA=" + tarnu::testing::test_certificates().ca_file);
  Child child = spawn({TARNU_WEB_SERVE_PATH, std::to_string(port)}, e);
  ASSERT_GT(child.pid, 0);
  ASSERT_EQ(first_line(child.out), "ready");
  std::vector<Header> headers = {{"Host", "localhost:" + std::to_string(port)},
                                 {"Authorization", "Bearer " + kToken}};
  auto invoke_text = [&](const std::string& body) {
    return round_trip(port, request_text("POST", "/api/invoke", headers, body), 0).body;
  };
  EXPECT_EQ(invoke_text(R"({"command":"initialize_vault","args":{"password":"correct horse battery staple"}})"),
            R"({"data":null,"ok":true})");
  EXPECT_EQ(invoke_text(R"({"command":"cloud_request","args":{"path":"/api/features"}})"),
            R"({"data":{"authorization":null,"body":null,"method":"GET","path":"/api/features"},"ok":true})");
  std::string start = invoke_text(R"({"command":"cloud_device_start"})");
  EXPECT_NE(start.find(cloud.origin() + "/device?user_code=ABCD-1234"), std::string::npos) << start;
  ::close(child.in);
  EXPECT_EQ(finish(child).code, 0);
}

// The application's own port, held by another program.
TEST(Port5011, TakenPortIsReported) {
  int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(5011);
  // When another program already holds the port, it is taken all the same.
  if (::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) ::listen(holder, 1);
  auto vault = std::make_shared<commands::Slot<store::VaultSession>>("vault", commands::LockRank::Vault,
                                                                     commands::kVaultUnavailable);
  Result<commands::WebAccess> started = start_web_server(vault, "127.0.0.1:5011", kToken, "http://localhost:5011");
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "网页端口被占用");

  char pattern[] = "/tmp/tarnu-serve-XXXXXX";
  std::string dir = ::mkdtemp(pattern);
  Child child = spawn({TARNU_WEB_SERVE_PATH, "5011"}, {"XDG_DATA_HOME=" + dir, "TARNU_WEB_TOKEN=" + kToken});
  ::close(child.in);
  Ended ended = finish(child);
  EXPECT_EQ(ended.code, 1);
  EXPECT_EQ(ended.out, "");
  EXPECT_EQ(ended.err, "网页端口被占用\n");
  ::close(holder);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tarnu::http::testing
