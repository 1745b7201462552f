#include "platform/url.hpp"

#include <gtest/gtest.h>

namespace tarnu::platform {
namespace {

// Expected serialisations follow the WHATWG URL Standard's test data for
// the forms the vault's URL rules meet.
TEST(ParseUrl, NormalisesAbsoluteUrls) {
  struct Case {
    const char* input;
    const char* href;
    const char* host;
  } cases[] = {
      {"HTTPS://Example.COM/Path", "https://example.com/Path", "example.com"},
      {"  http://example.com/a b  ", "http://example.com/a%20b", "example.com"},
      {"http://ex\tam\nple.com/", "http://example.com/", "example.com"},
      {"http://ex%41mple.com/", "http://example.com/", "example.com"},
      {"http://127.1/", "http://127.0.0.1/", "127.0.0.1"},
      {"http://0x7f.1/", "http://127.0.0.1/", "127.0.0.1"},
      {"http://2130706433/", "http://127.0.0.1/", "127.0.0.1"},
      {"http://0177.0.0.1/", "http://127.0.0.1/", "127.0.0.1"},
      {"http://127.0.0.1./", "http://127.0.0.1/", "127.0.0.1"},
      {"http://[::1]:8080/", "http://[::1]:8080/", "[::1]"},
      {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/", "[::1]"},
      {"http://[2001:DB8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]/", "[2001:db8::1:0:0:1]"},
      {"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/", "[::ffff:c0a8:1]"},
      {"http://Bücher.de/", "http://xn--bcher-kva.de/", "xn--bcher-kva.de"},
      {"http://BÜCHER.de/", "http://xn--bcher-kva.de/", "xn--bcher-kva.de"},
      {"http://xn--bcher-kva.de/", "http://xn--bcher-kva.de/", "xn--bcher-kva.de"},
      {"http://例え.テスト/", "http://xn--r8jz45g.xn--zckzah/", "xn--r8jz45g.xn--zckzah"},
      // Symbols that UTS #46 maps and IDNA2008 alone would refuse: the raw,
      // percent-encoded and punycode forms give one host.
      {"https://\u2603", "https://xn--n3h/", "xn--n3h"},
      {"https://%e2%98%83", "https://xn--n3h/", "xn--n3h"},
      {"https://xn--n3h/", "https://xn--n3h/", "xn--n3h"},
      {"ftp://\u2603/", "ftp://xn--n3h/", "xn--n3h"},
      {"https://\U0001F600.com", "https://xn--e28h.com/", "xn--e28h.com"},
      // Non-transitional: ß stays itself. Without the STD3 rules "_" stays.
      {"http://fa\u00DF.de/", "http://xn--fa-hia.de/", "xn--fa-hia.de"},
      {"http://\u00FC_x.com/", "http://xn--_x-wka.com/", "xn--_x-wka.com"},
      // Hyphen placement is not judged.
      {"http://-\u2603-/", "http://xn-----fsx/", "xn-----fsx"},
      {"http://LOCALHOST/", "http://localhost/", "localhost"},
      {"http://localhost./", "http://localhost./", "localhost."},
      {"http://example.com:80/", "http://example.com/", "example.com"},
      {"https://example.com:443/", "https://example.com/", "example.com"},
      {"https://example.com:80/", "https://example.com:80/", "example.com"},
      {"http://example.com:/", "http://example.com/", "example.com"},
      {"http://example.com:0065535/", "http://example.com:65535/", "example.com"},
      {"http://user:pass@example.com/", "http://user:pass@example.com/", "example.com"},
      {"http://user:@example.com/", "http://user@example.com/", "example.com"},
      {"http://:pass@example.com/", "http://:pass@example.com/", "example.com"},
      {"http://a@b@example.com/", "http://a%40b@example.com/", "example.com"},
      {"http://a b:p;w@example.com/", "http://a%20b:p%3Bw@example.com/", "example.com"},
      {"http://example.com/{x}`?{y}`#`z`", "http://example.com/%7Bx%7D%60?{y}`#%60z%60", "example.com"},
      {"http://example.com/é?é#é", "http://example.com/%C3%A9?%C3%A9#%C3%A9", "example.com"},
      {"http://0x/", "http://0.0.0.0/", "0.0.0.0"},
      {"http:example.com/x", "http://example.com/x", "example.com"},
      {"http:\\\\example.com\\a\\b", "http://example.com/a/b", "example.com"},
      {"http://example.com/a/./b/../c/%2e%2E/d", "http://example.com/a/d", "example.com"},
      {"http://example.com?a=1#f g", "http://example.com/?a=1#f%20g", "example.com"},
      {"http://example.com/?q='x'", "http://example.com/?q=%27x%27", "example.com"},
      {"file://localhost/etc/x", "file:///etc/x", ""},
      {"file://LOCALHOST/etc/x", "file:///etc/x", ""},
      {"file:///C|/x", "file:///C:/x", ""},
      {"foo://Example.COM/x", "foo://Example.COM/x", "Example.COM"},
      {"foo://", "foo://", ""},
  };
  for (const Case& c : cases) {
    const auto url = parse_url(c.input);
    ASSERT_TRUE(url.has_value()) << c.input;
    EXPECT_EQ(url->href(), c.href) << c.input;
    ASSERT_TRUE(url->host.has_value()) << c.input;
    EXPECT_EQ(*url->host, c.host) << c.input;
  }
}

TEST(ParseUrl, RefusesWhatTheStandardRefuses) {
  const char* cases[] = {
      "",
      "not a url",
      "example.com/path",  // no scheme, and there is no base URL
      "//example.com/",
      "1http://example.com/",
      "http://",
      "http:///",
      "http://user@/",
      "http://:80/",
      "http://example.com:65536/",
      "http://example.com:8a/",
      "http://exa mple.com/",
      "http://exa%20mple.com/",
      "http://exa<mple.com/",
      "http://ex%ample.com/",
      "http://1.2.3.4.5/",
      "http://256.0.0.1/",
      "http://1.2.3.09/",
      "http://0x100000000/",
      "http://[::1/",
      "http://[1:2:3:4:5:6:7:8:9]/",
      "http://[1::2::3]/",
      "http://[::1.2.3]/",
      "http://xn--/",
      "http://xn--a.xn--nxa/",     // not valid punycode
      "http://a\u200Db.com/",      // a joiner outside the contexts that allow it
      "http://1\u05D0.com/",       // a right-to-left label starting with a digit
      "http://\u0661\u06F1.com/",  // Arabic-Indic digits of both kinds in one label
      "file://exa mple/",
  };
  for (const char* input : cases) {
    EXPECT_FALSE(parse_url(input).has_value()) << input;
  }
}

TEST(ParseUrl, SplitsComponents) {
  const auto url = parse_url("https://us%65r:p%40ss@Host.example:8443/a/b?x=1&y#frag");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->username, "us%65r");
  EXPECT_EQ(url->password, "p%40ss");
  EXPECT_EQ(url->host, "host.example");
  EXPECT_EQ(url->host_kind, HostKind::kDomain);
  EXPECT_EQ(url->port, 8443);
  EXPECT_EQ(url->pathname(), "/a/b");
  EXPECT_EQ(url->query, "x=1&y");
  EXPECT_EQ(url->fragment, "frag");
}

TEST(ParseUrl, TellsAbsentQueryAndFragmentFromEmptyOnes) {
  const auto bare = parse_url("https://example.com/");
  ASSERT_TRUE(bare.has_value());
  EXPECT_FALSE(bare->query.has_value());
  EXPECT_FALSE(bare->fragment.has_value());
  const auto empty = parse_url("https://example.com/?#");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->query, "");
  EXPECT_EQ(empty->fragment, "");
}

TEST(ParseUrl, NonSpecialSchemesKeepOpaquePathsWithoutHost) {
  const auto mail = parse_url("MailTo:Someone@Example.com?subject=hi");
  ASSERT_TRUE(mail.has_value());
  EXPECT_EQ(mail->scheme, "mailto");
  EXPECT_FALSE(mail->host.has_value());
  EXPECT_EQ(mail->opaque_path, "Someone@Example.com");
  EXPECT_EQ(mail->query, "subject=hi");
  const auto otp = parse_url("otpauth://totp/x?secret=abc");
  ASSERT_TRUE(otp.has_value());
  EXPECT_EQ(otp->host, "totp");
  EXPECT_EQ(otp->host_kind, HostKind::kOpaque);
}

TEST(ParseUrl, HostKinds) {
  EXPECT_EQ(parse_url("http://10.0.0.1/")->host_kind, HostKind::kIpv4);
  EXPECT_EQ(parse_url("http://[::1]/")->host_kind, HostKind::kIpv6);
  EXPECT_EQ(parse_url("file:///x")->host_kind, HostKind::kEmpty);
}

TEST(ParseFormUrlencoded, DecodesPairs) {
  const auto pairs = parse_form_urlencoded("a=1&&b+c=%41%2&api%5Fkey=x=y&flag&=v");
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"a", "1"}, {"b c", "A%2"}, {"api_key", "x=y"}, {"flag", ""}, {"", "v"}};
  EXPECT_EQ(pairs, expected);
}

TEST(ParseFormUrlencoded, ReplacesIllFormedUtf8) {
  const auto pairs = parse_form_urlencoded("%FFk=v");
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0].first,
            "\xEF\xBF\xBD"
            "k");
}

}  // namespace
}  // namespace tarnu::platform
