// The bridge's requests over a real socket on a real vault: the prepare
// reply, the unlocked test before the URL, the idle rule that reads and
// changes nothing, a poisoned lock, the commit and its reduced snapshot,
// nothing SECRET in the replies about stored accounts and identities,
// bad input of every kind, and one request per connection.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <string>
#include <thread>
#include <vector>

#include "bridge/bridge_request.hpp"
#include "bridge_fixture.hpp"
#include "secret_accounts.hpp"
#include "platform/steady_clock.hpp"

namespace tarnu::bridge::testing {
namespace {

// Replies are compared byte for byte, so the order of the keys and the absence of spaces are part
// of what these texts check.
const std::string kBad = R"({"error":"请求格式无效","ok":false})";
// One text serves for a missing vault, a locked one and a session idle for too long, so the client
// cannot tell these apart.
const std::string kNotReady = R"({"error":"Tarnu 未运行或仍处于锁定状态","ok":false})";
const std::string kPrepareGithub =
    R"({"action":"prepare_capture","title":"GitHub · Sign in","url":"https://GitHub.com:443/login?next=/x#y"})";
const std::string kGithubPage = R"({"favicon":null,"title":"GitHub · Sign in","url":"https://github.com"})";

// The store lists entities in the order of their rows' random ids, so the
// identities' order is taken from the vault as stored; their texts are
// written out here.
std::string prepared(const vault::Snapshot& stored, const std::string& page) {
  // Ids paired with the JSON expected for them. The entity `lower` of `identity_vault` is missing
  // on purpose: its category is `email` in lower case, which is not offered.
  const std::vector<std::pair<std::string, std::string>> offered = {
      {"mail", R"({"category":"Email","id":"mail","name":"me@example.com"})"},
      {"me", R"({"category":"Identity","id":"me","name":"Me"})"},
      {"work", R"({"category":"Email","id":"work","name":"work@example.com"})"},
  };
  std::string list;
  // The outer loop runs over the stored entities, so their order decides the order of the list. If
  // the store holds work, mail, me, the text lists work, mail, me, with a comma before each but
  // the first.
  for (const domain::Entity& e : stored.entities) {
    for (const auto& [id, text] : offered) {
      if (e.id == id) list += (list.empty() ? "" : ",") + text;
    }
  }
  // `page` is inserted as it stands, so callers must pass it as compact JSON with its keys already
  // in the reply's order.
  return R"({"data":{"identities":[)" + list + R"(],"page":)" + page + R"(},"ok":true})";
}

json::Value parsed(const std::string& text) {
  Result<json::Value> v = json::parse_value(text, 128);
  // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value. After
  // a failure the caller goes on with a default Value.
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? std::move(*v) : json::Value();
}

size_t accounts_in(const vault::Snapshot& s) {
  size_t n = 0;
  // The comparison adds 1 for a match and 0 otherwise.
  for (const domain::Entity& e : s.entities) n += e.category == "Website Account";
  return n;
}

TEST_F(BridgeTest, PrepareShowsTheOriginAndTheIdentitiesAndWritesNothing) {
  create_vault();
  start();
  const uint64_t revision = stored().revision;
  EXPECT_EQ(call(kPrepareGithub), prepared(stored(), kGithubPage));
  // Port 8080 is not the default for http, so it stays in the origin while the path `/a` is
  // dropped. The favicon comes back unchanged.
  EXPECT_EQ(
      call(R"({"action":"prepare_capture","title":"x","url":"http://example.com:8080/a","favicon":"data:,i"})"),
      prepared(stored(), R"({"favicon":"data:,i","title":"x","url":"http://example.com:8080"})"));
  EXPECT_EQ(call(R"({"action":"prepare_capture","title":"x","url":"ftp://example.com/"})"),
            R"({"error":"仅接受 http/https 网页","ok":false})");
  // The same revision after two served requests and one refused shows that a prepare saves
  // nothing.
  EXPECT_EQ(stored().revision, revision);
}

TEST_F(BridgeTest, VaultWithoutIdentitiesOffersNone) {
  vault::Snapshot s = vault::test_vault::small_vault();
  s.entities.erase(s.entities.begin());  // the e-mail address
  // The links are cleared as well, so that none can still name the entity just erased.
  s.relations.clear();
  create_vault(s);
  start();
  // The array form is used here, and it gets the same kind of reply as the object form. With
  // nobody to offer, `identities` is an empty list and the request still succeeds.
  EXPECT_EQ(call(R"(["prepare_capture","T","https://a.example/",null])"),
            R"({"data":{"identities":[],"page":{"favicon":null,"title":"T","url":"https://a.example"}},"ok":true})");
}

TEST_F(BridgeTest, LockedVaultIsRefusedBeforeTheUrlIsLookedAt) {
  start();  // no vault at all
  // The URL is invalid on purpose. If it were looked at first, the reply would carry an error
  // about the page and reveal that the order of the tests had changed.
  EXPECT_EQ(call(R"({"action":"prepare_capture","title":"T","url":"not a url"})"), kNotReady);
  // The running server shares `state_->vault` with the fixture, so it sees the new vault without a
  // restart. `create_vault` leaves it unlocked, hence the explicit lock that follows.
  create_vault();
  (void)state_->vault->with([](store::VaultSession& s) -> Result<bool> {
    s.lock_session();
    return true;
  });
  EXPECT_EQ(call(R"({"action":"prepare_capture","title":"T","url":"not a url"})"), kNotReady);
  EXPECT_EQ(call(R"({"action":"commit_capture","title":"T","url":"not a url","identity_id":"mail"})"), kNotReady);
}

// Time is simulated: the session gets a limit of 5 minutes, the clock jumps 6 minutes ahead, and
// then goes back 2. The bridge must refuse in the first state and serve in the second, with no
// unlock between them.
TEST_F(BridgeTest, AnExpiredSessionIsRefusedAndLeftAsItWas) {
  create_vault();
  start();
  std::chrono::nanoseconds now = platform::steady_now();
  // The lambda holds `now` by reference, so each later change of the variable moves the clock at
  // once.
  platform::set_steady_clock_for_testing([&now] { return now; });
  (void)state_->vault->with([](store::VaultSession& s) -> Result<bool> {
    s.set_idle_timeout(std::chrono::minutes(5));
    // The activity time is set after the test clock is in place, so that the idle time is counted
    // from the simulated `now`.
    s.touch();
    return true;
  });
  now += std::chrono::minutes(6);
  EXPECT_EQ(call(kPrepareGithub), kNotReady);
  EXPECT_EQ(call(R"({"action":"commit_capture","title":"T","url":"https://a.example","identity_id":"mail"})"),
            kNotReady);
  // The key is read directly from the session. A refusal that had also locked the vault would have
  // dropped it, and the last prepare of this test would then fail too.
  const bool key_kept =
      state_->vault->with([](store::VaultSession& s) -> Result<bool> { return s.vault_key() != nullptr; }).value();
  EXPECT_TRUE(key_kept) << "the bridge's test must not apply the idle lock";
  now -= std::chrono::minutes(2);  // 4 minutes idle: the activity time was not refreshed either
  EXPECT_EQ(call(kPrepareGithub), prepared(stored(), kGithubPage));
  // The installed lambda refers to a local variable, so it must be taken out before this function
  // returns. The checks after its installation are EXPECTs, which do not leave the test early.
  platform::set_steady_clock_for_testing(nullptr);
}

TEST_F(BridgeTest, PoisonedLockGetsItsOwnText) {
  create_vault();
  start();
  // An exception that escapes the callback poisons the lock. The caller gets a `SlotFault` in
  // place of the `runtime_error` thrown inside, and later requests meet the poisoned state.
  EXPECT_THROW(
      (void)state_->vault->with([](store::VaultSession&) -> Result<bool> { throw std::runtime_error("x"); }),
      commands::SlotFault);
  EXPECT_EQ(call(kPrepareGithub), R"({"error":"Vault 状态锁定失败","ok":false})");
  // A commit meets the same poisoned lock as a prepare and must give the same text, not the one
  // for a locked vault.
  EXPECT_EQ(call(R"({"action":"commit_capture","title":"T","url":"https://a.example","identity_id":"mail"})"),
            R"({"error":"Vault 状态锁定失败","ok":false})");
}

// A vault with secrets, AI settings and over 2 MiB of JSON: the commit's
// reply still shows only the new account and its link.
vault::Snapshot big_secret_vault() {
  using namespace vault::test_vault;
  vault::Snapshot s = identity_vault();
  // The entity and its field are both SECRET, and the field holds the word `hunter2`, which the
  // commit test searches for in the reply.
  s.entities.push_back(make_entity("safe", "Bank login", "Service", "SECRET"));
  s.entities.back().fields = {make_field("safe", "branch", "text", json::Value("hunter2 branch"), "SECRET")};
  // 2,200 bodies of 1,000 bytes make 2,200,000 bytes, already more than 2 MiB (2,097,152) before
  // names and keys are counted.
  for (int i = 0; i < 2200; ++i) {
    const std::string id = "bulk-" + std::to_string(i);
    s.entities.push_back(make_entity(id, "Bulk " + std::to_string(i), "Note"));
    s.entities.back().fields = {make_field(id, "body", "text", json::Value(std::string(1000, 'b')))};
  }
  // With AI settings stored, a reply that copied the whole snapshot would contain the key
  // `aiConfig`, which the commit test looks for.
  Result<json::Value> config = json::parse_value(
      R"({"kind":"local","baseUrl":"http://127.0.0.1:11435","model":"qwen3.5:4b-q4_K_M","apiKey":"","responseFormat":"json_object"})");
  s.ai_config = json::record_from_value<ai::AiConfig>(std::move(*config)).value();
  return s;
}

TEST_F(BridgeTest, CommitSavesTheAccountAndShowsOnlyItAndItsLink) {
  create_vault(big_secret_vault());
  start();
  std::string whole;
  json::write_record(whole, stored());
  // Guards the test's own premise. At more than 2 MiB the full snapshot could not fit in a frame
  // of at most 1 MiB, so a reply can only arrive if it is reduced.
  ASSERT_GT(whole.size(), size_t{2} << 20);

  const std::string reply = call(
      R"({"action":"commit_capture","title":"Example","url":"https://example.org/a?b=1","identity_id":"work"})");
  // Ends the test before an oversized reply is parsed, and prints just its first 300 bytes.
  ASSERT_LT(reply.size(), 2000u) << reply.substr(0, 300);
  const json::Value envelope = parsed(reply);
  const vault::Snapshot after = stored();
  // Exactly one account must exist, or the loop below, which keeps the last match, could pick the
  // wrong one.
  ASSERT_EQ(accounts_in(after), 1u);
  domain::Entity account;
  for (const domain::Entity& e : after.entities) {
    if (e.category == "Website Account") account = e;
  }
  std::vector<domain::Relation> links;
  // Links are chosen by their source, the new account. The single one found must lead to `work`,
  // the identity named in the request.
  for (const domain::Relation& r : after.relations) {
    if (r.source_id == account.id) links.push_back(r);
  }
  ASSERT_EQ(links.size(), 1u);
  const domain::Relation link = links[0];
  EXPECT_EQ(link.target_id, "work");
  EXPECT_EQ(link.type, "REGISTERED_WITH");

  // The expected snapshot is built from the stored account and link, so ids and times made during
  // the commit need not be known beforehand. Everything not set here keeps its default, so an
  // extra entity or link in the reply makes the comparison fail.
  vault::Snapshot expected;
  expected.revision = after.revision;
  expected.entities = {account};
  expected.relations = {link};
  json::Object data;
  data.insert("entityId", json::Value(account.id));
  data.insert("snapshot", json::record_to_value(expected));
  json::Object expected_envelope;
  expected_envelope.insert("data", json::Value(std::move(data)));
  expected_envelope.insert("ok", json::Value(true));
  // Both sides go through the same writer, so a difference here lies in the content. The raw bytes
  // of the reply are checked separately below.
  EXPECT_EQ(json::to_compact_text(envelope), json::to_compact_text(json::Value(std::move(expected_envelope))));
  // `"mail"` is the id of an identity that was not chosen. It is searched for with its quotes, so
  // that only the whole id matches and not a part of some longer text.
  for (const char* absent : {"SECRET", "aiConfig", "hunter2", "bulk-", "\"mail\""}) {
    EXPECT_EQ(reply.find(absent), std::string::npos) << absent;
  }
  // Keys at every depth in byte order, the events list present and empty.
  EXPECT_NE(reply.find(R"("events":[],"relations":[{"createdAt")"), std::string::npos) << reply;

  // The same account again changes nothing and answers the same entity.
  const std::string again =
      call(R"({"action":"commit_capture","title":"Other","url":"https://example.org/","identity_id":"work"})");
  // The origin and the identity are the same as before, while the path and the title differ. Equal
  // replies mean that the stored account is found again and keeps its first title.
  EXPECT_EQ(again, reply);
  EXPECT_EQ(stored().revision, after.revision);
}

// Accounts already stored answer the stored entity: never a SECRET field,
// link or account, and the prepare offers no SECRET identity.
TEST_F(BridgeTest, ReusedAccountsAndThePrepareCarryNothingSecret) {
  create_vault(secret_accounts_vault());
  start();
  // Read once before the calls, as no case may change it. The same number then completes each
  // expected reply.
  const uint64_t revision = stored().revision;
  EXPECT_EQ(call(kSecretVaultPrepare), kSecretVaultPrepared);
  for (const ReuseCase& c : secret_reuse_cases()) {
    SCOPED_TRACE(c.why);
    const std::string reply = call(c.request);
    EXPECT_EQ(reply, with_revision(c.reply, revision));
    // The comparison above would accept a secret that had been written into the expected text by
    // mistake. This search does not depend on that text.
    for (const std::string& secret : secret_texts()) EXPECT_EQ(reply.find(secret), std::string::npos) << secret;
  }
  EXPECT_EQ(stored().revision, revision) << "a reuse writes nothing";
  // The three accounts of the starting vault are still the only ones, so no case made a second
  // copy.
  EXPECT_EQ(accounts_in(stored()), 3u);
}

// Errors raised while the account is being saved reach the client with their own text, unlike
// malformed requests, which share one general message.
TEST_F(BridgeTest, CommitRefusalsPassTheVaultsText) {
  create_vault();
  start();
  // `me` is refused because it is ARCHIVED, although a prepare does offer it: the commit is
  // stricter about the status. `lower` is refused because its category is `email` in lower case.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"action":"commit_capture","title":"T","url":"https://a.example","identity_id":"me"})",
       R"({"error":"选择的身份不存在或未启用","ok":false})"},
      {R"({"action":"commit_capture","title":"T","url":"https://a.example","identity_id":"lower"})",
       R"({"error":"选择的身份不存在或未启用","ok":false})"},
      {R"({"action":"commit_capture","title":"T","url":"mailto:x@y","identity_id":"mail"})",
       R"({"error":"仅接受 http/https 网页","ok":false})"},
      {R"({"action":"commit_capture","title":")" + std::string(2001, 't') +
           R"(","url":"https://a.example","identity_id":"mail"})",
       R"({"error":"捕获内容过长","ok":false})"},
  };
  const uint64_t revision = stored().revision;
  for (const auto& [request, expected] : cases) {
    // One request has a title of 2,001 characters, so the trace shows only the first 80.
    SCOPED_TRACE(request.substr(0, 80));
    EXPECT_EQ(call(request), expected);
  }
  EXPECT_EQ(stored().revision, revision);
}

// `nested(2)` gives `[[1]]`: the count is the number of arrays around the inner value.
std::string nested(int levels, const std::string& inner = "1") {
  return std::string(static_cast<size_t>(levels), '[') + inner + std::string(static_cast<size_t>(levels), ']');
}

TEST_F(BridgeTest, BadInputIsRefusedAndChangesNothing) {
  create_vault();
  start();
  const uint64_t revision = stored().revision;
  // Ends just after the key `x`, so the caller adds a value and the closing brace. The object
  // itself is one level: `nested(127)` inside it makes 128 and is served, `nested(128)` makes 129
  // and is refused.
  const std::string prepare_head = R"({"action":"prepare_capture","title":"T","url":"https://a.example","x":)";
  std::string at_limit = R"({"action":"prepare_capture","title":"T","url":"https://a.example","pad":")";
  // The 2 bytes subtracted leave room for the closing quote and brace, which brings the text to
  // exactly `kMaxFrameBytes`.
  at_limit += std::string(kMaxFrameBytes - at_limit.size() - 2, 'p') + "\"}";
  ASSERT_EQ(at_limit.size(), kMaxFrameBytes);

  // `bytes` is everything that is sent, header included, so that a row can give a wrong or
  // incomplete length.
  struct Case {
    const char* why;
    std::string bytes;
    std::string expected;
  };
  // Worked out once for all served rows. This holds because no row saves anything, so the order of
  // the stored identities stays the same during the loop.
  const std::string served = prepared(stored(), R"({"favicon":null,"title":"T","url":"https://a.example"})");
  // The rows with a cut length or body depend on `round_trip_bytes` closing its sending side after
  // the write. The bridge then sees the end of the input and can answer at once, where it would
  // otherwise wait for the remaining bytes.
  const std::vector<Case> cases = {
      {"length 0", std::string(4, '\0'), kBad},
      {"length 1 MiB + 1, refused before the body", frame_header(kMaxFrameBytes + 1), kBad},
      {"length field cut short", std::string("\x05\x00", 2), kBad},
      {"body cut short", frame_header(100) + R"({"action":)", kBad},
      {"not JSON", frame_of("{nope"), kBad},
      {"text after the value", frame_of(R"({"action":"prepare_capture","title":"T","url":"u"} x)"), kBad},
      {"invalid UTF-8", frame_of("[\"prepare_capture\",\"\xff\",\"u\",null]"), kBad},
      {"129 levels", frame_of(nested(129)), kBad},
      {"129 levels under an ignored key", frame_of(prepare_head + nested(128) + "}"), kBad},
      {"128 levels under an ignored key is served", frame_of(prepare_head + nested(127) + "}"), served},
      {"1 MiB exactly is served", frame_of(at_limit), served},
      {"whitespace around the value is allowed",
       frame_of(" \n[\"prepare_capture\",\"T\",\"https://a.example\",null]\t "), served},
      {"another tag", frame_of(R"({"action":"export_vault","title":"T","url":"u"})"), kBad},
      {"a missing field", frame_of(R"({"action":"commit_capture","title":"T","url":"https://a.example"})"), kBad},
      {"a wrong type", frame_of(R"({"action":"prepare_capture","title":"T","url":["https://a.example"]})"), kBad},
      {"a 5-element prepare", frame_of(R"(["prepare_capture","T","https://a.example",null,"mail"])"), kBad},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // `call` would put a correct header before the body, so the raw form is used here.
    EXPECT_EQ(round_trip_bytes(server_->socket_path(), c.bytes), c.expected);
  }
  EXPECT_EQ(stored().revision, revision);
  // After all the refusals the same server still answers a good request in full.
  EXPECT_EQ(call(kPrepareGithub), prepared(stored(), kGithubPage));
}

TEST(BridgeFrame, AValueOverTheLimitIsNotWrittenAtAll) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  platform::UniqueFd a(pair[0]), b(pair[1]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Two quotes and `kMaxFrameBytes - 1` letters make one byte more than the limit.
  const std::string over = "\"" + std::string(kMaxFrameBytes - 1, 'x') + "\"";
  ASSERT_EQ(over.size(), kMaxFrameBytes + 1);
  Result<void> refused = write_bridge_frame(a.get(), over, deadline);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "message length");
  // Closing the sending end lets the read below finish. Bytes already written would still be
  // delivered before the close, so an immediate `Closed` proves that not even the header was sent.
  a.reset();
  char byte;
  EXPECT_EQ(platform::read_exact(b.get(), &byte, 1, deadline), platform::IoStatus::Closed) << "bytes were written";

  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  platform::UniqueFd c(pair[0]), d(pair[1]);
  // Dropping the opening quote gives exactly the limit. The result is no longer valid JSON, which
  // does not matter here: the frame writer accepts it.
  const std::string at_limit = over.substr(1);
  // The write runs in its own thread because 1 MiB may not fit in the socket's buffer. Writing and
  // reading in a single thread could then block until the deadline.
  std::thread writer([&] { EXPECT_TRUE(write_bridge_frame(c.get(), at_limit, deadline).ok()); });
  std::string header(4, '\0');
  ASSERT_EQ(platform::read_exact(d.get(), header.data(), 4, deadline), platform::IoStatus::Done);
  // The length 4 is passed explicitly, since a plain literal would end at its first zero byte. The
  // third byte counts 65,536s: 16 times 65,536 is 1,048,576.
  EXPECT_EQ(header, std::string("\x00\x00\x10\x00", 4));  // 1,048,576, little-endian
  std::string body(kMaxFrameBytes, '\0');
  EXPECT_EQ(platform::read_exact(d.get(), body.data(), body.size(), deadline), platform::IoStatus::Done);
  writer.join();
}

TEST_F(BridgeTest, OneRequestPerConnection) {
  create_vault();
  start();
  const uint64_t revision = stored().revision;
  // Both frames go out in one write, so the second is already waiting when the first is answered.
  // It is a valid commit, and would change the revision if the bridge ran it.
  const std::string two =
      frame_of(kPrepareGithub) +
      frame_of(R"({"action":"commit_capture","title":"T","url":"https://a.example","identity_id":"mail"})");
  // The connection is handled by hand because `round_trip` stops after one reply and could not
  // show what follows it.
  Result<platform::UniqueFd> fd = platform::connect_unix_socket(server_->socket_path());
  ASSERT_TRUE(fd.ok());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  ASSERT_EQ(platform::write_all(fd->get(), two, deadline), platform::IoStatus::Done);
  const std::string expected = prepared(stored(), kGithubPage);
  // Room for the 4 header bytes and exactly the expected body, so that the next read starts where
  // a second reply would.
  std::string reply(4 + expected.size(), '\0');
  ASSERT_EQ(platform::read_exact(fd->get(), reply.data(), reply.size(), deadline), platform::IoStatus::Done);
  EXPECT_EQ(reply.substr(4), expected);
  char more;
  // `Closed` means the end of the stream came without another byte, so the second frame got
  // neither a reply nor an error.
  EXPECT_EQ(platform::read_exact(fd->get(), &more, 1, deadline), platform::IoStatus::Closed);
  EXPECT_EQ(stored().revision, revision);
}

}  // namespace
}  // namespace tarnu::bridge::testing
