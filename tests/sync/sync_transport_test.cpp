// The remote file's transport against a fake sync server (tags,
// preconditions, bearer, TLS, sizes) and against raw replies that no sound
// server gives (endless, cut, stalled, missing).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "fake_sync_server.hpp"
#include "support/tls_fixture.hpp"
#include "sync/sync_transport.hpp"

namespace tarnu::sync {
namespace {

using testing::FakeSyncServer;
using testing::RawReplyServer;
using namespace std::chrono_literals;

// Exercises fetch_remote_file and upload_remote_file over real loopback connections.
// FakeSyncServer keeps a file and checks token and tags, so it shows how a fetched tag guards the
// next upload; RawReplyServer hands the socket to a lambda that can send broken replies. Failures
// are compared by their exact text, because that text is how the outcomes are told apart. Timed
// tests set a bound well below or above the competing delay, so that they prove which event ended
// the wait.
constexpr const char* kToken = "server-token-1";

template <class T>
std::string error_of(const Result<T>& result) {
  // Success becomes "", so one comparison checks both that a call passed and, if not, why.
  return result.ok() ? std::string() : result.error();
}

platform::HttpClient client(std::chrono::milliseconds timeout = 10s, std::string ca_file = {}) {
  Result<platform::HttpClient> built = build_sync_http_client(SyncNetwork{timeout, std::move(ca_file)});
  // An ASSERT is not possible here, because it returns without a value and this function must
  // return a client.
  EXPECT_TRUE(built.ok());
  return std::move(*built);
}

Config server_at(std::string url, std::string token = kToken) {
  // A server target has no user name; its token travels in the password field of Config.
  return Config("server", std::move(url), "", std::move(token), true);
}

TEST(SyncTransport, StrongTagRule) {
  // A strong tag starts and ends with a double quote, and one lone quote counts as both. A tab
  // inside is allowed, while the control byte 0x01 and bytes outside ASCII are not. The prefix W/
  // marks a weak tag.
  const std::pair<const char*, bool> cases[] = {
      {R"("abc")", true}, {"\"", true},     {"\"a\tb\"", true},   {R"(W/"abc")", false},   {"abc", false},
      {"", false},        {"\"abc", false}, {"\"a\x01\"", false}, {"\"\xC3\xA9\"", false},
  };
  for (const auto& [tag, strong] : cases) EXPECT_EQ(is_strong_etag(tag), strong) << tag;
}

TEST(SyncTransport, PreconditionsAgainstTheServer) {
  FakeSyncServer<> server(kToken);
  ASSERT_TRUE(server.start());
  const platform::HttpClient http = client();
  const Config target = server_at(server.url());

  // A missing file is a success holding an empty optional, not an error; a first upload depends on
  // that difference.
  Result<std::optional<RemoteFile>> absent = fetch_remote_file(http, target);
  ASSERT_TRUE(absent.ok()) << absent.error();
  EXPECT_FALSE(absent->has_value());

  // If-None-Match "*" creates it once.
  EXPECT_EQ(error_of(upload_remote_file(http, target, "first", std::nullopt)), "");
  // Passing no tag means "create", so the second attempt has to fail now that the file exists.
  // This is what stops two devices from both making the first copy.
  EXPECT_EQ(error_of(upload_remote_file(http, target, "again", std::nullopt)), "远端又有更新，请重试同步");
  Result<std::optional<RemoteFile>> first = fetch_remote_file(http, target);
  ASSERT_TRUE(first.ok() && first->has_value());
  EXPECT_EQ((*first)->text, "first");
  EXPECT_EQ((*first)->etag, testing::quoted_sha256("first"));

  // A tag that no longer matches is refused; the current one replaces.
  EXPECT_EQ(error_of(upload_remote_file(http, target, "second", (*first)->etag)), "");
  // The tag of "first" went stale with the upload just above. The text "second" must survive, as
  // the next check confirms.
  EXPECT_EQ(error_of(upload_remote_file(http, target, "third", (*first)->etag)), "远端又有更新，请重试同步");
  EXPECT_EQ(server.file(), "second");

  server.set_put_status(200);
  // Success is not tied to one status: 200 is accepted as well. Each of these uploads names the
  // tag of the text uploaded before it, so a stale tag is not what decides the result.
  EXPECT_EQ(error_of(upload_remote_file(http, target, "2xx", testing::quoted_sha256("second"))), "");
  server.set_put_status(500);
  EXPECT_EQ(error_of(upload_remote_file(http, target, "x", testing::quoted_sha256("2xx"))), "WebDAV 上传返回 500");
}

TEST(SyncTransport, ExpiredTokenAndBasicAuthorisation) {
  FakeSyncServer<> server(kToken);
  ASSERT_TRUE(server.start());
  server.set_file("content");
  const platform::HttpClient http = client();
  // The same 401 reads differently by call and kind: fetching from a server asks for a new login,
  // while an upload, or a fetch from a WebDAV target, reports the bare status.
  EXPECT_EQ(error_of(fetch_remote_file(http, server_at(server.url(), "old-token"))), "服务器登录已过期，请重新连接");
  EXPECT_EQ(error_of(upload_remote_file(http, server_at(server.url(), "old-token"), "x", std::nullopt)),
            "WebDAV 上传返回 401");
  // A WebDAV target's 401 is a plain status.
  const Config webdav("webdav", server.url(), "用户", "p:w", false);
  EXPECT_EQ(error_of(fetch_remote_file(http, webdav)), "WebDAV 返回 401");
  EXPECT_EQ(server.file(), "content");

  const std::vector<testing::SeenRequest> seen = server.requests();
  // Three calls and three requests: a 401 is not answered with a second attempt.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2].headers.at("Authorization"), "Basic 55So5oi3OnA6dw==");
}

TEST(SyncTransport, HeadersSent) {
  FakeSyncServer<> server(kToken);
  ASSERT_TRUE(server.start());
  const platform::HttpClient http = client();
  const Config target = server_at(server.url());
  ASSERT_EQ(error_of(fetch_remote_file(http, target)), "");
  ASSERT_EQ(error_of(upload_remote_file(http, target, "{}", std::nullopt)), "");
  // Replaces the "{}" stored one line earlier, so its tag has to be the hash of exactly that text.
  ASSERT_EQ(error_of(upload_remote_file(http, target, "{\"a\":1}", testing::quoted_sha256("{}"))), "");
  const std::vector<testing::SeenRequest> seen = server.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].headers.at("Accept-Encoding"), "identity");
  EXPECT_EQ(seen[0].headers.at("Authorization"), std::string("Bearer ") + kToken);
  // A fetch must be unconditional, so neither header may be present; adding the two counts checks
  // both at once.
  EXPECT_EQ(seen[0].headers.count("If-Match") + seen[0].headers.count("If-None-Match"), 0u);
  EXPECT_EQ(seen[1].headers.at("If-None-Match"), "*");
  // Each upload carries exactly one of the two preconditions: If-None-Match to create, If-Match to
  // replace.
  EXPECT_EQ(seen[1].headers.count("If-Match"), 0u);
  EXPECT_EQ(seen[1].headers.at("Content-Type"), "application/json");
  EXPECT_EQ(seen[2].headers.at("If-Match"), testing::quoted_sha256("{}"));
  EXPECT_EQ(seen[2].headers.count("If-None-Match"), 0u);
  // The body {"a":1} is 7 bytes long and has to arrive unchanged.
  EXPECT_EQ(seen[2].body_bytes, 7u);
}

TEST(SyncTransport, TheLargestFileIsAccepted) {
  FakeSyncServer<> server(kToken);
  ASSERT_TRUE(server.start());
  // Moving a body of this size both ways may take longer than the default of 10 seconds.
  const platform::HttpClient http = client(60s);
  // Exactly the limit, which must still pass in both directions; OneByteTooManyWithoutLength
  // covers the other side of the boundary.
  std::string largest(kMaxSyncBodyBytes, 'a');
  ASSERT_EQ(error_of(upload_remote_file(http, server_at(server.url()), largest, std::nullopt)), "");
  Result<std::optional<RemoteFile>> fetched = fetch_remote_file(http, server_at(server.url()));
  ASSERT_TRUE(fetched.ok()) << fetched.error();
  EXPECT_EQ((*fetched)->text.size(), kMaxSyncBodyBytes);
}

TEST(SyncTransport, TlsWithAndWithoutTheTestAuthority) {
  const tarnu::testing::TestCertificates& certs = tarnu::testing::test_certificates();
  ASSERT_TRUE(certs.made);
  FakeSyncServer<httplib::SSLServer> server(kToken, certs.cert_file.c_str(), certs.key_file.c_str());
  ASSERT_TRUE(server.start());
  server.set_file("over tls");
  Result<std::optional<RemoteFile>> trusted = fetch_remote_file(client(10s, certs.ca_file), server_at(server.url()));
  ASSERT_TRUE(trusted.ok()) << trusted.error();
  EXPECT_EQ((*trusted)->text, "over tls");
  // The server is the same and still running, so the missing CA file is the one difference. A
  // failed certificate check is reported like any other failed connection.
  EXPECT_EQ(error_of(fetch_remote_file(client(10s), server_at(server.url()))), "连接失败，稍后自动重试");
}

TEST(SyncTransportRaw, A409NamesTheMissingFolderForWebDavOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"webdav", "WebDAV 文件夹不存在，请先在服务器上创建该文件夹"},
      {"server", "WebDAV 上传返回 409"},
  };
  for (const auto& [kind, text] : cases) {
    RawReplyServer server([](int fd, RawReplyServer& self) {
      self.send_all(fd, "HTTP/1.1 409 Conflict\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    });
    // Kind is what varies between the rounds. For WebDAV a 409 on upload means that the parent
    // folder is missing, so the text tells the user to create it; a server's 409 stays a bare
    // status.
    const Config target(kind, server.url(), "u", "p", false);
    EXPECT_EQ(error_of(upload_remote_file(client(), target, "{}", std::nullopt)), text) << kind;
  }
}

// --- Raw replies ---------------------------------------------------------------------

struct RawCase {
  const char* what;
  std::string reply;  // sent whole after the request head, then the connection closes
  // "" when the reply is accepted.
  const char* error;
};

TEST(SyncTransportRaw, RepliesRefusedWithTheirText) {
  // In "bad UTF-8" the byte 0xC3 needs a continuation byte but is followed by "("; ED A0 80 would
  // encode the surrogate U+D800, which UTF-8 forbids. "Cut body" promises 1000 bytes and sends 9.
  // The last case declares 134217729 bytes, one more than 128 MiB, and is refused for its length
  // although just 2 bytes follow.
  const RawCase cases[] = {
      {"lone quote passes", "HTTP/1.1 200 OK\r\nETag: \"\r\nContent-Length: 2\r\n\r\n{}", ""},
      {"redirect, not followed",
       "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/elsewhere\r\nContent-Length: 0\r\n\r\n",
       "WebDAV 返回 302"},
      {"moved", "HTTP/1.1 301 Moved\r\nLocation: /other\r\nContent-Length: 0\r\n\r\n", "WebDAV 返回 301"},
      {"server error", "HTTP/1.1 503 Busy\r\nContent-Length: 0\r\n\r\n", "WebDAV 返回 503"},
      {"bad UTF-8", "HTTP/1.1 200 OK\r\nETag: \"t\"\r\nContent-Length: 4\r\n\r\nab\xC3(", "远端文件编码无效"},
      {"a surrogate", "HTTP/1.1 200 OK\r\nETag: \"t\"\r\nContent-Length: 3\r\n\r\n\xED\xA0\x80", "远端文件编码无效"},
      {"cut body", "HTTP/1.1 200 OK\r\nETag: \"t\"\r\nContent-Length: 1000\r\n\r\nonly this", "同步下载失败"},
      {"declared too long", "HTTP/1.1 200 OK\r\nETag: \"t\"\r\nContent-Length: 134217729\r\n\r\n{}", "同步文件过大"},
  };
  for (const RawCase& c : cases) {
    SCOPED_TRACE(c.what);
    RawReplyServer server([&](int fd, RawReplyServer& self) { self.send_all(fd, c.reply); });
    EXPECT_EQ(error_of(fetch_remote_file(client(), server_at(server.url()))), c.error);
  }
}

// A 200 with the tag given ("" for none) and the body "{}".
std::string tagged_reply(const std::string& tag) {
  // The tag goes out exactly as given, without added quotes, so that a case can send a weak or an
  // unquoted one.
  return "HTTP/1.1 200 OK\r\n" + (tag.empty() ? std::string() : "ETag: " + tag + "\r\n") +
         "Content-Length: 2\r\n\r\n{}";
}

// When each request of a raw server arrived, with the replies it gave in
// turn (the last one repeated).
struct TaggedReplies {
  // The list must not be empty, because serve() falls back on its last entry.
  explicit TaggedReplies(std::vector<std::string> in_turn) : tags(std::move(in_turn)) {}
  RawReplyServer::Serve serve(std::chrono::milliseconds answer_after = 0ms) {
    // The lambda keeps a pointer to this object, so the object has to outlive the server; the
    // tests declare it first, and it is therefore destroyed last.
    return [this, answer_after](int fd, RawReplyServer& self) {
      size_t n = 0;
      {
        std::lock_guard lock(mutex);
        // The number of earlier arrivals selects the reply. The time is taken before the delay
        // below, so it marks when the request came in, not when it was answered.
        n = arrivals.size();
        arrivals.push_back(std::chrono::steady_clock::now());
      }
      // Waits outside the lock, so that seen() is not held up by a slow answer.
      std::this_thread::sleep_for(answer_after);
      // With two tags, requests 0 and 1 get entries 0 and 1, and a third would get min(2, 1) = 1,
      // the last one again.
      self.send_all(fd, tagged_reply(tags[std::min(n, tags.size() - 1)]));
    };
  }
  std::vector<std::chrono::steady_clock::time_point> seen() {
    std::lock_guard lock(mutex);
    return arrivals;
  }

  std::vector<std::string> tags;
  std::mutex mutex;
  std::vector<std::chrono::steady_clock::time_point> arrivals;
};

// Apache tags a file written within the last second weakly: such a reply
// is asked once more when the tag has settled, and refused only when the
// tag is still weak; a reply without a tag is refused at once.
TEST(SyncTransportRaw, AWeakTagIsAskedOnceMore) {
  struct Case {
    const char* what;
    std::vector<std::string> tags;
    const char* error;
    // Tells a refusal at once from one after a second look. In "unquoted" the second reply would
    // be strong, so a needless retry would show up both here and in the error.
    size_t requests;
  };
  const Case cases[] = {
      {"strong at once", {"\"s\""}, "", 1},
      {"weak, then strong", {"W/\"w\"", "\"s\""}, "", 2},
      {"weak twice", {"W/\"w\"", "W/\"w\""}, "WebDAV 未提供强 ETag，无法保护并发修改", 2},
      {"no tag", {""}, "WebDAV 未提供强 ETag，无法保护并发修改", 1},
      {"unquoted", {"s", "\"s\""}, "WebDAV 未提供强 ETag，无法保护并发修改", 1},
  };
  constexpr auto kSettles = 200ms;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TaggedReplies replies(c.tags);
    RawReplyServer server(replies.serve());
    const auto start = std::chrono::steady_clock::now();
    Result<std::optional<RemoteFile>> fetched = fetch_remote_file(client(), server_at(server.url()), kSettles);
    EXPECT_EQ(error_of(fetched), c.error);
    if (fetched.ok()) {
      ASSERT_TRUE(fetched->has_value());
      EXPECT_EQ((*fetched)->etag, "\"s\"");
      EXPECT_EQ((*fetched)->text, "{}");
    }
    const auto seen = replies.seen();
    ASSERT_EQ(seen.size(), c.requests);
    if (seen.size() == 2) {
      // start is taken just before the fetch, slightly ahead of the first request, so a wait
      // counted from that request always meets this bound.
      EXPECT_GE(seen[1] - start, kSettles);
    }
  }
}

// The server dates a request when it arrives: the second look is timed
// from the first request, not from its slow answer.
TEST(SyncTransportRaw, TheSecondLookIsTimedFromTheFirstRequest) {
  // The first answer comes after about 400 ms. Counted from the request, the second look falls at
  // about 600 ms; counted from the answer, it would fall at 1000 ms or later, which the upper
  // bound rules out.
  constexpr auto kSettles = 600ms;
  constexpr auto kSlowAnswer = 400ms;
  TaggedReplies replies({"W/\"w\"", "\"s\""});
  RawReplyServer server(replies.serve(kSlowAnswer));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(error_of(fetch_remote_file(client(), server_at(server.url()), kSettles)), "");
  const auto seen = replies.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_GE(seen[1] - start, kSettles);
  EXPECT_LT(seen[1] - start, kSlowAnswer + kSettles) << "counted from the first answer";
}

TEST(SyncTransportRaw, AnEndlessUntaggedBodyIsRefusedUnread) {
  RawReplyServer server([](int fd, RawReplyServer& self) {
    // A small send buffer limits how much the kernel takes while nobody reads. Otherwise the byte
    // count below would say little about what the client consumed.
    int buffer = 64 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    if (!self.send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n")) return;
    const std::string chunk(16 * 1024, 'x');
    // Ends when the server is being stopped or when sending fails because the client has closed
    // the connection.
    while (!self.stopping && self.send_all(fd, chunk)) {
    }
  });
  EXPECT_EQ(error_of(fetch_remote_file(client(), server_at(server.url()))),
            "WebDAV 未提供强 ETag，无法保护并发修改");
  // Gives the server time to push more, in case the client still holds the connection open.
  std::this_thread::sleep_for(100ms);
  // Below 1 MiB the amount is explained by socket buffers; a client that kept reading the body
  // would let it grow far beyond that.
  EXPECT_LT(server.sent.load(), size_t{1} << 20) << "bytes the server could send";
  RecordProperty("sent", std::to_string(server.sent.load()));
}

TEST(SyncTransportRaw, ADeclaredLengthPastTheLimitIsNotRead) {
  // The body never comes; the refusal must not wait for it.
  RawReplyServer server([](int fd, RawReplyServer& self) {
    self.send_all(fd, "HTTP/1.1 200 OK\r\nETag: \"t\"\r\nContent-Length: 999999999999\r\n\r\n");
    tarnu::testing::stall(self.stopping, 5s);
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(error_of(fetch_remote_file(client(), server_at(server.url()))), "同步文件过大");
  // The server stalls for 5 seconds and the client's time-out is 10, so an answer within 2 can
  // come only from the declared length.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST(SyncTransportRaw, OneByteTooManyWithoutLength) {
  RawReplyServer server([](int fd, RawReplyServer& self) {
    if (!self.send_all(fd, "HTTP/1.1 200 OK\r\nETag: \"t\"\r\nConnection: close\r\n\r\n")) return;
    const std::string chunk(1 << 20, 'a');
    // Adds up to exactly the limit only if the limit is a whole multiple of 1 MiB: 128 MiB would
    // be 128 chunks. A remainder would be dropped by the division, and the extra byte would no
    // longer cross the limit.
    for (size_t i = 0; i < kMaxSyncBodyBytes / chunk.size(); ++i) {
      if (!self.send_all(fd, chunk)) return;
    }
    // No length was declared, so this byte can be caught only by counting what arrives.
    self.send_all(fd, "a");
  });
  EXPECT_EQ(error_of(fetch_remote_file(client(60s), server_at(server.url()))), "同步文件过大");
}

TEST(SyncTransportRaw, NoReply) {
  // A stall past the time-out, a closed port, and an upload that is read
  // and never answered.
  RawReplyServer stalled([](int, RawReplyServer& self) { tarnu::testing::stall(self.stopping, 5s); });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(error_of(fetch_remote_file(client(1s), server_at(stalled.url()))), "连接失败，稍后自动重试");
  // Between the client's time-out of 1 second and the stall of 5, so it is the time-out that ended
  // the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);

  // A port with no listener, so the connection is refused immediately instead of timing out.
  const std::string closed =
      "http://127.0.0.1:" + std::to_string(tarnu::testing::free_loopback_port()) + "/api/sync";
  EXPECT_EQ(error_of(fetch_remote_file(client(), server_at(closed))), "连接失败，稍后自动重试");
  // An upload without an answer has its own text: the client cannot know from silence whether the
  // file was stored.
  EXPECT_EQ(error_of(upload_remote_file(client(), server_at(closed), "x", std::nullopt)),
            "上传未确认，稍后自动重试");

  // Returns without sending anything, so the connection ends with no status line.
  RawReplyServer silent([](int, RawReplyServer&) {});
  EXPECT_EQ(error_of(upload_remote_file(client(), server_at(silent.url()), "{}", std::nullopt)),
            "上传未确认，稍后自动重试");
}

}  // namespace
}  // namespace tarnu::sync
