/*
 * Compiles window label patterns, expands a capability into tables of allowed and denied commands,
 * and rules on each command a page sends. resolve_capability follows permissions through nested
 * sets down to command keys, then gives each key a grant carrying the capability's window
 * patterns. PermissionAuthority keeps such tables unchanged; decide picks the route for a call,
 * and lookup finds the grants that fit its page and labels. Keys must be spelled exactly like the
 * names pages send, because lookup compares the full text.
 */
#include "desktop/permissions.hpp"

#include <utility>

namespace tarnu::desktop {

// One step of a compiled pattern: a literal byte, any one byte, any run of
// bytes, or a bracket class of byte ranges.
struct LabelPattern::Token {
  // byte matters for a literal, negated and ranges for a set. Ranges include both ends, and a
  // single byte is stored as a range with equal ends.
  enum class Kind { literal, any_one, any_run, set } kind;
  char byte = 0;
  bool negated = false;
  std::vector<std::pair<unsigned char, unsigned char>> ranges;
};

// Works byte by byte, so a character encoded in three bytes becomes three literals and takes three
// "?" to match. An empty pattern yields no tokens and fits the empty label alone.
Result<LabelPattern> LabelPattern::compile(std::string_view source) {
  auto tokens = std::make_shared<std::vector<Token>>();
  auto error = [&](size_t at, const char* what) {
    return fail("invalid window pattern \"" + std::string(source) + "\" at " + std::to_string(at) + ": " + what);
  };
  for (size_t i = 0; i < source.size(); ++i) {
    const char c = source[i];
    if (c == '*') {
      tokens->push_back({Token::Kind::any_run});
    } else if (c == '?') {
      tokens->push_back({Token::Kind::any_one});
    } else if (c == '\\') {
      if (i + 1 == source.size()) return error(i, "escape at the end of the pattern");
      tokens->push_back({Token::Kind::literal, source[++i]});
    } else if (c == '[') {
      const size_t open = i;
      Token set{Token::Kind::set};
      size_t j = i + 1;
      if (j < source.size() && (source[j] == '!' || source[j] == '^')) {
        set.negated = true;
        ++j;
      }
      // A "]" directly after the opening or the negation sign is a member, not the end: "[]a]"
      // matches "]" or "a".
      bool first = true;
      for (; j < source.size() && (source[j] != ']' || first); first = false) {
        const unsigned char lo = static_cast<unsigned char>(source[j]);
        // A "-" forms a range when a byte other than "]" follows it. "[a-c]" stores a to c, while
        // "[a-]" stores "a" and "-" as single bytes.
        if (j + 2 < source.size() && source[j + 1] == '-' && source[j + 2] != ']') {
          const unsigned char hi = static_cast<unsigned char>(source[j + 2]);
          if (hi < lo) return error(j, "range out of order");
          set.ranges.emplace_back(lo, hi);
          j += 3;
        } else {
          set.ranges.emplace_back(lo, lo);
          j += 1;
        }
      }
      if (j >= source.size()) return error(open, "unclosed character class");
      tokens->push_back(std::move(set));
      // j stands on the closing "]", and the loop's own increment steps past it.
      i = j;
    } else {
      tokens->push_back({Token::Kind::literal, c});
    }
  }
  LabelPattern p;
  p.source_ = source;
  p.tokens_ = std::move(tokens);
  return p;
}

// The whole label has to be used up, not just a part of it. Needs a pattern made by compile, which
// fills tokens_.
bool LabelPattern::matches(std::string_view label) const {
  const std::vector<Token>& t = *tokens_;
  auto one = [&](const Token& token, char c) {
    switch (token.kind) {
      case Token::Kind::literal: return token.byte == c;
      case Token::Kind::any_one: return true;
      case Token::Kind::set: {
        const unsigned char u = static_cast<unsigned char>(c);
        bool in = false;
        for (auto [lo, hi] : token.ranges) in = in || (u >= lo && u <= hi);
        return in != token.negated;
      }
      case Token::Kind::any_run: break;
    }
    return false;
  };
  // Greedy matching with one back-track point: the last "*" seen.
  size_t ti = 0, li = 0, star = t.size(), star_label = 0;
  while (li < label.size()) {
    if (ti < t.size() && t[ti].kind == Token::Kind::any_run) {
      // The run starts out taking no bytes; star and star_label record where to resume if that
      // proves too short.
      star = ti++;
      star_label = li;
    } else if (ti < t.size() && one(t[ti], label[li])) {
      ++ti;
      ++li;
    } else if (star != t.size()) {
      // Lets the last run take one more byte and retries the tokens after it. For "*ab" on "aab",
      // "b" fails at byte 1, so the run takes the first "a" and "ab" then matches from byte 1.
      ti = star + 1;
      li = ++star_label;
    } else {
      return false;
    }
  }
  while (ti < t.size() && t[ti].kind == Token::Kind::any_run) ++ti;
  // Trailing runs were skipped as empty, so "main*" fits "main"; a token still left means the
  // label ended too early.
  return ti == t.size();
}

// The closing slash is part of the test: without it, a host whose name merely begins with
// "localhost" would count as local.
bool is_local_page(std::string_view page_url) { return page_url.starts_with("tarnu://localhost/"); }

std::string not_allowed_text(std::string_view full_name) {
  return "Command " + std::string(full_name) + " not allowed by ACL";
}

std::string not_found_text(std::string_view command) { return "Command " + std::string(command) + " not found"; }

PermissionAuthority::PermissionAuthority(ManifestMap manifests, CommandTable allowed, CommandTable denied,
                                         std::map<uint64_t, ScopeValues> command_scopes,
                                         std::map<std::string, ScopeValues> global_scopes, bool app_permissions)
    : manifests_(std::move(manifests)),
      allowed_(std::move(allowed)),
      denied_(std::move(denied)),
      command_scopes_(std::move(command_scopes)),
      global_scopes_(std::move(global_scopes)),
      app_permissions_(app_permissions) {}

namespace {

// The page's origin is checked first, then one matching label, webview or window, is enough. A
// grant without patterns fits nothing, and neither does a remote grant without an address pattern.
bool grant_fits(const CommandGrant& g, const PageCommand& call, bool local) {
  if (g.context == ExecutionContext::local) {
    if (!local) return false;
  } else if (local || !g.remote_url || !g.remote_url->matches(call.page_url)) {
    return false;
  }
  for (const LabelPattern& p : g.webviews)
    if (p.matches(call.webview)) return true;
  for (const LabelPattern& p : g.windows)
    if (p.matches(call.window)) return true;
  return false;
}

// The pointers refer to entries inside the table, so they hold only while it stays alive and
// unchanged.
std::vector<const CommandGrant*> fitting(const CommandTable& table, const PageCommand& call, bool local) {
  std::vector<const CommandGrant*> out;
  auto it = table.find(std::string(call.name));
  if (it == table.end()) return out;
  for (const CommandGrant& g : it->second)
    if (grant_fits(g, call, local)) out.push_back(&g);
  return out;
}

}  // namespace

std::optional<std::vector<const CommandGrant*>> PermissionAuthority::lookup(const PageCommand& call) const {
  const bool local = is_local_page(call.page_url);
  // A fitting denial wins over any number of allowing grants. The result is the same as for no
  // grant at all, so the caller cannot tell the two apart.
  if (!fitting(denied_, call, local).empty()) return std::nullopt;
  std::vector<const CommandGrant*> grants = fitting(allowed_, call, local);
  if (grants.empty()) return std::nullopt;
  return grants;
}

// component and command are views into call.name, and grants point into this object's tables; both
// must outlive the Decision. kind starts as refused, so the early return after a failed lookup
// needs only the error text.
Decision PermissionAuthority::decide(const PageCommand& call) const {
  constexpr std::string_view kPrefix = "plugin:";
  Decision d;
  const bool plugin = call.name.starts_with(kPrefix);
  if (!plugin && is_local_page(call.page_url) && !app_permissions_) {
    // The application's own commands from its own page go to its
    // dispatcher; the tables hold no entry for them.
    d.kind = Decision::Kind::application;
    d.command = call.name;
    return d;
  }
  std::optional<std::vector<const CommandGrant*>> grants = lookup(call);
  if (!grants) {
    d.error = not_allowed_text(call.name);
    return d;
  }
  d.grants = std::move(*grants);
  if (!plugin) {
    d.kind = Decision::Kind::application;
    d.command = call.name;
    return d;
  }
  const std::string_view rest = call.name.substr(kPrefix.size());
  // The first "|" splits the name: "plugin:dialog|open" gives "dialog" and "open". Without one,
  // the whole rest is the component and the command is empty.
  const size_t bar = rest.find('|');
  d.kind = Decision::Kind::plugin;
  d.component = rest.substr(0, bar);
  d.command = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
  return d;
}

Capability main_window_capability() {
  return Capability{{"main"}, {"core:default", "dialog:allow-open", "dialog:allow-save"}};
}

namespace {

// Gathers command keys across all grant calls. Overlapping sets may add a key more than once;
// resolve_capability merges the repeats.
struct Resolution {
  const ManifestMap& manifests;
  std::vector<std::string> allowed;
  std::vector<std::string> denied;

  // Drops "core:" so that "core:app" with command "version" gives "plugin:app|version"; "dialog"
  // has no such prefix and stays whole.
  static std::string command_key(std::string_view manifest, std::string_view command) {
    std::string_view module = manifest;
    if (module.starts_with("core:")) module.remove_prefix(5);
    return "plugin:" + std::string(module) + "|" + std::string(command);
  }

  // A set stands for its members, a member set for its own members in turn;
  // a permission grants the commands of its allowed list.
  Result<void> grant(std::string_view manifest_key, std::string_view id, int depth) {
    // Also ends the recursion when sets contain each other in a circle. The first call has depth
    // 0, so 17 levels pass and the next one fails.
    if (depth > 16) return fail("permission sets nest too deeply at " + std::string(id));
    auto m = manifests.find(std::string(manifest_key));
    if (m == manifests.end()) return fail("unknown permission component " + std::string(manifest_key));
    const PermissionManifest& manifest = m->second;
    const PermissionSet* set = nullptr;
    // Sets are looked up before single permissions, so a set hides a permission with the same
    // identifier.
    if (id == "default" && manifest.default_set) {
      set = &*manifest.default_set;
    } else if (auto s = manifest.permission_sets.find(std::string(id)); s != manifest.permission_sets.end()) {
      set = &s->second;
    }
    if (set) {
      for (const std::string& member : set->members) {
        // A member without a colon belongs to the same manifest. The last colon splits the others,
        // since manifest keys may contain one: "core:app:default" is "default" in "core:app".
        const size_t colon = member.rfind(':');
        Result<void> r = colon == std::string::npos ? grant(manifest_key, member, depth + 1)
                                                    : grant(std::string_view(member).substr(0, colon),
                                                            std::string_view(member).substr(colon + 1), depth + 1);
        if (!r) return r;
      }
      return {};
    }
    auto p = manifest.permissions.find(std::string(id));
    if (p == manifest.permissions.end())
      return fail("unknown permission " + std::string(manifest_key) + ":" + std::string(id));
    for (const std::string& c : p->second.commands_allowed) allowed.push_back(command_key(manifest_key, c));
    for (const std::string& c : p->second.commands_denied) denied.push_back(command_key(manifest_key, c));
    return {};
  }
};

}  // namespace

// The first failure ends the work and is returned in place of any tables, so a capability is never
// half applied.
Result<ResolvedCommands> resolve_capability(const ManifestMap& manifests, const Capability& capability) {
  Resolution r{manifests, {}, {}};
  for (const std::string& permission : capability.permissions) {
    const size_t colon = permission.rfind(':');
    if (colon == std::string::npos) return fail("permission without component: " + permission);
    Result<void> granted =
        r.grant(std::string_view(permission).substr(0, colon), std::string_view(permission).substr(colon + 1), 0);
    if (!granted) return granted.take_error();
  }
  CommandGrant grant;
  for (const std::string& w : capability.windows) {
    Result<LabelPattern> p = LabelPattern::compile(w);
    if (!p) return p.take_error();
    grant.windows.push_back(std::move(*p));
  }
  ResolvedCommands tables;
  // Assignment replaces an earlier entry, so a command reached through two permissions still has
  // one grant.
  for (std::string& key : r.allowed) tables.allowed[std::move(key)] = {grant};
  for (std::string& key : r.denied) tables.denied[std::move(key)] = {grant};
  return tables;
}

}  // namespace tarnu::desktop
