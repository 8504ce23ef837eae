// Which URLs the HTTP facility may reach: the API base's scope, matched on the
// parsed URL (scheme, host and port exactly, path by prefix, no user info),
// and plain http only for loopback hosts.
#pragma once

#include "core/json.h"
#include "core/result.h"

#include <string>
#include <string_view>
#include <vector>

namespace sorvel_desktop_lib::shell::http {

struct UrlParts {
  std::string scheme;  // lower-case
  std::string host;    // lower-case, IPv6 without brackets
  int port = 0;        // explicit or the scheme's default
  std::string path;    // "/" when absent
  bool has_userinfo = false;

  std::string origin() const;  // "scheme://host[:port]" (default port left out)
};

Result<UrlParts> parse_http_url(std::string_view url);

bool is_loopback_host(std::string_view host);

// One allowed pattern: "scheme://host[:port]/path*".
class UrlScope {
 public:
  static Result<UrlScope> from_pattern(std::string_view pattern);
  // The scope of an API base ("https://api.example" → "https://api.example/*").
  static Result<UrlScope> for_base(std::string_view base);

  bool allows(const UrlParts& url) const;
  const std::string& pattern() const { return pattern_; }

 private:
  std::string pattern_;
  UrlParts parts_;
  bool path_prefix_ = false;  // trailing "*"
};

// The refusal text the page sees.
std::string scope_refusal(std::string_view url);

// Whether `url` may be fetched: inside the API base's scope, inside one of
// the granted scopes when any are given, and plain http only to loopback.
// Returns the refusal text otherwise.
Status check_url(std::string_view url, const UrlScope& base, const std::vector<UrlScope>& granted);

// The "url" patterns among a facility call's scope entries.
std::vector<UrlScope> scopes_from_entries(const std::vector<Json>& entries);

}  // namespace sorvel_desktop_lib::shell::http
