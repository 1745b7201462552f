// The raw-text consent rules: which words ask for a deletion, an unlinking
// or the cancelling of a reminder, where negation withdraws them, where
// clauses end, and when a clause names an entity.
#include "domain/consent.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace tarnu::domain {
namespace {

struct IntentCase {
  const char* text;
  bool expected;
};

TEST(DeleteIntent, DeleteWordsNegationAndClauses) {
  const std::vector<IntentCase> cases = {
      {"删除 NAS", true},
      {"请把 NAS 删掉", true},
      {"forget the old server", true},
      {"DELETE NAS", true},
      {"不要删除 NAS", false},
      {"NAS 先不删除", false},
      {"不 要 删除 NAS", false},  // white space between negation and verb
      {"暂不忘掉这个账号", false},
      {"NAS 先不删", false},           // no delete word at all
      {"删除 NAS，不删路由器", true},  // the negation is in the other clause
      {"不删路由器，删除 NAS", true},
      {"don't delete NAS", false},
      {"Don\u2019t delete NAS", false},  // typographic apostrophe
      // A negation reads the same across any run of white space.
      {"don't  delete NAS", false},
      {"don't   delete NAS", false},
      {"don't\tdelete NAS", false},
      {"do not  delete NAS", false},
      {"do \t not delete NAS", false},
      {"never \u3000remove it", false},  // ideographic space
      {"never remove it", false},
      {"停用 NAS", false},
      {"", false},
  };
  for (const IntentCase& c : cases) EXPECT_EQ(has_delete_intent(c.text), c.expected) << c.text;
}

TEST(RemovalIntent, UnlinkAndCancelWordsAskUnlessNegated) {
  const std::vector<IntentCase> cases = {
      {"解绑 NAS 和路由器", true},
      {"把备注清空", true},
      {"NAS 不再绑定路由器", true},  // an unlink word that starts with 不
      {"不再关联这两个", true},
      {"Unlink NAS from the router", true},
      {"disconnect the router", true},
      {"取消提醒", true},
      {"提醒我之后取消", true},
      {"取消", false},
      {"提醒我续费", false},
      {"删除 NAS", true},
      // Negated unlinking and cancelling ask for nothing.
      {"不要解绑 NAS 和路由器", false},
      {"别 解除 关系", false},
      {"不用清空", false},
      {"别清空备注", false},
      {"不要取消提醒", false},
      {"先不 取消提醒", false},
      {"do not unlink NAS", false},
      {"don't disconnect the router", false},
      {"Don\u2019t unlink it", false},
      {"never unlink NAS", false},
      // Negation reaches only its own clause.
      {"不要解绑路由器，解绑 NAS", true},
      {"不要取消提醒，取消提醒", true},
  };
  for (const IntentCase& c : cases) EXPECT_EQ(has_removal_intent(c.text), c.expected) << c.text;
}

TEST(Clauses, CutAtTheTenSeparatorsOnly) {
  EXPECT_EQ(split_clauses("删除 NAS，保留路由器"), (std::vector<std::string_view>{"删除 NAS", "保留路由器"}));
  EXPECT_EQ(split_clauses("delete NAS. keep router"), (std::vector<std::string_view>{"delete NAS. keep router"}));
  EXPECT_EQ(split_clauses("a\nb!c,d;e?f！g，h；i？j。"),
            (std::vector<std::string_view>{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", ""}));
  EXPECT_EQ(split_clauses("a:b：c、d\re"), (std::vector<std::string_view>{"a:b：c、d\re"}));
  EXPECT_EQ(split_clauses(""), (std::vector<std::string_view>{""}));
}

TEST(ContainsWord, AsciiEndsMustNotTouchAsciiLettersOrDigits) {
  struct Case {
    const char* text;
    const char* key;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"删除 google 账号", "go", false},
      {"homepage", "home", false},
      {"删除家里nas", "nas", true},  // a CJK neighbour is no word character
      {"删除 nas01", "nas", false},
      {"删除 nas-01", "nas", true},
      {"nas", "nas", true},
      {"the go, google", "go", true},  // a later occurrence stands alone
      {"删除路由器吧", "路由器", true},
      {"anything", "", true},
  };
  for (const Case& c : cases) EXPECT_EQ(contains_word(c.text, c.key), c.expected) << c.text << " / " << c.key;
}

TEST(SignificantWords, RunsOfAtLeastThreeCharacters) {
  EXPECT_EQ(significant_words("  Home NAS 01 "), (std::vector<std::string>{"home", "nas"}));
  EXPECT_EQ(significant_words("家里的路由器"), (std::vector<std::string>{"家里的路由器"}));
  EXPECT_EQ(significant_words("AB-CD"), (std::vector<std::string>{}));
  EXPECT_EQ(significant_words("ÀBÇ dé"), (std::vector<std::string>{"àbç"}));  // characters, not bytes
}

TEST(ClauseNamesTarget, ARemovalClauseMustNameTheEntity) {
  struct Case {
    const char* raw;
    const char* name;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"解绑 NAS 和路由器", "NAS", true},      {"解绑 NAS 和路由器", "路由器", true},
      {"NAS 很好，解绑路由器", "NAS", false},  // named only outside the removal clause
      {"删除 home 那个", "Home NAS 01", true}, {"删除 01 那个", "Home NAS 01", false},  // short words are never used
      {"删除 Google 账号", "Go", false},       {"删除家里NAS", "NAS", true},
      {"不要解绑 NAS", "NAS", false},
  };
  for (const Case& c : cases) EXPECT_EQ(clause_names_target(c.raw, c.name), c.expected) << c.raw << " / " << c.name;
}

TEST(DeleteConsent, NamesOneAccessibleMemoryInADeleteClause) {
  // Accessible entity keys of a small vault.
  const std::vector<std::string> names = {"home nas 01", "路由器", "nas", "go", "shared", "shared"};
  auto count_named = [&](std::string_view key) {
    return static_cast<size_t>(std::count(names.begin(), names.end(), key));
  };
  auto count_containing = [&](std::string_view word) {
    return static_cast<size_t>(std::count_if(
        names.begin(), names.end(), [&](const std::string& n) { return n.find(word) != std::string::npos; }));
  };
  struct Case {
    const char* raw;
    const char* name;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"删除 NAS", "NAS", true},
      {"删除 NAS 的备注", "NAS", false},   // a part of the memory
      {"删除 NAS 及其备注", "NAS", true},  // the whole record
      {"删除 shared", "Shared", false},    // two namesakes
      {"删除 home 那个", "Home NAS 01", true},
      {"删除 nas 01", "Home NAS 01", false},  // "nas" is in two names, "01" is short
      {"解绑 NAS 和路由器", "NAS", false},    // unlinking deletes nothing
      {"解绑 NAS 和路由器", "路由器", false},
      {"删除 Google 账号", "Go", false},
      {"不要删除 NAS", "NAS", false},
      {"don't  delete NAS", "NAS", false},  // two blanks still withhold consent
      {"do not\tdelete NAS", "NAS", false},
      {"保留 NAS，删除路由器", "路由器", true},
      {"保留 NAS，删除路由器", "NAS", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(has_delete_consent(c.raw, c.name, count_named, count_containing), c.expected)
        << c.raw << " / " << c.name;
  }
}

}  // namespace
}  // namespace tarnu::domain
