// The pieces of a reply apart from any socket: the envelope, the content
// type by suffix, and the entry page's host mark.

#include <gtest/gtest.h>

#include "http/result_envelope.hpp"
#include "http/web_assets.hpp"
#include "http/web_router.hpp"
#include "json/reader.hpp"

namespace tarnu::http {
namespace {

// Checks three pure pieces of a web reply by comparing exact text: the JSON envelope around a
// result, the content type chosen from a path, and the entry page with its mark and policy. The
// tests share no state, and most run a small table of inputs and expected outputs through one
// function.
TEST(ResultEnvelope, KeysSortedAndTextsEscaped) {
  Result<json::Value> tree = json::parse_value(R"({"b":1,"a":{"d":2,"c":3}})");
  ASSERT_TRUE(tree.ok());
  struct Case {
    WebAnswer answer;
    const char* written;
  } cases[] = {
      {value_answer(json::Value()), R"({"data":null,"ok":true})"},
      {value_answer(*tree), R"({"data":{"a":{"c":3,"d":2},"b":1},"ok":true})"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.answer.ok());
    const SuccessEnvelope sent = success_envelope(*c.answer);
    // The envelope comes in three parts, with data behind a pointer, so the test joins them to
    // compare. size() must equal the joined length: for null that is 23 bytes.
    EXPECT_EQ(std::string(sent.opening) + *sent.data + std::string(sent.closing), c.written);
    EXPECT_EQ(sent.size(), std::string_view(c.written).size());
  }
  EXPECT_EQ(failure_envelope("say \"no\"\nnow"), R"({"error":"say \"no\"\nnow","ok":false})");
}

TEST(WebAssets, ContentTypeBySuffix) {
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {{"a.js", "text/javascript"},          {"assets/x.css", "text/css"},
               {"mark.svg", "image/svg+xml"},        {"index.html", "text/html; charset=utf-8"},
               {"a.JS", "application/octet-stream"}, {"a.json", "application/octet-stream"},
               {"js", "application/octet-stream"},   {"a.html.gz", "application/octet-stream"}};
  // Matching is case-sensitive and looks at the final suffix: a.html.gz counts as gz, and js
  // without a dot has no suffix. Anything unlisted here falls back to octet-stream.
  for (const Case& c : cases) EXPECT_EQ(web_content_type(c.path), c.type) << c.path;
}

TEST(WebAssets, OnlyTheFirstHtmlTagIsMarked) {
  // The attribute goes directly after the first <html, ahead of existing attributes; the later
  // <html inside the paragraph stays as it is. A page without the tag gains nothing.
  struct Case {
    std::string page, marked;
  } cases[] = {
      {"<!doctype html><html lang=\"zh\"><p><html</p></html>",
       "<!doctype html><html data-varnello-host lang=\"zh\"><p><html</p></html>"},
      {"no tag here", "no tag here"},
      // Invalid UTF-8 is replaced, valid text kept.
      {"\xff<html>中", "\xEF\xBF\xBD<html data-varnello-host>中"},
  };
  for (const Case& c : cases) EXPECT_EQ(mark_served_by_application(c.page), c.marked);
}

TEST(WebAssets, PolicyNamesTheExchangeRateOrigin) {
  const std::string& policy = web_content_security_policy();
  EXPECT_EQ(policy.rfind("default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' "
                         "data:; connect-src 'self' https://",
                         0),
            0u);
  EXPECT_EQ(policy.substr(policy.size() - 60), "; object-src 'none'; frame-ancestors 'none'; base-uri 'none'");
}

}  // namespace
}  // namespace tarnu::http
