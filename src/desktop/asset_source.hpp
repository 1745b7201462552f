// The window's asset source: the four operations through which the window
// host reaches the embedded front end, and how a page request is answered
// from them (candidate keys, content security policy of HTML pages).
//
// EmbeddedAssets decodes a stored brotli stream afresh on every look-up;
// a damaged or cut stream gives nothing, never part of a file. Immutable;
// any number of threads may look up at once.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assets/asset_table.hpp"
#include "desktop/app_config.hpp"

namespace tarnu::desktop {

using AssetEntry = assets::MapEntry<std::string_view>;

class AssetSource {
 public:
  virtual ~AssetSource() = default;
  // A set-up hook of the interface, called once before the first request.
  virtual void prepare() {}
  // The decoded file under the key, or nothing.
  virtual std::optional<std::string> lookup(std::string_view key) const = 0;
  // Every entry in slot order as (key, stored compressed bytes).
  virtual std::span<const AssetEntry> list_entries() const = 0;
  // The hashes every page gets, then the page's own ones.
  virtual std::vector<assets::PolicyHash> hashes_for_page(std::string_view key) const = 0;
};

class EmbeddedAssets final : public AssetSource {
 public:
  explicit EmbeddedAssets(const assets::AssetTable& table) : table_(table) {}
  std::optional<std::string> lookup(std::string_view key) const override;
  std::span<const AssetEntry> list_entries() const override;
  std::vector<assets::PolicyHash> hashes_for_page(std::string_view key) const override;

 private:
  assets::AssetTable table_;
};

// Decodes one complete brotli stream, feeding and collecting 4096 bytes at
// a time; nothing when it fails, ends early or is followed by more bytes.
std::optional<std::string> decode_stream(std::string_view stored);

struct ResolvedAsset {
  std::string key;    // the key the file was found under
  std::string bytes;  // decoded
};

// The file a request path names: one trailing "/" removed, percent-decoded,
// "" meaning index.html, then the key, key + ".html", key + "/index.html"
// and "/index.html" tried in turn. Nothing when all four miss.
std::optional<ResolvedAsset> resolve_request(const AssetSource& source, std::string_view path);

// The policy with the script hashes added to script-src (which gets 'self'
// first when it lacks it, and is created when missing). Style hashes are
// never added: a hash in style-src would switch off its 'unsafe-inline'.
std::string merge_policy(std::string_view policy, std::span<const assets::PolicyHash> hashes);

struct ServedAsset {
  std::string key;
  std::string bytes;
  std::optional<std::string> policy;  // the Content-Security-Policy of an HTML page
};

// A request of the window answered: the file, and for a page whose key ends
// in ".html" the settings' policy merged with the page's hashes.
std::optional<ServedAsset> serve_request(const AssetSource& source, const SecuritySettings& security,
                                         std::string_view path);

}  // namespace tarnu::desktop
