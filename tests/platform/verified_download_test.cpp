// download_verified against a loopback TLS server that answers as each
// case scripts it: a file of known size taken whole or resumed from the
// exact byte and refused past its size, range or digest; one of unknown
// size taken from one response under its cap; progress by piece and by
// interval; https only, redirects capped; the file made afresh, kept only
// when verified and removed on every failure.
#include "platform/verified_download.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/file_server.hpp"
#include "support/noise.hpp"
#include "support/system_tools.hpp"

namespace tarnu::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tarnu::testing::FakeFileServer;
using tarnu::testing::ranged;
using tarnu::testing::Reply;

constexpr uint64_t kFileSize = 250000;  // pieces of 16 KiB from the server

const DownloadTexts kDownloadTexts{"no client",    "cannot create", "unreachable",    "refused",
                                   "bad range",    "too large",     "interrupted",    "incomplete",
                                   "write failed", "save failed",   "digest mismatch"};

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

void put_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

using Reported = std::pair<uint64_t, uint64_t>;  // received, total

class VerifiedDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tarnu::testing::test_certificates().made);
    ASSERT_TRUE(server_.started());
    std::string pattern = (fs::temp_directory_path() / "tarnu-download-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/file.part";
    put_file(dir_ + "/expected", bytes_);
    digest_ = test_support::sha256sum_of_file(dir_ + "/expected");
    ASSERT_EQ(digest_.size(), 64u);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The file of known size from the server, as each case starts from.
  VerifiedDownload known_size() const {
    VerifiedDownload d;
    d.url = server_.url();
    d.sha256 = digest_;
    d.max_bytes = kFileSize;
    d.exact_size = true;
    d.connection.connect_timeout = 5s;
    d.connection.total_timeout = 30s;
    d.connection.max_redirects = 10;
    d.connection.ca_file = tarnu::testing::test_certificates().ca_file;
    d.piece = 65536;
    return d;
  }

  Result<void> fetch(const VerifiedDownload& download) {
    events_.clear();
    server_.clear();
    Result<void> done = download_verified(
        download, path_, [this](uint64_t received, uint64_t total) { events_.emplace_back(received, total); },
        kDownloadTexts);
    if (done.ok()) {
      EXPECT_EQ(fs::status(path_).permissions() & fs::perms::all, fs::perms(0600));
    } else {
      EXPECT_FALSE(fs::exists(path_)) << "a refused download left its file";
    }
    return done;
  }

  // The download's answer against a case's: empty for the file, whole.
  void expect_answer(const Result<void>& done, const std::string& answer) const {
    if (answer.empty()) {
      ASSERT_TRUE(done.ok()) << done.error();
      EXPECT_EQ(file_bytes(path_), bytes_);
    } else {
      ASSERT_FALSE(done.ok());
      EXPECT_EQ(done.error(), answer);
    }
  }

  // The file as a well-behaved server serves it, from any byte.
  FakeFileServer::Script served() const {
    return [this](uint64_t start, int) { return ranged(bytes_, start); };
  }
  // Every request answered with `reply`.
  static FakeFileServer::Script always(Reply reply) {
    return [reply](uint64_t, int) { return reply; };
  }
  // The first response brings the first `cut` bytes and ends; `rest`
  // answers every request after it.
  FakeFileServer::Script after_cut(uint64_t cut, Reply rest) const {
    return [this, cut, rest](uint64_t start, int request) {
      if (request > 0) return rest;
      Reply reply = ranged(bytes_, start);
      reply.body.resize(cut);
      return reply;
    };
  }

  std::string bytes_ = test_support::noise(kFileSize);
  std::string digest_;
  std::string dir_, path_;
  FakeFileServer server_;
  std::vector<Reported> events_;
};

TEST_F(VerifiedDownloadTest, AFileOfKnownSize) {
  std::string changed = bytes_;
  changed[kFileSize / 2] ^= 1;
  // Each response brings 1000 bytes more and then ends.
  const FakeFileServer::Script thousand_each = [this](uint64_t start, int) {
    Reply reply = ranged(bytes_, start);
    reply.body.resize(1000);
    return reply;
  };
  const std::string rest = bytes_.substr(100000);
  struct Row {
    const char* what;
    FakeFileServer::Script script;
    std::vector<std::string> ranges;  // the Range header of each request
    std::string answer;               // empty: downloaded
  };
  const Row cases[] = {
      {"whole, chunked", served(), {""}, ""},
      {"whole, with its Content-Length", always({200, {}, kFileSize, bytes_}), {""}, ""},
      {"a 206 from byte 0 to the first request", always({206, "bytes 0-249999/250000", {}, bytes_}), {""}, ""},
      {"an early end resumed from the exact byte",
       after_cut(100000, {206, "bytes 100000-249999/250000", {}, rest}),
       {"", "bytes=100000-"},
       ""},
      {"every response short",
       thousand_each,
       {"", "bytes=1000-", "bytes=2000-", "bytes=3000-", "bytes=4000-", "bytes=5000-", "bytes=6000-", "bytes=7000-"},
       "incomplete"},
      {"the whole file again after an early end",
       after_cut(100000, {200, {}, {}, bytes_}),
       {"", "bytes=100000-"},
       "refused"},
      {"a resumption that starts at byte 0",
       after_cut(100000, {206, "bytes 0-249999/250000", {}, bytes_}),
       {"", "bytes=100000-"},
       "bad range"},
      {"a resumption without Content-Range",
       after_cut(100000, {206, {}, {}, rest}),
       {"", "bytes=100000-"},
       "bad range"},
      {"a success other than 200 for the whole file", always({201, {}, {}, bytes_}), {""}, "refused"},
      {"not found", always({404, {}, {}, "missing"}), {""}, "refused"},
      {"one byte too many", always({200, {}, {}, bytes_ + "x"}), {""}, "too large"},
      {"a Content-Length one too big", always({200, {}, kFileSize + 1, bytes_ + "x"}), {""}, "too large"},
      // The server cuts the range asked for from a file one byte longer.
      {"a Content-Length too big for the rest",
       after_cut(100000, {206, {}, kFileSize + 1, bytes_ + "x"}),
       {"", "bytes=100000-"},
       "too large"},
      {"one changed byte", always({200, {}, kFileSize, changed}), {""}, "digest mismatch"},
      {"the connection drops", always({200, {}, kFileSize, bytes_.substr(0, 100000), true}), {""}, "interrupted"},
      {"an empty body", always({200, {}, {}, ""}), {""}, "incomplete"},
  };
  for (const Row& c : cases) {
    SCOPED_TRACE(c.what);
    server_.script(c.script);
    expect_answer(fetch(known_size()), c.answer);
    EXPECT_EQ(server_.ranges(), c.ranges);
  }
}

TEST_F(VerifiedDownloadTest, AFileOfUnknownSizeTakesOneResponseUnderItsCap) {
  struct Row {
    const char* what;
    uint64_t cap;
    Reply reply;
    std::string answer;  // empty: downloaded
  };
  const Row cases[] = {
      {"chunked, under the cap", kFileSize + 1, {200, {}, {}, bytes_}, ""},
      {"exactly the cap", kFileSize, {200, {}, kFileSize, bytes_}, ""},
      {"an early end is not resumed", kFileSize + 1, {200, {}, {}, bytes_.substr(0, 100000)}, "digest mismatch"},
      {"one byte past the cap", kFileSize - 1, {200, {}, {}, bytes_}, "too large"},
      {"a Content-Length past the cap", kFileSize - 1, {200, {}, kFileSize, bytes_}, "too large"},
  };
  for (const Row& c : cases) {
    SCOPED_TRACE(c.what);
    server_.script(always(c.reply));
    VerifiedDownload download = known_size();
    download.exact_size = false;
    download.max_bytes = c.cap;
    expect_answer(fetch(download), c.answer);
    EXPECT_EQ(server_.ranges(), std::vector<std::string>{""});
  }
}

TEST_F(VerifiedDownloadTest, ProgressComesByWholePiecesAndAtMostEveryInterval) {
  const FakeFileServer::Script whole = served();
  struct Row {
    const char* what;
    bool exact_size;
    std::chrono::milliseconds interval;
    FakeFileServer::Script script;
    std::vector<Reported> events;
  };
  const Row cases[] = {
      {"known size", true, 0ms, whole, {{100000, 250000}, {200000, 250000}, {250000, 250000}}},
      {"unknown size with a Content-Length",
       false,
       0ms,
       always({200, {}, kFileSize, bytes_}),
       {{100000, 250000}, {200000, 250000}, {250000, 250000}}},
      {"unknown size, chunked", false, 0ms, whole, {{100000, 0}, {200000, 0}, {250000, 0}}},
      {"an early end reports its last bytes",
       true,
       0ms,
       after_cut(150000, ranged(bytes_, 150000)),
       {{100000, 250000}, {150000, 250000}, {250000, 250000}}},
      {"an interval longer than the download", true, 1h, whole, {}},
  };
  for (const Row& c : cases) {
    SCOPED_TRACE(c.what);
    server_.script(c.script);
    VerifiedDownload download = known_size();
    download.exact_size = c.exact_size;
    download.max_bytes = c.exact_size ? kFileSize : kFileSize * 2;
    download.piece = 100000;
    download.progress_interval = c.interval;
    Result<void> done = fetch(download);
    ASSERT_TRUE(done.ok()) << done.error();
    EXPECT_EQ(events_, c.events);
  }
}

TEST_F(VerifiedDownloadTest, HttpsOnlyAndRedirectsCapped) {
  server_.script(served());
  // The same file over plain http, which would serve it if it were asked.
  tarnu::testing::RunningServer<> plain;
  std::atomic<int> plain_requests{0};
  plain.server.Get("/file", [&](const httplib::Request&, httplib::Response& response) {
    ++plain_requests;
    response.set_content(bytes_, "application/octet-stream");
  });
  ASSERT_TRUE(plain.start());
  struct Row {
    const char* what;
    std::string url;
    long max_redirects;
    bool https_only_off;  // the caller's options say otherwise
    std::string answer;   // empty: downloaded
  };
  const Row cases[] = {
      {"one redirect of one allowed", server_.url("/hop/1"), 1, false, ""},
      {"two redirects of one allowed", server_.url("/hop/2"), 1, false, "unreachable"},
      {"a redirect to http", server_.url("/plain"), 10, true, "unreachable"},
      {"an http address", plain.origin() + "/file", 10, true, "unreachable"},
  };
  for (const Row& c : cases) {
    SCOPED_TRACE(c.what);
    VerifiedDownload download = known_size();
    download.url = c.url;
    download.connection.max_redirects = c.max_redirects;
    if (c.https_only_off) download.connection.https_only = false;
    expect_answer(fetch(download), c.answer);
    if (c.answer.empty()) {
      EXPECT_EQ(server_.ranges(), std::vector<std::string>{""});
    } else {
      EXPECT_TRUE(server_.ranges().empty()) << "the file itself was never asked for";
    }
  }
  EXPECT_EQ(plain_requests.load(), 0);
}

TEST_F(VerifiedDownloadTest, TheFileIsMadeAfresh) {
  server_.script(served());

  // An earlier file's bytes are never taken as the start of this one, nor
  // its mode kept.
  put_file(path_, bytes_.substr(0, 1000));
  fs::permissions(path_, fs::perms(0644));
  ASSERT_TRUE(fetch(known_size()).ok());
  EXPECT_EQ(server_.ranges(), std::vector<std::string>{""});
  EXPECT_EQ(file_bytes(path_), bytes_);

  // A link at the path is neither followed nor removed; nothing is asked.
  fs::remove(path_);
  put_file(dir_ + "/target", "kept");
  fs::create_symlink(dir_ + "/target", path_);
  server_.clear();
  Result<void> done = download_verified(known_size(), path_, nullptr, kDownloadTexts);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), "cannot create");
  EXPECT_TRUE(fs::is_symlink(path_));
  EXPECT_EQ(file_bytes(dir_ + "/target"), "kept");
  EXPECT_TRUE(server_.ranges().empty());
}

// The test server itself: a keep-alive client still asking while the
// server goes finds the handler's state alive until the last answer.
TEST(FakeFileServerTeardown, AClientStillAskingFindsNothingFreed) {
  ASSERT_TRUE(tarnu::testing::test_certificates().made);
  for (int round = 0; round < 5; ++round) {
    auto server = std::make_unique<FakeFileServer>();
    ASSERT_TRUE(server->started());
    server->serve("x");
    const std::string url = server->url();
    const int port = std::stoi(url.substr(url.rfind(':') + 1));
    std::atomic<int> answered{0};
    std::atomic<bool> done{false};
    std::thread client([&] {
      httplib::SSLClient asking("127.0.0.1", port);
      asking.enable_server_certificate_verification(false);
      asking.set_keep_alive(true);
      while (!done) {
        if (asking.Get("/file")) ++answered;
      }
    });
    while (answered.load() < 3) std::this_thread::yield();  // asking on one connection
    server.reset();
    done = true;
    client.join();
  }
}

}  // namespace
}  // namespace tarnu::platform
