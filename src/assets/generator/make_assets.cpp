// Build-time generator of the program's embedded front end and icon.
//
//   make_assets <dist-dir> <out-dir> <size>=<png>...
//
// Reads every file of the front end's build output and writes three C++
// sources into out-dir: window_assets.cpp (each file compressed into one
// brotli stream, quality 11, window 22, with a single final meta-block; the
// script hashes; the perfect-hash look-up), web_assets.cpp (the files as
// built) and app_icons.cpp (the icon images). A stream of any other shape,
// or one that does not decode back to its file, fails the build. Files are
// rewritten only when their text changes, so an unchanged page rebuilds
// nothing.
#include <brotli/decode.h>
#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "assets/asset_table.hpp"
#include "assets/brotli_stream.hpp"

namespace fs = std::filesystem;

namespace {

// The slot order of the window's table for the files the page build names;
// any other file follows in byte order of its path.
constexpr std::string_view kSlotOrder[] = {
    "assets/index-2URgl-bD.js",          "mark.svg",
    "tarnu-recorder.worklet.js",         "index.html",
    "assets/3d-force-graph-D7FmfjBL.js", "assets/index-CQ2r-1T2.css",
    "assets/three.module-GGsotPcc.js",
};

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "make_assets: %s\n", message.c_str());
  std::exit(1);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_if_changed(const fs::path& path, const std::string& text) {
  std::error_code ec;
  if (fs::exists(path, ec) && read_file(path) == text) return;
  const fs::path temporary = path.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) die("cannot write " + temporary.string());
  }
  fs::rename(temporary, path, ec);
  if (ec) die("cannot write " + path.string());
}

bool decodes_to(const std::string& stream, const std::string& file) {
  // One byte more than the file, so that a stream holding more than the
  // file fails instead of being cut to fit.
  std::string out(file.size() + 1, '\0');
  size_t size = out.size();
  if (BrotliDecoderDecompress(stream.size(), reinterpret_cast<const uint8_t*>(stream.data()), &size,
                              reinterpret_cast<uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS)
    return false;
  return std::string_view(out.data(), size) == file;
}

std::string compress(const std::string& path, const std::string& file) {
  // brotli writes an empty input as a window-16 stream; the one-byte stream
  // with window 22 that says "last block, empty" is as valid.
  if (file.empty()) return std::string("\x3b", 1);
  std::string out(BrotliEncoderMaxCompressedSize(file.size()) + 16, '\0');
  size_t size = out.size();
  if (!BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, file.size(), reinterpret_cast<const uint8_t*>(file.data()),
                             &size, reinterpret_cast<uint8_t*>(out.data())))
    die("brotli could not compress " + path);
  out.resize(size);
  if (!tarnu::assets::is_single_final_block(out, file.size()))
    die(path + ": the stream is not one final meta-block with window 22 (" + std::to_string(file.size()) +
        " bytes)");
  if (!decodes_to(out, file)) die(path + ": the stream does not decode back to the file");
  return out;
}

// 'sha256-<base64>' of the text with every CR LF pair turned into LF.
std::string script_hash(const std::string& file) {
  std::string text;
  text.reserve(file.size());
  for (size_t i = 0; i < file.size(); ++i) {
    if (file[i] == '\r' && i + 1 < file.size() && file[i + 1] == '\n') continue;
    text += file[i];
  }
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

// A C++ string literal of any bytes, in lines of about 100 characters.
// Octal escapes always take three digits, so a following digit never joins
// an escape.
std::string literal(std::string_view bytes) {
  std::string out = "\"";
  size_t line = 0;
  for (char c : bytes) {
    const unsigned u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7f && c != '"' && c != '\\' && c != '?') {
      out += c;
      line += 1;
    } else {
      char esc[5];
      std::snprintf(esc, sizeof esc, "\\%03o", u);
      out += esc;
      line += 4;
    }
    if (line >= 100) {
      out += "\"\n    \"";
      line = 0;
    }
  }
  return out + "\"";
}

struct Layout {
  uint64_t hash_key;
  std::vector<uint32_t> buckets;
};

// The smallest power-of-two bucket count at least the number of keys, and
// the first hash key under which no two keys share a bucket.
Layout perfect_hash(const std::vector<std::string>& keys) {
  size_t count = 1;
  while (count < keys.size()) count *= 2;
  for (;; count *= 2) {
    for (uint64_t hash_key = 1; hash_key <= 200000; ++hash_key) {
      std::vector<uint32_t> buckets(count, 0);
      bool clash = false;
      for (size_t i = 0; i < keys.size() && !clash; ++i) {
        uint32_t& b = buckets[tarnu::assets::key_hash(hash_key, keys[i]) & (count - 1)];
        clash = b != 0;
        b = static_cast<uint32_t>(i + 1);
      }
      if (!clash) return {hash_key, buckets};
    }
  }
}

std::string bucket_list(const std::vector<uint32_t>& buckets) {
  std::string out;
  for (uint32_t b : buckets) out += std::to_string(b) + ", ";
  return out;
}

const char* kPreamble =
    "// Generated by src/assets/generator/make_assets.cpp; do not edit.\n"
    "#pragma GCC diagnostic ignored \"-Woverlength-strings\"\n"
    "#include \"assets/embedded.hpp\"\n\n"
    "namespace tarnu::assets {\nnamespace {\n\n";

struct File {
  std::string path;  // relative, "/" separated
  std::string bytes;
};

std::vector<File> read_build_output(const fs::path& dist) {
  std::vector<File> files;
  std::error_code ec;
  if (!fs::is_directory(dist, ec)) die(dist.string() + " is not a folder (build the page first)");
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(dist)) {
    if (!e.is_regular_file()) continue;
    files.push_back({fs::relative(e.path(), dist).generic_string(), read_file(e.path())});
  }
  auto rank = [](const std::string& path) {
    const auto* it = std::find(std::begin(kSlotOrder), std::end(kSlotOrder), path);
    return static_cast<size_t>(it - std::begin(kSlotOrder));
  };
  std::sort(files.begin(), files.end(), [&](const File& a, const File& b) {
    const size_t ra = rank(a.path), rb = rank(b.path);
    return ra != rb ? ra < rb : a.path < b.path;
  });
  if (files.empty()) die(dist.string() + " holds no file");
  return files;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string window_source(const std::vector<File>& files) {
  std::ostringstream s;
  s << kPreamble;
  std::vector<std::string> keys, hashes, pages;
  for (size_t i = 0; i < files.size(); ++i) {
    keys.push_back("/" + files[i].path);
    s << "constexpr char kStream" << i << "[] = " << literal(compress(files[i].path, files[i].bytes)) << ";\n";
    if (ends_with(files[i].path, ".js")) hashes.push_back(script_hash(files[i].bytes));
    if (ends_with(files[i].path, ".html")) pages.push_back(keys.back());
  }
  std::sort(hashes.begin(), hashes.end());

  const Layout file_layout = perfect_hash(keys);
  s << "\nconstexpr MapEntry<std::string_view> kFiles[] = {\n";
  for (size_t i = 0; i < files.size(); ++i)
    s << "    {" << literal(keys[i]) << ", {kStream" << i << ", sizeof kStream" << i << " - 1}},\n";
  s << "};\nconstexpr uint32_t kFileBuckets[] = {" << bucket_list(file_layout.buckets) << "};\n";

  s << "\nconstexpr PolicyHash kSharedHashes[] = {\n";
  for (const std::string& h : hashes) s << "    {HashKind::script, " << literal(h) << "},\n";
  if (hashes.empty()) s << "    {HashKind::script, {}},  // placeholder: no script file\n";
  s << "};\n";

  // A page's own hashes would name its inline scripts and styles; the
  // built pages have none, so every list is empty.
  const Layout page_layout = perfect_hash(pages);
  s << "\nconstexpr MapEntry<std::span<const PolicyHash>> kPages[] = {\n";
  for (const std::string& p : pages) s << "    {" << literal(p) << ", {}},\n";
  if (pages.empty()) s << "    {{}, {}},  // placeholder: no page\n";
  s << "};\nconstexpr uint32_t kPageBuckets[] = {" << bucket_list(page_layout.buckets) << "};\n";

  s << "\n}  // namespace\n\nAssetTable window_asset_table() {\n"
    << "  return AssetTable{\n"
    << "      {kFileBuckets, kFiles, " << file_layout.hash_key << "ULL},\n"
    << "      std::span<const PolicyHash>(kSharedHashes, " << hashes.size() << "),\n"
    << "      {kPageBuckets, std::span<const MapEntry<std::span<const PolicyHash>>>(kPages, " << pages.size()
    << "), " << page_layout.hash_key << "ULL},\n  };\n}\n\n}  // namespace tarnu::assets\n";
  return s.str();
}

std::string web_source(const std::vector<File>& files) {
  std::ostringstream s;
  s << kPreamble;
  for (size_t i = 0; i < files.size(); ++i)
    s << "constexpr char kFile" << i << "[] = " << literal(files[i].bytes) << ";\n";
  s << "\nconstexpr WebAsset kAssets[] = {\n";
  for (size_t i = 0; i < files.size(); ++i)
    s << "    {" << literal(files[i].path) << ", {kFile" << i << ", sizeof kFile" << i << " - 1}},\n";
  s << "};\n\n}  // namespace\n\nstd::span<const WebAsset> web_assets() { return kAssets; }\n\n"
    << "}  // namespace tarnu::assets\n";
  return s.str();
}

std::string icon_source(const std::vector<std::string>& specs) {
  std::ostringstream s;
  s << kPreamble;
  std::vector<std::string> sizes;
  for (size_t i = 0; i < specs.size(); ++i) {
    const size_t eq = specs[i].find('=');
    if (eq == std::string::npos) die("icon argument without size: " + specs[i]);
    sizes.push_back(specs[i].substr(0, eq));
    const std::string png = read_file(specs[i].substr(eq + 1));
    if (png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) die(specs[i] + " is not a PNG file");
    s << "constexpr char kIcon" << i << "[] = " << literal(png) << ";\n";
  }
  s << "\nconstexpr IconImage kIcons[] = {\n";
  for (size_t i = 0; i < specs.size(); ++i)
    s << "    {" << sizes[i] << ", {kIcon" << i << ", sizeof kIcon" << i << " - 1}},\n";
  s << "};\n\n}  // namespace\n\nstd::span<const IconImage> app_icon_images() { return kIcons; }\n\n"
    << "}  // namespace tarnu::assets\n";
  return s.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) die("usage: make_assets <dist-dir> <out-dir> <size>=<png>...");
  if (sodium_init() < 0) die("libsodium failed to start");
  const std::vector<File> files = read_build_output(argv[1]);
  const fs::path out = argv[2];
  std::error_code ec;
  fs::create_directories(out, ec);
  write_if_changed(out / "window_assets.cpp", window_source(files));
  write_if_changed(out / "web_assets.cpp", web_source(files));
  write_if_changed(out / "app_icons.cpp", icon_source(std::vector<std::string>(argv + 3, argv + argc)));
  return 0;
}
