// The embedded front end against the page build's output in web/dist: the
// window's compressed table (look-up, request resolution, stream shape,
// script hashes, page policy) and the local web server's plain copies.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "assets/brotli_stream.hpp"
#include "assets/embedded.hpp"
#include "desktop/app_config.hpp"
#include "desktop/asset_source.hpp"
#include "desktop/script_hash.hpp"

namespace {

using namespace tarnu;
using namespace tarnu::desktop;
namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an empty
// string, not as an error.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every file of web/dist by its key ("/" + relative path).
const std::map<std::string, std::string>& dist() {
  // Read once on first use and shared by all tests in the process. Keys use forward slashes
  // through generic_string(), to match those of the embedded table.
  static const std::map<std::string, std::string> files = [] {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(TARNU_WEB_DIST))
      if (e.is_regular_file())
        out["/" + fs::relative(e.path(), TARNU_WEB_DIST).generic_string()] = read_file(e.path());
    return out;
  }();
  return files;
}

const EmbeddedAssets& table() {
  static const EmbeddedAssets t(assets::window_asset_table());
  return t;
}

TEST(WindowAssets, EveryDecodedFileEqualsItsBuiltFile) {
  // With an empty build directory the loop below would compare nothing and pass, so this is
  // checked first.
  ASSERT_FALSE(dist().empty());
  // Equal counts here and a successful look-up of each built file below together mean that the
  // table has neither missing nor extra files.
  ASSERT_EQ(table().list_entries().size(), dist().size());
  for (const auto& [key, bytes] : dist()) {
    std::optional<std::string> decoded = table().lookup(key);
    ASSERT_TRUE(decoded.has_value()) << key;
    // Compared inside EXPECT_TRUE so that a mismatch prints the key and not two whole files.
    EXPECT_TRUE(*decoded == bytes) << key;
  }
}

TEST(WindowAssets, EachStreamIsOneFinalMetaBlockWithWindow22) {
  for (const AssetEntry& e : table().list_entries()) {
    SCOPED_TRACE(std::string(e.key));
    const std::optional<assets::StreamHeader> h = assets::read_stream_header(e.value);
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(h->window_bits, 22);
    EXPECT_TRUE(h->last);
    EXPECT_FALSE(h->last_empty);
    EXPECT_FALSE(h->metadata);
    // The first meta-block is the last one and its length is that of the whole file, so nothing is
    // left for a second block.
    EXPECT_EQ(h->length, dist().at(std::string(e.key)).size());
    EXPECT_LT(e.value.size(), dist().at(std::string(e.key)).size());  // stored compressed
  }
}

TEST(WindowAssets, SlotOrderFollowsTheFilesRoles) {
  // The order is the table's own and is neither alphabetical nor that of the directory. The names
  // contain build hashes: when the page build renames a file, this list has to follow, or the file
  // drops out of `expected` while the table still has it.
  const std::vector<std::string> roles = {"/assets/index-2URgl-bD.js",          "/mark.svg",
                                          "/tarnu-recorder.worklet.js",         "/index.html",
                                          "/assets/3d-force-graph-D7FmfjBL.js", "/assets/index-CQ2r-1T2.css",
                                          "/assets/three.module-GGsotPcc.js"};
  std::vector<std::string> expected;
  for (const std::string& k : roles)
    if (dist().count(k)) expected.push_back(k);
  std::vector<std::string> keys;
  for (const AssetEntry& e : table().list_entries()) keys.emplace_back(e.key);
  EXPECT_EQ(keys, expected);
}

TEST(WindowAssets, LookupIsExactAndCaseSensitive) {
  struct Case {
    const char* key;
    bool found;
  };
  // The look-up does not tidy its key: a missing or doubled slash, a trailing one or another
  // letter case is a miss. Such repairs belong to resolve_request(), tested next.
  const Case cases[] = {
      {"/index.html", true}, {"index.html", false},   {"/Index.html", false},
      {"/index.htm", false}, {"/index.html/", false}, {"//index.html", false},
      {"/mark.svg", true},   {"/MARK.svg", false},    {"", false},
      {"/", false},
  };
  for (const Case& c : cases) EXPECT_EQ(table().lookup(c.key).has_value(), c.found) << c.key;
  EXPECT_EQ(*table().lookup("/index.html"), dist().at("/index.html"));
}

TEST(WindowAssets, RequestsFallBackToTheEntryPage) {
  struct Case {
    const char* path;
    const char* key;
  };
  // Slashes are repaired and percent codes decoded (%61 is "a"), but case is not: "/Mark.svg"
  // matches no file and so ends at the entry page.
  const Case cases[] = {
      {"/", "/index.html"},        {"", "/index.html"},         {"/index.html", "/index.html"},
      {"/index", "/index.html"},  // key + ".html"
      {"/assets/", "/index.html"}, {"/nope", "/index.html"},    {"/Mark.svg", "/index.html"},
      {"/mark.svg", "/mark.svg"},  {"/mark.svg/", "/mark.svg"}, {"/m%61rk.svg", "/mark.svg"},  // percent-decoded
      {"mark.svg", "/mark.svg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::optional<ResolvedAsset> r = resolve_request(table(), c.path);
    // Even an unknown path gets an answer, the entry page, so a request is never left without a
    // file here.
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->key, c.key);
    EXPECT_TRUE(r->bytes == dist().at(c.key));
  }
}

std::string hash_of_script(const std::string& text) { return test_support::script_hash(text); }

// Takes in each built .js file, the worklet as well, and sorts the hashes. The tests below compare
// in this order, so the table must deliver its hashes sorted.
std::vector<std::string> expected_hashes() {
  std::vector<std::string> out;
  for (const auto& [key, bytes] : dist())
    if (key.ends_with(".js")) out.push_back(hash_of_script(bytes));
  std::sort(out.begin(), out.end());
  return out;
}

TEST(WindowAssets, PagesGetTheScriptHashesOfTheBuild) {
  ASSERT_EQ(sodium_init() >= 0, true);
  const std::vector<std::string> expected = expected_hashes();
  // The hashes do not depend on the page: an image and a name that is not in the table get the
  // same list as the entry page.
  for (const char* page : {"/index.html", "/mark.svg", "/not-a-page.html"}) {
    SCOPED_TRACE(page);
    std::vector<std::string> texts;
    for (const assets::PolicyHash& h : table().hashes_for_page(page)) {
      EXPECT_EQ(h.kind, assets::HashKind::script);
      // 8 characters for 'sha256- with its opening quote, 44 for the Base64 of 32 bytes and 1 for
      // the closing quote make 53.
      EXPECT_EQ(h.text.size(), 53u);
      texts.emplace_back(h.text);
    }
    EXPECT_EQ(texts, expected);
  }
}

TEST(WindowAssets, ScriptHashesIgnoreCarriageReturnsOfLineEnds) {
  // A carriage return is dropped just before a line feed. The lone one in "a\rb" stays part of the
  // hashed text, so the next line expects a different hash.
  EXPECT_EQ(hash_of_script("a\r\nb\r\n"), hash_of_script("a\nb\n"));
  EXPECT_NE(hash_of_script("a\rb"), hash_of_script("ab"));
}

TEST(WindowAssets, TheEntryPageIsServedWithTheMergedPolicy) {
  SecuritySettings security;
  security.content_security_policy = window_content_security_policy();
  std::string hashes;
  // Each hash brings its own leading space, so the list can be set straight after 'self' in the
  // expected policy.
  for (const std::string& h : expected_hashes()) hashes += " " + h;

  std::optional<ServedAsset> page = serve_request(table(), security, "/");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->key, "/index.html");
  ASSERT_TRUE(page->policy.has_value());
  // Compared as a whole, because the order of directives and sources is part of the result. The
  // hashes go into script-src and the style rule stays untouched.
  EXPECT_EQ(*page->policy, "default-src 'self'; script-src 'self'" + hashes +
                               "; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src ipc: "
                               "http://ipc.localhost " TARNU_EXCHANGE_RATE_ORIGIN
                               "; object-src 'none'; base-uri 'self'");

  for (const char* path : {"/mark.svg", "/assets/index-CQ2r-1T2.css", "/assets/index-2URgl-bD.js"}) {
    std::optional<ServedAsset> other = serve_request(table(), security, path);
    ASSERT_TRUE(other.has_value()) << path;
    EXPECT_FALSE(other->policy.has_value()) << path;
  }
  security.content_security_policy.reset();
  // With no policy configured the hashes alone do not create one.
  EXPECT_FALSE(serve_request(table(), security, "/")->policy.has_value());
}

TEST(PolicyMerge, ScriptHashesOnlyAndSelfFirst) {
  const assets::PolicyHash script{assets::HashKind::script, "'sha256-A'"};
  const assets::PolicyHash style{assets::HashKind::style, "'sha256-B'"};
  struct Case {
    const char* policy;
    std::vector<assets::PolicyHash> hashes;
    const char* merged;
  };
  // A policy without script-src gets one, starting with 'self'; an existing one without 'self'
  // gets it in front of its sources. The separator comes out as "; " even where the input had no
  // space, and with no hashes nothing is added at all.
  const Case cases[] = {
      {"default-src 'self'; script-src 'self'", {script}, "default-src 'self'; script-src 'self' 'sha256-A'"},
      {"default-src 'self'", {script}, "default-src 'self'; script-src 'self' 'sha256-A'"},
      {"script-src https://x", {script}, "script-src 'self' https://x 'sha256-A'"},
      // a style hash would cancel 'unsafe-inline', so it is never added
      {"style-src 'self' 'unsafe-inline'", {style}, "style-src 'self' 'unsafe-inline'"},
      {"style-src 'unsafe-inline';script-src 'self'",
       {style, script},
       "style-src 'unsafe-inline'; script-src 'self' 'sha256-A'"},
      {"default-src 'self'", {}, "default-src 'self'"},
  };
  for (const Case& c : cases) EXPECT_EQ(merge_policy(c.policy, c.hashes), c.merged) << c.policy;
}

std::string compress(const std::string& text) {
  std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 16, '\0');
  // Goes in as the room available and comes out as the bytes written, which is why the string is
  // cut to it afterwards.
  size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const uint8_t*>(text.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

TEST(StreamDecode, DamagedOrCutStreamsGiveNothing) {
  // Pseudo-random letters compress to more than two 4096-byte input chunks.
  std::string text;
  // A fixed seed gives the same text and stream on every run. The unsigned arithmetic wraps around
  // by definition, and the letter is taken from the upper half of the state.
  uint32_t x = 12345;
  for (int i = 0; i < 30000; ++i) {
    x = x * 1103515245u + 12345u;
    text += static_cast<char>('a' + (x >> 16) % 26);
  }
  const std::string stream = compress(text);
  ASSERT_GT(stream.size(), 8192u);  // more than two input chunks
  // The undamaged stream must decode first; otherwise the failures below would prove nothing about
  // the damage.
  ASSERT_EQ(decode_stream(stream), text);

  // Brotli carries no checksum: a changed literal decodes to other text, so
  // damage here means damage the decoder can see.
  std::string overwritten = stream;
  // The first eight bytes stay as they were, so decoding starts normally and has to fail later,
  // inside the data.
  std::fill(overwritten.begin() + 8, overwritten.end(), static_cast<char>(0xff));
  std::string bad_header = stream;
  bad_header[0] = static_cast<char>(0xff);
  // Trailing bytes count as damage too: the stream must end exactly where the input does. Empty
  // input is refused and not taken for an empty file.
  const std::pair<const char*, std::string> cases[] = {
      {"cut in the middle", stream.substr(0, stream.size() / 2)},
      {"last byte missing", stream.substr(0, stream.size() - 1)},
      {"overwritten after the headers", overwritten},
      {"bad header", bad_header},
      {"bytes after the end", stream + "x"},
      {"empty", ""},
  };
  for (const auto& [why, bytes] : cases) EXPECT_FALSE(decode_stream(bytes).has_value()) << why;

  // Through the table: a damaged entry is a miss, not a partial file.
  const std::string cut = stream.substr(0, stream.size() - 10);
  // The entry is a view into `cut`, so that string has to live as long as the table is used.
  const assets::MapEntry<std::string_view> entries[] = {{"/a.txt", cut}};
  const uint32_t buckets[] = {1};
  const assets::AssetTable damaged{{buckets, entries, 0}, {}, {}};
  EXPECT_FALSE(EmbeddedAssets(damaged).lookup("/a.txt").has_value());
}

TEST(StreamHeader, ReadsWindowAndFirstMetaBlock) {
  struct Case {
    const char* why;
    std::string bytes;
    int window;
    bool last;
    bool last_empty;
    uint64_t length;
  };
  // The bytes are given with their length because some are zero, which would end a plain C string
  // early. Bits are read from the lowest up: 0x06 gives 0 (window 16), then 1 for the last block
  // and 1 for an empty one.
  const Case cases[] = {
      {"empty stream, window 16", std::string("\x06", 1), 16, true, true, 0},
      // 1 + 101(n=5 -> 22) + ISLAST 1 + ISLASTEMPTY 0 + MNIBBLES 00 + MLEN-1=2 (16 bits)
      {"window 22, last, length 3", std::string("\x1b\x02\x00\x00", 4), 22, true, false, 3},
      // 1 + 110 (n=6 -> 23) + ISLAST 0 + MNIBBLES 00 + MLEN-1=0 + ISUNCOMPRESSED
      {"window 23, not last", std::string("\x0d\x00\x00\x00", 4), 23, false, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const std::optional<assets::StreamHeader> h = assets::read_stream_header(c.bytes);
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(h->window_bits, c.window);
    EXPECT_EQ(h->last, c.last);
    EXPECT_EQ(h->last_empty, c.last_empty);
    EXPECT_EQ(h->length, c.length);
  }
  EXPECT_FALSE(assets::read_stream_header("").has_value());
  EXPECT_TRUE(assets::is_single_final_block(std::string("\x1b\x02\x00\x00", 4), 3));
  // The shape is right, but the stream holds 3 bytes and not 4. In the next line the length of 1
  // fits, but the block is not the last.
  EXPECT_FALSE(assets::is_single_final_block(std::string("\x1b\x02\x00\x00", 4), 4));
  EXPECT_FALSE(assets::is_single_final_block(std::string("\x0d\x00\x00\x00", 4), 1));
}

TEST(WebAssets, PlainCopiesEqualTheBuiltFiles) {
  std::map<std::string, std::string> served;
  for (const assets::WebAsset& a : assets::web_assets()) {
    // Web paths have no leading slash, unlike the window table's keys; it is added below to
    // compare both with the same map.
    EXPECT_FALSE(a.path.starts_with("/")) << a.path;
    served["/" + std::string(a.path)] = std::string(a.bytes);
  }
  EXPECT_TRUE(served == dist());
}

TEST(Icons, SixSquarePngImagesOfTheIconGroupSizes) {
  const std::vector<unsigned> sizes = {16, 24, 32, 48, 64, 256};
  const auto images = assets::app_icon_images();
  // Must stop the test on a mismatch, because the loop indexes `images` by the positions in
  // `sizes`.
  ASSERT_EQ(images.size(), sizes.size());
  for (size_t i = 0; i < sizes.size(); ++i) {
    const std::string_view png = images[i].png;
    EXPECT_EQ(images[i].size, sizes[i]);
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
    // PNG stores numbers with the highest byte first: 00 00 01 00 is 256. The cast to unsigned
    // char keeps a byte above 0x7f from being sign-extended into the upper bits.
    auto be32 = [&](size_t at) {
      uint32_t v = 0;
      for (size_t k = 0; k < 4; ++k) v = v << 8 | static_cast<unsigned char>(png[at + k]);
      return v;
    };
    // The 8-byte signature and the chunk's 4-byte length come before the type at offset 12. The
    // header's data then starts at 16, which gives the offsets used below.
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(be32(16), sizes[i]);            // width
    EXPECT_EQ(be32(20), sizes[i]);            // height
    EXPECT_EQ(static_cast<int>(png[24]), 8);  // bits per channel
    EXPECT_EQ(static_cast<int>(png[25]), 6);  // RGBA: 32 bits a pixel
  }
}

}  // namespace
