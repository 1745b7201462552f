// download_verified_file against a loopback TLS server that answers as
// each case scripts it: resumption from the exact byte, the refusals of
// bad statuses, ranges and sizes, the digest check with an earlier
// destination kept, redirects, and the throttled progress. No case leaves
// a partial file behind.
#include "voice/voice_download.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "download_test_support.hpp"

namespace tarnu::voice {
namespace {

using namespace std::chrono_literals;
using testing::FakeFileServer;
using testing::Reply;
using testing::ranged;

// Round on purpose for the table below: 40% is exactly 400000, and several cases spell out "bytes
// 400000-999999/1000000" as literal text. Changing the size means changing those strings too.
constexpr size_t kSize = 1000000;  // many read pieces of 64 KiB

// Member order matters here. digest_ is computed from bytes_, so bytes_ has to be declared first,
// and SetUp fills destination_ from dir_ once that directory exists. GoogleTest builds a new
// fixture for each test, so scripts, events and files do not carry over between tests, only
// between the rounds inside one test.
class VoiceDownloadTest : public ::testing::Test {
 protected:
  // A failed ASSERT here ends SetUp and keeps the test body from running, so no case goes on
  // without certificates or a listening server.
  void SetUp() override {
    ASSERT_TRUE(tarnu::testing::test_certificates().made);
    ASSERT_TRUE(server_.started());
    network_.ca_file = tarnu::testing::test_certificates().ca_file;
    destination_ = dir_.path + "/voice-models/ggml-small-q5_1.bin";
    testing::fs::create_directories(dir_.path + "/voice-models");
  }

  // An empty url stands for the server's own file address. Successes and failures both pass
  // through the check for the partial file, so each test that uses this helper covers the cleanup
  // without asking for it.
  Result<void> download(const std::string& url = "") {
    VerifiedFile file{url.empty() ? server_.url() : url, digest_, kSize, "下载本地语音模型"};
    Result<void> done = download_verified_file(
        file, destination_, [this](const ai::ProgressUpdate& u) { events_.push_back(u); }, network_);
    EXPECT_FALSE(testing::fs::exists(dir_.path + "/voice-models/ggml-small-q5_1.part")) << "a partial file stayed";
    return done;
  }

  std::string bytes_ = testing::noise(kSize);
  std::string digest_ = testing::sha256sum_of(bytes_);
  testing::DataDir dir_;
  FakeFileServer server_;
  DownloadNetwork network_;
  std::string destination_;
  std::vector<ai::ProgressUpdate> events_;
};

TEST_F(VoiceDownloadTest, AWholeFileInOneResponse) {
  // The second round downloads over the file of the first. The clear at the top keeps ranges() to
  // the requests of one round; without it the chunked round would find two entries.
  for (bool with_length : {true, false}) {
    SCOPED_TRACE(with_length ? "with Content-Length" : "chunked");
    server_.clear();
    server_.script([&](uint64_t start, int) {
      Reply reply = ranged(bytes_, start);
      if (with_length) reply.content_length = kSize;
      return reply;
    });
    ASSERT_TRUE(download().ok());
    EXPECT_EQ(testing::read_text(destination_), bytes_);
    // One entry per request for the file, holding its Range value; the empty string is a request
    // that sent none.
    EXPECT_EQ(server_.ranges(), std::vector<std::string>{""});
  }
}

TEST_F(VoiceDownloadTest, ACutAtFortyPercentResumesFromTheExactByte) {
  // Multiplying first keeps the integer arithmetic exact: 4000000 / 10 = 400000, the offset
  // expected in the second request.
  const uint64_t cut = kSize * 4 / 10;
  server_.script([&](uint64_t start, int request) {
    Reply reply = ranged(bytes_, start);
    // Only request 0 is cut. Request 1 starts at 400000 and gets the remaining 600000 bytes, so a
    // resume that is off by one would show in both the Range text and the joined file.
    if (request == 0) reply.body.resize(cut);
    return reply;
  });
  Result<void> done = download();
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(testing::read_text(destination_), bytes_);
  EXPECT_EQ(server_.ranges(), (std::vector<std::string>{"", "bytes=400000-"}));
}

TEST_F(VoiceDownloadTest, SevenEarlyEndsStillFinishAndEightDoNot) {
  // Each response brings one eighth of what is left but the last, which
  // brings the rest; with eight responses allowed, seven cuts still finish.
  auto cuts = [&](int cut_responses) {
    // cut_responses is captured by value because the script runs after cuts has returned, when its
    // parameter no longer exists.
    return [this, cut_responses](uint64_t start, int request) {
      Reply reply = ranged(bytes_, start);
      // An eighth of what is left, so the pieces shrink: 125000 of 1000000, then 109375 of 875000.
      // The lower bound of 1 makes each response move the offset forward, even when fewer than
      // eight bytes are left.
      if (request < cut_responses) reply.body.resize(std::max<size_t>(1, reply.body.size() / 8));
      return reply;
    };
  };
  // Requests 0 to 6 are cut and request 7, the eighth, brings the rest.
  server_.script(cuts(7));
  Result<void> done = download();
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(testing::read_text(destination_), bytes_);
  EXPECT_EQ(server_.ranges().size(), 8u);

  // A failed download keeps an earlier destination, so the finished file of the first half must
  // go, or the last check would find it.
  testing::fs::remove(destination_);
  server_.clear();
  // Each request the download makes is cut. Eight pieces of one eighth still leave (7/8)^8, about
  // 34% of the file, so the allowance runs out long before the data is complete.
  server_.script(cuts(100));
  done = download();
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), "语音下载未完成，请重试");
  EXPECT_EQ(server_.ranges().size(), 8u) << "no ninth request";
  EXPECT_FALSE(testing::fs::exists(destination_));
}

TEST_F(VoiceDownloadTest, RefusedDownloads) {
  const uint64_t cut = kSize * 4 / 10;
  // The first response brings 40%; `second` answers the Range request.
  auto after_cut = [&](std::function<Reply()> second) -> FakeFileServer::Script {
    // second is copied into the script because the table keeps the script after after_cut has
    // returned. cut can be used without a capture only because it is a const integer with a
    // constant initial value; made a runtime value, it would have to be captured.
    return [this, second](uint64_t start, int request) {
      if (request == 0) {
        Reply reply = ranged(bytes_, start);
        reply.body.resize(cut);
        return reply;
      }
      return second();
    };
  };
  std::string changed = bytes_;
  // One flipped bit at byte 500000 leaves the size as it was, so nothing but the digest can tell
  // the two files apart.
  changed[kSize / 2] ^= 1;
  struct Case {
    const char* what;
    FakeFileServer::Script script;
    std::string answer;
  };
  const Case cases[] = {
      {"the Range is ignored: 200 again", after_cut([&] {
         // A 200 carries the file from byte 0 again; appended to the 400000 bytes already held it
         // would give 1400000 bytes of mixed content.
         return Reply{200, {}, {}, bytes_};
       }),
       "语音文件下载失败，请稍后重试"},
      {"a Content-Range from byte 0", after_cut([&] {
         // The header is well formed and fits its body, but it starts at 0 where 400000 was asked
         // for.
         return Reply{206, "bytes 0-" + std::to_string(kSize - 1) + "/" + std::to_string(kSize), {}, bytes_};
       }),
       "语音下载分段无效，请重试"},
      {"no Content-Range", after_cut([&] {
         // The body is exactly the missing part, yet it is refused: a 206 has to state which bytes
         // it brings.
         return Reply{206, {}, {}, bytes_.substr(cut)};
       }),
       "语音下载分段无效，请重试"},
      {"a Content-Range in other units", after_cut([&] {
         return Reply{206, "items 400000-999999/1000000", {}, ""};
       }),
       "语音下载分段无效，请重试"},
      {"a Content-Range with a control character", after_cut([&] {
         // The numbers are the right ones, so only the trailing byte can cause the refusal.
         return Reply{206, "bytes 400000-999999/1000000\x01", {}, bytes_.substr(cut)};
       }),
       "语音下载分段无效，请重试"},
      {"a status outside 200 and 206",
       [](uint64_t, int) {
         return Reply{404, {}, {}, "missing"};
       },
       "语音文件下载失败，请稍后重试"},
      {"one byte too many",
       [&](uint64_t, int) {
         // No length is announced, so the excess shows only by counting what arrives: 1000001
         // bytes against 1000000.
         return Reply{200, {}, {}, bytes_ + "x"};
       },
       "语音下载超过容量限制"},
      {"one byte too many after a cut", after_cut([&] {
         // The limit covers the whole file and not one response: 400000 held plus 600001 received
         // is one too many.
         return Reply{206, "bytes 400000-999999/1000000", {}, bytes_.substr(cut) + "x"};
       }),
       "语音下载超过容量限制"},
      {"a Content-Length too big",
       [&](uint64_t, int) {
         return Reply{200, {}, kSize + 1, bytes_ + "x"};
       },
       "语音下载超过容量限制"},
      {"a Content-Length too big for the rest",
       // The server states the range and its length from a size one too big.
       after_cut([&] {
         return Reply{206, {}, kSize + 1, bytes_ + "x"};
       }),
       "语音下载超过容量限制"},
      {"one changed byte",
       [&](uint64_t, int) {
         return Reply{200, {}, kSize, changed};
       },
       "语音文件校验失败，下载内容未执行"},
      {"the connection drops",
       [&](uint64_t, int) {
         // The final true breaks the connection after 400000 of the announced bytes. Unlike an
         // early end this is not resumed: a second request would meet the same 200 and give the
         // answer of the first case.
         return Reply{200, {}, kSize, bytes_.substr(0, cut), true};
       },
       "语音下载中断，请重试"},
      {"an empty body",
       [](uint64_t, int) {
         // No byte arrives, so the offset never moves, and the answer is the one for running out
         // of responses.
         return Reply{200, {}, {}, ""};
       },
       "语音下载未完成，请重试"},
  };
  // Written once, before the loop. Each case must leave it intact for the next one, so a case that
  // damaged it would also fail those after it.
  testing::write_text(destination_, "an earlier model");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server_.clear();
    server_.script(c.script);
    Result<void> done = download();
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error(), c.answer);
    EXPECT_EQ(testing::read_text(destination_), "an earlier model");
  }
}

TEST_F(VoiceDownloadTest, RedirectsFollowHttpsOnlyAndAtMostTen) {
  // Served once for all cases: the clear in the loop empties the recorded requests but leaves the
  // file being served.
  server_.serve(bytes_);
  struct Case {
    const char* what;
    std::string url;
    std::string answer;  // empty: downloaded
  };
  const Case cases[] = {
      {"one https redirect", server_.url("/hop/1"), ""},
      {"ten https redirects", server_.url("/hop/10"), ""},
      {"eleven", server_.url("/hop/11"), "语音下载连接失败，请重试"},
      {"a redirect to http", server_.url("/plain"), "语音下载连接失败，请重试"},
      {"an http address", server_.plain_url(), "语音下载连接失败，请重试"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removing a file that is not there is no error, so this also works for the first case and
    // after a refused one. It ties both outcome checks to the current case.
    testing::fs::remove(destination_);
    server_.clear();
    Result<void> done = download(c.url);
    if (c.answer.empty()) {
      ASSERT_TRUE(done.ok()) << done.error();
      EXPECT_EQ(testing::read_text(destination_), bytes_);
      // The hops themselves are not recorded, so even after ten redirects there is a single entry,
      // for the file.
      EXPECT_EQ(server_.ranges(), std::vector<std::string>{""});
    } else {
      ASSERT_FALSE(done.ok());
      EXPECT_EQ(done.error(), c.answer);
      EXPECT_FALSE(testing::fs::exists(destination_));
      EXPECT_TRUE(server_.ranges().empty()) << "the file itself was never asked for";
    }
  }
}

TEST_F(VoiceDownloadTest, AVerifiedFileReplacesAnEarlierOne) {
  testing::write_text(destination_, "an earlier, truncated model");
  server_.serve(bytes_);
  ASSERT_TRUE(download().ok());
  EXPECT_EQ(testing::read_text(destination_), bytes_);
  // The mask keeps the nine permission bits, and owner read and write are the only ones allowed to
  // be set.
  EXPECT_EQ(testing::fs::status(destination_).permissions() & testing::fs::perms::all, testing::fs::perms(0600));
}

TEST_F(VoiceDownloadTest, AnEarlierPartialFileIsNotResumed) {
  // These 1000 bytes are a true beginning of the file, so resuming would even work and send
  // "bytes=1000-". The empty Range below shows they are not used.
  testing::write_text(dir_.path + "/voice-models/ggml-small-q5_1.part", bytes_.substr(0, 1000));
  server_.serve(bytes_);
  ASSERT_TRUE(download().ok());
  EXPECT_EQ(server_.ranges(), std::vector<std::string>{""});
  EXPECT_EQ(testing::read_text(destination_), bytes_);
}

TEST_F(VoiceDownloadTest, ProgressAtMostEveryTwoHundredMilliseconds) {
  // 62 pieces of 16 KiB, 20 ms apart: about 1.3 s, so a handful of events,
  // never two within 200 ms.
  server_.script([&](uint64_t start, int) {
    Reply reply = ranged(bytes_, start);
    reply.pace = 20ms;
    return reply;
  });
  // Filled in step with events_, one time per event, which is why this test calls
  // download_verified_file itself instead of the helper.
  std::vector<std::chrono::steady_clock::time_point> at;
  VerifiedFile file{server_.url(), digest_, kSize, "下载本地语音模型"};
  // Taken before the call, so it cannot be later than the download's own start, and the 200 ms
  // bound on the first event is fair.
  const auto began = std::chrono::steady_clock::now();
  Result<void> done = download_verified_file(
      file, destination_,
      [&](const ai::ProgressUpdate& u) {
        at.push_back(std::chrono::steady_clock::now());
        events_.push_back(u);
      },
      network_);
  ASSERT_TRUE(done.ok()) << done.error();
  // A lower bound only, since the exact count depends on the machine: about 1.3 s at 200 ms apart
  // gives some six events. It also guards the access to at[0] below.
  ASSERT_GE(events_.size(), 3u);
  EXPECT_GE(at[0] - began, 200ms) << "the clock starts with the download";
  for (size_t i = 0; i < events_.size(); ++i) {
    EXPECT_EQ(events_[i].stage, "下载本地语音模型");
    EXPECT_EQ(events_[i].total, kSize);
    EXPECT_LE(events_[i].completed, kSize);
    if (i > 0) {
      // Strictly greater: an event that reports no new bytes would fail here.
      EXPECT_GT(events_[i].completed, events_[i - 1].completed);
      EXPECT_GE(at[i] - at[i - 1], 200ms);
    }
  }
}

}  // namespace
}  // namespace tarnu::voice
