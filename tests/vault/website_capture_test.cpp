// Website accounts from the browser extension: the URL rules, the checks in
// their order, the identity look-up, the new account's records, the reuse
// of an account already linked to the identity, and the name rule.
#include "vault/website_capture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memory_vault.hpp"
#include "platform/clock.hpp"
#include "vault_fixture.hpp"

namespace tarnu::vault {
namespace {

using namespace test_vault;
using testing::MemoryVault;

const std::string kOk;
const std::string kBadUrl = "网页 URL 无效";
const std::string kNotWebPage = "仅接受 http/https 网页";
const std::string kTooLong = "捕获内容过长";
const std::string kNoIdentity = "选择的身份不存在或未启用";
const std::string kLocked = "Vault 已锁定，请重新解锁";

// small_vault() with an Identity beside its Email, and a planned and an
// archived e-mail address.
Snapshot identities() {
  Snapshot s = small_vault();
  s.entities.push_back(make_entity("me", "Me", "Identity"));
  s.entities.push_back(make_entity("planned", "new@example.com", "Email"));
  s.entities.back().status = "PLANNED";
  s.entities.push_back(make_entity("old", "old@example.com", "Email"));
  s.entities.back().status = "ARCHIVED";
  s.entities.push_back(make_entity("lower", "x@example.com", "email"));
  return s;
}

TEST(CheckWebPageUrl, OriginOrMessage) {
  struct Case {
    const char* url;
    std::string expected;  // the origin, or the message
  };
  const std::vector<Case> cases = {
      {"https://WWW.Example.COM:443/a/b?q=1#top", "https://www.example.com"},
      {"http://example.com:8080/x", "http://example.com:8080"},
      {"http://example.com:80/", "http://example.com"},
      {"HTTPS://example.com", "https://example.com"},
      {"https://user:secret@example.com/login", "https://example.com"},
      {"https://b\xC3\xBC"
       "cher.example/",
       "https://xn--bcher-kva.example"},
      {"http://[::1]:5011/", "http://[::1]:5011"},
      {"http://127.0.0.1/", "http://127.0.0.1"},
      {"ftp://example.com/file", kNotWebPage},
      {"mailto:me@example.com", kNotWebPage},
      {"file:///etc/passwd", kNotWebPage},
      {"not a url", kBadUrl},
      {"", kBadUrl},
      {"https://", kBadUrl},
      {"/relative/path", kBadUrl},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const Result<std::string> r = check_web_page_url(c.url);
    EXPECT_EQ(r.ok() ? *r : r.error(), c.expected);
  }
}

struct Request {
  std::string title = "GitHub";
  std::string url = "https://github.com/login";
  std::string identity = "mail";
  bool locked = false;
};

TEST(SaveWebsiteAccount, ChecksInTheirOrder) {
  const std::string url_of_8192 = "https://example.com/" + std::string(8192 - 20, 'a');
  using Case = test_support::ChangeCase<Request>;
  const std::vector<Case> cases = {
      {"a valid request", [](Request&) {}, kOk},
      {"locked", [](Request& q) { q.locked = true; }, kLocked},
      {"locked before everything else",
       [](Request& q) {
         q.locked = true;
         q.title = std::string(3000, 'x');
       },
       kLocked},
      {"a title of 2000 bytes", [](Request& q) { q.title = std::string(2000, 'x'); }, kOk},
      {"a title of 2001 bytes", [](Request& q) { q.title = std::string(2001, 'x'); }, kTooLong},
      {"a title of 667 three-byte characters",
       [](Request& q) {
         q.title.clear();
         for (int i = 0; i < 667; ++i) q.title += "\xE4\xB8\xAD";
       },
       kTooLong},
      {"a URL of 8192 bytes", [&](Request& q) { q.url = url_of_8192; }, kOk},
      {"a URL of 8193 bytes", [&](Request& q) { q.url = url_of_8192 + "a"; }, kTooLong},
      {"an overlong title before an unknown identity",
       [](Request& q) {
         q.title = std::string(2001, 'x');
         q.identity = "nobody";
       },
       kTooLong},
      {"an unknown identity", [](Request& q) { q.identity = "nobody"; }, kNoIdentity},
      {"a PLANNED identity", [](Request& q) { q.identity = "planned"; }, kNoIdentity},
      {"an ARCHIVED identity", [](Request& q) { q.identity = "old"; }, kNoIdentity},
      {"category written in lower case", [](Request& q) { q.identity = "lower"; }, kNoIdentity},
      {"an entity that is no identity", [](Request& q) { q.identity = "github"; }, kNoIdentity},
      {"an Identity", [](Request& q) { q.identity = "me"; }, kOk},
      {"an unknown identity before a bad URL",
       [](Request& q) {
         q.identity = "nobody";
         q.url = "ftp://x";
       },
       kNoIdentity},
      {"an ftp URL", [](Request& q) { q.url = "ftp://github.com"; }, kNotWebPage},
      {"no URL at all", [](Request& q) { q.url = "github"; }, kBadUrl},
  };
  test_support::run_change_cases(
      cases, [] { return Request{}; },
      [](const Request& q) {
        MemoryVault vault(identities());
        if (q.locked) vault.lock();
        const Result<WebsiteAccount> r = save_website_account(vault, q.title, q.url, q.identity);
        if (!r.ok()) {
          EXPECT_EQ(vault.saves(), 0);
        }
        return r.ok() ? std::string() : r.error();
      });
}

TEST(SaveWebsiteAccount, NewAccountRecords) {
  int clock_reads = 0;
  platform::set_clock_for_testing([&] {
    ++clock_reads;
    return platform::UtcTime{1767225600 + clock_reads, 0};  // each read a second later
  });
  int made = 0;
  const auto ids = [&] { return "id-" + std::to_string(++made); };

  MemoryVault vault(identities());
  const Result<WebsiteAccount> r =
      save_website_account(vault, "GitHub", "https://user:pw@GitHub.com:443/login?next=/", "mail", ids);
  platform::set_clock_for_testing(nullptr);
  ASSERT_TRUE(r.ok()) << r.error();

  // The three times are the capture's first reading of the clock, so one
  // reading serves them all.
  EXPECT_EQ(r->entity_id, "id-1");
  EXPECT_EQ(r->snapshot, vault.stored());
  EXPECT_EQ(r->snapshot.revision, 6u);
  const domain::Entity& e = r->snapshot.entities.back();
  domain::Entity expected = make_entity("id-1", "GitHub", "Website Account");
  expected.template_id = "website-account";
  expected.tags = {"captured"};
  expected.created_at = expected.updated_at = "2026-01-01T00:00:01+00:00";
  expected.fields = {make_field("id-1", "origin", "url", json::Value("https://github.com"))};
  expected.fields[0].id = "id-2";
  EXPECT_EQ(e, expected);
  EXPECT_EQ(r->snapshot.relations.back(), (domain::Relation{"id-3", "id-1", "REGISTERED_WITH", "mail", std::nullopt,
                                                            "PRIVATE", "2026-01-01T00:00:01+00:00"}));

  // An Identity is linked by the other type.
  const Result<WebsiteAccount> second = save_website_account(vault, "GitHub", "https://github.com", "me");
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(second->snapshot.relations.back().type, "AUTHENTICATES_WITH");
}

TEST(SaveWebsiteAccount, NameFromTheTrimmedTitle) {
  std::string chinese_300;
  for (int i = 0; i < 300; ++i) chinese_300 += "\xE4\xB8\xAD";
  std::string chinese_200;
  for (int i = 0; i < 200; ++i) chinese_200 += "\xE4\xB8\xAD";
  struct Case {
    const char* what;
    std::string title;
    std::string name;
  };
  const std::vector<Case> cases = {
      {"as received", "GitHub: Where the world builds", "GitHub: Where the world builds"},
      {"blank: the host", " \t\xE3\x80\x80\n", "github.com"},
      {"empty: the host", "", "github.com"},
      {"trimmed", "  GitHub  ", "GitHub"},
      {"300 characters: the first 200", std::string(300, 'a'), std::string(200, 'a')},
      {"200 characters counted as characters, not bytes", chinese_300, chinese_200},
      {"trimmed before it is cut", std::string(50, ' ') + std::string(250, 'b'), std::string(200, 'b')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryVault vault(identities());
    const Result<WebsiteAccount> r = save_website_account(vault, c.title, "https://github.com/x", "mail");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->snapshot.entities.back().name, c.name);
  }
}

TEST(SaveWebsiteAccount, ReuseOnlyAnAccountLinkedToTheIdentity) {
  MemoryVault vault(identities());
  const Result<WebsiteAccount> first = save_website_account(vault, "GitHub", "https://github.com/login", "mail");
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_EQ(vault.saves(), 1);

  // Another page of the same origin, the same identity: nothing is written.
  const Result<WebsiteAccount> again = save_website_account(vault, "Other", "https://GITHUB.com/settings", "mail");
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->entity_id, first->entity_id);
  EXPECT_EQ(vault.saves(), 1);
  EXPECT_EQ(again->snapshot.revision, first->snapshot.revision);

  // Another identity: a second account beside the first.
  const Result<WebsiteAccount> other = save_website_account(vault, "GitHub", "https://github.com", "me");
  ASSERT_TRUE(other.ok()) << other.error();
  EXPECT_NE(other->entity_id, first->entity_id);
  EXPECT_EQ(vault.saves(), 2);

  // Another port is another origin.
  const Result<WebsiteAccount> port = save_website_account(vault, "GitHub", "https://github.com:8443", "mail");
  ASSERT_TRUE(port.ok()) << port.error();
  EXPECT_NE(port->entity_id, first->entity_id);

  // The relation removed: the same identity gets a new account.
  Snapshot unlinked = vault.stored();
  std::erase_if(unlinked.relations, [&](const domain::Relation& r) { return r.source_id == first->entity_id; });
  MemoryVault vault2(unlinked);
  const Result<WebsiteAccount> relinked = save_website_account(vault2, "GitHub", "https://github.com", "mail");
  ASSERT_TRUE(relinked.ok()) << relinked.error();
  EXPECT_NE(relinked->entity_id, first->entity_id);
  EXPECT_EQ(vault2.saves(), 1);
}

TEST(SaveWebsiteAccount, ReuseLooksOnlyAtWebsiteAccountsAndTheirFirstOriginField) {
  Snapshot s = identities();
  // A Service entity with the origin linked to the identity is not an
  // account; an origin written with capitals is another text.
  s.entities[1].fields.push_back(make_field("github", "origin", "url", json::Value("https://github.com")));
  domain::Entity odd = make_entity("odd", "Odd", "Website Account");
  odd.fields = {make_field("odd", "origin", "url", json::Value("https://GitHub.com"))};
  s.entities.push_back(odd);
  s.relations.push_back(make_relation("r-odd", "odd", "REGISTERED_WITH", "mail"));
  MemoryVault vault(s);
  const Result<WebsiteAccount> r = save_website_account(vault, "GitHub", "https://github.com", "mail");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_NE(r->entity_id, "github");
  EXPECT_NE(r->entity_id, "odd");
  EXPECT_EQ(vault.saves(), 1);
}

TEST(SaveWebsiteAccount, RefusedSaveKeepsTheVault) {
  // A stored vault that another entry saved since it was read: the save's
  // revision check answers, and the stored vault stays.
  class StaleVault : public MemoryVault {
   public:
    using MemoryVault::MemoryVault;
    Result<Snapshot> write_snapshot(Snapshot next, const std::vector<std::string>& unlink) override {
      next.revision -= 1;
      return MemoryVault::write_snapshot(std::move(next), unlink);
    }
  };
  StaleVault vault(identities());
  const Result<WebsiteAccount> r = save_website_account(vault, "GitHub", "https://github.com", "mail");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "数据已在插件或其他入口更新；请刷新后重试");
  EXPECT_EQ(vault.stored(), identities());
}

}  // namespace
}  // namespace tarnu::vault
