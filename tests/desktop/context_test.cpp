// The application context as start-up builds it: configuration, package
// identity, version parsing, and the exit-101 paths of the building thread
// (run in a child program built with the test seams).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assets/embedded.hpp"
#include "desktop/child_process.hpp"
#include "desktop/app_context.hpp"
#include "desktop/version.hpp"

namespace {

using namespace tarnu;
using namespace tarnu::desktop;

// Checks the context that build_app_context returns in-process, the grammar and order of versions,
// and how the same construction ends a process when one of its steps fails. The first three tests
// call the functions directly. The last two go through run_child, which starts the program named
// by TARNU_CONTEXT_CHILD and hands back its exit code and standard error, because a failure that
// ends the process would otherwise end the test runner too. The comparison tests dereference
// parse_version results unchecked, so they rely on the strings they use being accepted by the
// parser.
TEST(Context, BuiltFromTheApplicationsConstants) {
  Result<AppContext> built = build_app_context(assets::window_asset_table());
  // An assertion, not an expectation: the next line dereferences the result, which holds no
  // context after a failure.
  ASSERT_TRUE(built.ok()) << built.error();
  const AppContext& c = *built;
  EXPECT_EQ(c.config.product_name, "Varnello");
  EXPECT_EQ(c.config.version, "0.9.3");
  EXPECT_EQ(c.config.identifier, "org.pexoni.tarnu");
  ASSERT_EQ(c.config.windows.size(), 1u);
  const WindowSettings& w = c.config.windows.front();
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Tolvane Varnello");  // not the product name
  EXPECT_EQ(w.width, 1440);
  EXPECT_EQ(w.height, 900);
  EXPECT_EQ(w.min_width, 940);
  EXPECT_EQ(w.min_height, 650);
  EXPECT_FALSE(w.max_width.has_value());
  EXPECT_FALSE(w.max_height.has_value());
  EXPECT_FALSE(w.x.has_value());
  EXPECT_TRUE(w.resizable && w.decorations && w.visible && w.focus && w.create);
  EXPECT_FALSE(w.center || w.fullscreen || w.transparent || w.always_on_top);

  // The policy is compared as one string joined from adjacent literals, so
  // TARNU_EXCHANGE_RATE_ORIGIN has to be a string literal itself. It ends the connect-src list,
  // and the semicolon closing that directive opens the literal after it.
  EXPECT_EQ(*c.config.security.content_security_policy,
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
            "connect-src ipc: http://ipc.localhost " TARNU_EXCHANGE_RATE_ORIGIN
            "; object-src 'none'; base-uri 'self'");
  EXPECT_FALSE(c.config.security.dev_content_security_policy.has_value());
  EXPECT_FALSE(c.config.security.disable_policy_modification);
  EXPECT_FALSE(c.config.security.freeze_prototype);
  EXPECT_FALSE(c.config.security.asset_protocol_enabled);
  EXPECT_TRUE(c.config.security.capabilities.empty());
  EXPECT_FALSE(c.config.with_global_script_object);
  EXPECT_TRUE(c.config.plugins.empty());

  EXPECT_EQ(c.config.build.dev_url.href(), "http://127.0.0.1:1420/");
  EXPECT_EQ(c.config.bundle.icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                      "icons/icon.icns", "icons/icon.ico"}));
  EXPECT_EQ(c.config.bundle.external_bin, std::vector<std::string>{"binaries/oskel_tarnu_native_host"});

  EXPECT_EQ(c.package.name, "Varnello");
  EXPECT_EQ(c.package.package_name, "oskel-tarnu");
  EXPECT_EQ(c.package.authors, "");
  EXPECT_EQ(c.package.description, "");
  EXPECT_TRUE(c.package.version.is_release());
  // Equal precedence is weaker than equal text: build metadata does not count, so 0.9.3+a would
  // pass here as well.
  EXPECT_EQ(compare_versions(c.package.version, *parse_version("0.9.3")), std::strong_ordering::equal);
  EXPECT_FALSE(c.app_icon.has_value());
  EXPECT_FALSE(c.component_scripts.has_value());
  ASSERT_TRUE(c.assets && c.authority);
  EXPECT_TRUE(c.assets->lookup("/index.html").has_value());
}

TEST(Version, ParsesStrictSemanticVersions) {
  struct Case {
    const char* text;
    bool ok;
    uint64_t major, minor, patch;
    // Both are counts of dot-separated identifiers: "beta.1" gives 2 and "0A.is.legal" gives 3.
    // Rows with ok false leave the numbers out, which makes them zero, and the loop does not read
    // them.
    size_t pre, build;
  };
  // The two long numbers straddle the limit of uint64_t: 18446744073709551615 is UINT64_MAX, and
  // one more must be refused instead of wrapping to 0. A leading zero is refused in a purely
  // numeric pre-release identifier ("01") but allowed in an alphanumeric one ("0A").
  const Case cases[] = {
      {"0.9.3", true, 0, 9, 3, 0, 0},
      {"1.2.3-beta.1+build.5", true, 1, 2, 3, 2, 2},
      {"1.0.0-0A.is.legal", true, 1, 0, 0, 3, 0},
      {"1.0.0+001", true, 1, 0, 0, 0, 1},  // leading zeros are fine in build metadata
      {"18446744073709551615.0.0", true, UINT64_MAX, 0, 0, 0, 0},
      {"18446744073709551616.0.0", false},
      {"0.9", false},
      {"0.9.3.1", false},
      {"00.9.3", false},
      {"0.9.x", false},
      {"v0.9.3", false},
      {"0.9.3-", false},
      {"0.9.3-01", false},
      {"0.9.3-a..b", false},
      {"0.9.3+", false},
      {"0.9.3-a_b", false},
      {"", false},
      {" 0.9.3", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<Version> v = parse_version(c.text);
    ASSERT_EQ(v.ok(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(v->major, c.major);
    EXPECT_EQ(v->minor, c.minor);
    EXPECT_EQ(v->patch, c.patch);
    EXPECT_EQ(v->pre_release.size(), c.pre);
    EXPECT_EQ(v->build.size(), c.build);
  }
}

TEST(Version, Precedence) {
  // Each is lower than the next.
  const char* ascending[] = {"0.9.2",         "0.9.3-1",          "0.9.3-2",    "0.9.3-10", "0.9.3-alpha",
                             "0.9.3-alpha.1", "0.9.3-alpha.beta", "0.9.3-beta", "0.9.3",    "0.10.0",
                             "1.0.0"};
  // Each neighbouring pair is compared in both directions, so 11 entries give 10 pairs. Among
  // them, 2 is below 10 because numeric identifiers compare as numbers, numbers stand below words,
  // a shorter list stands below its extension, and a pre-release stands below its release.
  for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
    SCOPED_TRACE(std::string(ascending[i]) + " < " + ascending[i + 1]);
    EXPECT_EQ(compare_versions(*parse_version(ascending[i]), *parse_version(ascending[i + 1])),
              std::strong_ordering::less);
    EXPECT_EQ(compare_versions(*parse_version(ascending[i + 1]), *parse_version(ascending[i])),
              std::strong_ordering::greater);
  }
  EXPECT_EQ(compare_versions(*parse_version("0.9.3+a"), *parse_version("0.9.3+b")), std::strong_ordering::equal);
}

// The variable is set on every run, even with nullptr, so that a value inherited from the caller's
// environment is replaced and cannot break a step by accident.
test_support::ChildRun run_child(const char* fail_step) {
  // An empty value breaks no step.
  return test_support::run_program({TARNU_CONTEXT_CHILD},
                                   {std::string("TARNU_TEST_FAIL_CONTEXT=") + (fail_step ? fail_step : "")});
}

TEST(ContextThread, FailuresEndTheProcessWith101AndOneLine) {
  struct Case {
    const char* step;
    const char* line;
  };
  const Case cases[] = {
      {"address", "the generated context failed during its creation\n"},
      {"version", "the generated context failed during its creation\n"},
      {"pattern", "the generated context failed during its creation\n"},
      // The system refuses a stack it cannot map: glibc reports it as EAGAIN.
      {"thread", "unable to create thread with 8MiB stack: Resource temporarily unavailable (os error 11)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    // The whole of standard error is compared, so one extra line from the child fails the case
    // just as a wrong text does.
    const test_support::ChildRun run = run_child(c.step);
    EXPECT_EQ(run.exit_code, 101);
    EXPECT_EQ(run.err, c.line);
  }
}

TEST(ContextThread, BuildsOnAnEightMebibyteStack) {
  const test_support::ChildRun run = run_child(nullptr);
  // The child returns 3 when it gets a context without authority or assets, so 0 also stands for
  // both being present.
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
}

}  // namespace
