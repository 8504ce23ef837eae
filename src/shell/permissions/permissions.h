// The capability the pages run under: which facility commands each window may
// call, and the scopes that bound what those calls may reach.
#pragma once

#include "core/json.h"
#include "core/result.h"
#include "shell/app_context.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvel_desktop_lib::permissions {

struct Grant {
  std::vector<std::string> windows;   // label patterns ("*" matches any run of characters)
  std::vector<std::string> webviews;  // web-view label patterns (empty: none needed)
  bool local_only = true;
  std::optional<int> scope;  // command scope id
};

struct Capability {
  std::map<std::string, std::vector<Grant>, std::less<>> grants;  // "<facility>|<command>" → grants
  std::map<int, std::vector<Json>> scopes;                         // scope id → allowed entries
  std::map<std::string, std::vector<Json>, std::less<>> facility_scopes;  // facility → entries
};

// The program's capability, resolved for the addresses in force (the HTTP
// scope follows the API base).
const Capability& capability(const AppContext& ctx);
Capability resolve_capability(const OutsideAddresses& addresses);

// The allowed scope entries for a call, or the refusal text.
Result<std::vector<Json>> check(const Capability& cap, std::string_view key, std::string_view window,
                                bool local_origin);

// Glob with "*" only.
bool glob_match(std::string_view pattern, std::string_view text);

struct ParsedUrl {
  std::string scheme;  // lower-case
  std::string host;    // lower-case; empty for "mailto:" and the like
  std::optional<int> port;  // explicit or the scheme's default
  std::string path;         // for hierarchical URLs, "/" when absent; else the opaque part
  bool has_authority = false;
  bool has_userinfo = false;
};
std::optional<ParsedUrl> parse_url(std::string_view url);

// Whether `url` matches one scope pattern: "scheme:*" (any URL of the scheme),
// or "scheme://host[:port]/path*" (scheme, host and port exactly, path by
// prefix). URLs with user info never match a host pattern.
bool url_matches(std::string_view pattern, std::string_view url);

// Whether `url` is allowed by any "url" entry of `scopes` ({"url": pattern}).
bool url_allowed(const std::vector<Json>& scopes, std::string_view url);

}  // namespace sorvel_desktop_lib::permissions
