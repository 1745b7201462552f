/*
 * Turns a request path into the bytes of an embedded page or file, with a content security policy
 * when it is HTML. A request goes from serve_request to resolve_request, which tries several keys
 * through the source's lookup; the embedded source finds the entry and unpacks its Brotli stream.
 * For a page, the script hashes are then merged into the configured policy. Nothing here changes
 * the table, and a failure at any stage comes back as an empty optional.
 */
#include "desktop/asset_source.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

#include "platform/url.hpp"

namespace tarnu::desktop {

namespace {

// Both the most input handed over at once and the room added to the output each round.
constexpr size_t kChunk = 4096;

struct DecoderFree {
  void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};

}  // namespace

// Gives the whole decoded text or nothing, never a part. Empty input counts as cut short, since
// the decoder asks for more and none is left.
std::optional<std::string> decode_stream(std::string_view stored) {
  std::unique_ptr<BrotliDecoderState, DecoderFree> decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;
  std::string out;
  out.reserve(stored.size());
  const auto* data = reinterpret_cast<const uint8_t*>(stored.data());
  size_t fed = 0;  // bytes of `stored` handed to the decoder so far
  const uint8_t* next_in = data;
  size_t avail_in = 0;
  for (;;) {
    // New input is handed over only once the last piece is used up: 10000 stored bytes go in as
    // 4096, 4096 and 1808.
    if (avail_in == 0 && fed < stored.size()) {
      next_in = data + fed;
      avail_in = std::min(kChunk, stored.size() - fed);
      fed += avail_in;
    }
    const size_t old = out.size();
    out.resize(old + kChunk);
    // Taken afresh each round, because the resize may have moved the buffer.
    auto* next_out = reinterpret_cast<uint8_t*>(out.data() + old);
    size_t avail_out = kChunk;
    const BrotliDecoderResult r =
        BrotliDecoderDecompressStream(decoder.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // Drops the room the decoder left unused: with 96 of 4096 bytes still free, 4000 are kept.
    out.resize(old + kChunk - avail_out);
    switch (r) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream mean the entry is not what the
        // build stored.
        if (avail_in != 0 || fed < stored.size()) return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        if (avail_in == 0 && fed == stored.size()) return std::nullopt;  // cut short
        break;
      // Unread input stays where it is; the next round only adds room.
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT: break;
      case BROTLI_DECODER_RESULT_ERROR: return std::nullopt;
    }
  }
}

std::optional<std::string> EmbeddedAssets::lookup(std::string_view key) const {
  const AssetEntry* entry = table_.file_map.find(key);
  if (!entry) return std::nullopt;
  return decode_stream(entry->value);
}

std::span<const AssetEntry> EmbeddedAssets::list_entries() const { return table_.file_map.slot_entries; }

std::vector<assets::PolicyHash> EmbeddedAssets::hashes_for_page(std::string_view key) const {
  std::vector<assets::PolicyHash> out(table_.shared_hashes.begin(), table_.shared_hashes.end());
  if (const auto* page = table_.page_hashes.find(key)) out.insert(out.end(), page->value.begin(), page->value.end());
  return out;
}

// For "/about/" the keys tried are "/about", "/about.html", "/about/index.html" and last
// "/index.html", so an unknown path gets the start page. An entry that cannot be decoded is passed
// over like a missing one. The closing slash goes before percent-decoding, so one written as %2F
// stays.
std::optional<ResolvedAsset> resolve_request(const AssetSource& source, std::string_view path) {
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = platform::percent_decode(path);
  std::string_view p = decoded;
  if (p.empty()) p = "index.html";
  else if (p.starts_with('/')) p.remove_prefix(1);
  const std::string key = "/" + std::string(p);
  for (std::string candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
    if (std::optional<std::string> bytes = source.lookup(candidate))
      return ResolvedAsset{std::move(candidate), std::move(*bytes)};
  }
  return std::nullopt;
}

namespace {

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

// Empty parts, as after a closing semicolon, are skipped. Without a further semicolon the part
// ends at the text's end, and the next start lies past it, which ends the loop.
std::vector<Directive> split_policy(std::string_view policy) {
  std::vector<Directive> out;
  auto words = [](std::string_view text) {
    std::vector<std::string> list;
    size_t i = 0;
    while (i < text.size()) {
      while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
      const size_t start = i;
      while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
      if (i > start) list.emplace_back(text.substr(start, i - start));
    }
    return list;
  };
  size_t start = 0;
  while (start <= policy.size()) {
    const size_t semi = std::min(policy.find(';', start), policy.size());
    std::vector<std::string> w = words(policy.substr(start, semi - start));
    if (!w.empty()) out.push_back({w.front(), std::vector<std::string>(w.begin() + 1, w.end())});
    start = semi + 1;
  }
  return out;
}

}  // namespace

// Without script hashes the policy comes back unchanged, spacing included; otherwise it is rebuilt
// from its parts.
std::string merge_policy(std::string_view policy, std::span<const assets::PolicyHash> hashes) {
  std::vector<std::string> scripts;
  for (const assets::PolicyHash& h : hashes)
    if (h.kind == assets::HashKind::script) scripts.emplace_back(h.text);
  if (scripts.empty()) return std::string(policy);

  std::vector<Directive> directives = split_policy(policy);
  auto it =
      std::find_if(directives.begin(), directives.end(), [](const Directive& d) { return d.name == "script-src"; });
  if (it == directives.end()) it = directives.insert(directives.end(), Directive{"script-src", {}});
  // A script-src added here replaces the default-src fallback for scripts, so without 'self' the
  // application's own script files would be blocked.
  if (std::find(it->sources.begin(), it->sources.end(), "'self'") == it->sources.end())
    it->sources.insert(it->sources.begin(), "'self'");
  it->sources.insert(it->sources.end(), scripts.begin(), scripts.end());

  std::string out;
  for (const Directive& d : directives) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const std::string& s : d.sources) out += " " + s;
  }
  return out;
}

std::optional<ServedAsset> serve_request(const AssetSource& source, const SecuritySettings& security,
                                         std::string_view path) {
  std::optional<ResolvedAsset> found = resolve_request(source, path);
  if (!found) return std::nullopt;
  ServedAsset served{std::move(found->key), std::move(found->bytes), std::nullopt};
  // Tested on the key that was found, not the path asked for, so a path that fell back to
  // "/index.html" gets its policy too.
  if (served.key.ends_with(".html") && security.content_security_policy) {
    const std::vector<assets::PolicyHash> hashes = source.hashes_for_page(served.key);
    served.policy = security.disable_policy_modification ? *security.content_security_policy
                                                         : merge_policy(*security.content_security_policy, hashes);
  }
  return served;
}

}  // namespace tarnu::desktop
