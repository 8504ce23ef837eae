#include "shell/permissions/permissions.h"

#include "shell/generated_config.h"

#include <algorithm>
#include <cctype>
#include <mutex>

namespace sorvel_desktop_lib::permissions {

namespace {

std::vector<std::string> split_commas(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    auto comma = text.find(',');
    out.emplace_back(text.substr(0, comma));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

std::string fill(std::string_view pattern, const OutsideAddresses& a) {
  std::string out(pattern);
  const std::pair<std::string_view, const std::string*> fields[] = {{"${apiBase}", &a.api_base},
                                                                     {"${feedBase}", &a.feed_base}};
  for (const auto& [token, value] : fields)
    for (auto pos = out.find(token); pos != std::string::npos; pos = out.find(token, pos + value->size()))
      out.replace(pos, token.size(), *value);
  return out;
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::optional<int> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  return std::nullopt;
}

// Removes "." and ".." segments so a prefix check cannot be walked around.
std::string remove_dot_segments(std::string_view path) {
  std::vector<std::string> out;
  bool trailing = false;
  std::size_t i = 0;
  while (i <= path.size()) {
    auto slash = path.find('/', i);
    auto seg = path.substr(i, slash == std::string_view::npos ? std::string_view::npos : slash - i);
    std::string s = lower(seg);
    bool dot = seg == "." || s == "%2e";
    bool dotdot = seg == ".." || s == "%2e%2e" || s == ".%2e" || s == "%2e.";
    trailing = dot || dotdot;
    if (dotdot) {
      if (out.size() > 1) out.pop_back();
    } else if (!dot) {
      out.emplace_back(seg);
    }
    if (slash == std::string_view::npos) break;
    i = slash + 1;
  }
  std::string joined;
  for (std::size_t k = 0; k < out.size(); ++k) {
    if (k > 0) joined += '/';
    joined += out[k];
  }
  if (trailing) joined += '/';
  if (joined.empty() || joined[0] != '/') joined.insert(joined.begin(), '/');
  return joined;
}

}  // namespace

Capability resolve_capability(const OutsideAddresses& addresses) {
  const auto& t = generated::tables();
  Capability cap;
  for (const auto& row : t.grants) {
    Grant g;
    g.windows = split_commas(row.windows);
    g.local_only = row.local;
    if (row.scope >= 0) g.scope = row.scope;
    cap.grants[std::string(row.key)].push_back(std::move(g));
  }
  for (const auto& row : t.scopes) cap.scopes[row.scope].push_back(Json{{"url", fill(row.url, addresses)}});
  for (const auto& row : t.facility_scopes)
    cap.facility_scopes[std::string(row.facility)].push_back(Json{{"url", fill(row.url, addresses)}});
  return cap;
}

const Capability& capability(const AppContext& ctx) {
  // The addresses never change after start-up; tests may build several contexts.
  static std::mutex mutex;
  static std::vector<std::pair<std::string, std::unique_ptr<Capability>>> cache;
  std::lock_guard guard(mutex);
  for (auto& [base, cap] : cache)
    if (base == ctx.addresses.api_base + "\n" + ctx.addresses.feed_base) return *cap;
  cache.emplace_back(ctx.addresses.api_base + "\n" + ctx.addresses.feed_base,
                     std::make_unique<Capability>(resolve_capability(ctx.addresses)));
  return *cache.back().second;
}

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative match with back-tracking to the last star.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

Result<std::vector<Json>> check(const Capability& cap, std::string_view key, std::string_view window,
                                bool local_origin) {
  auto it = cap.grants.find(key);
  if (it == cap.grants.end()) return errf("{} not allowed", key);
  std::vector<Json> scopes;
  bool kept = false;
  for (const auto& grant : it->second) {
    if (grant.local_only && !local_origin) continue;
    if (!grant.webviews.empty()) continue;  // no web-view grants in this program
    bool window_ok = std::any_of(grant.windows.begin(), grant.windows.end(),
                                 [&](const std::string& p) { return glob_match(p, window); });
    if (!window_ok) continue;
    kept = true;
    if (grant.scope) {
      auto s = cap.scopes.find(*grant.scope);
      if (s != cap.scopes.end()) scopes.insert(scopes.end(), s->second.begin(), s->second.end());
    }
  }
  if (!kept) return errf("{} not allowed on window \"{}\"", key, window);
  auto facility = key.substr(0, key.find('|'));
  if (auto f = cap.facility_scopes.find(facility); f != cap.facility_scopes.end())
    scopes.insert(scopes.end(), f->second.begin(), f->second.end());
  return scopes;
}

std::optional<ParsedUrl> parse_url(std::string_view url) {
  ParsedUrl out;
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  auto scheme = url.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return std::nullopt;
  for (char c : scheme)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
  for (char c : url)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || c == '\\') return std::nullopt;
  out.scheme = lower(scheme);
  auto rest = url.substr(colon + 1);
  if (rest.substr(0, 2) != "//") {
    out.path = std::string(rest);
    return out;
  }
  rest.remove_prefix(2);
  out.has_authority = true;
  auto end = rest.find_first_of("/?#");
  auto authority = rest.substr(0, end);
  auto tail = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    out.has_userinfo = true;
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority, port;
  if (!authority.empty() && authority[0] == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else if (auto c = authority.rfind(':'); c != std::string_view::npos) {
    host = authority.substr(0, c);
    port = authority.substr(c + 1);
  }
  out.host = lower(host);
  if (!port.empty()) {
    if (port.size() > 5) return std::nullopt;
    int value = 0;
    for (char c : port) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
      value = value * 10 + (c - '0');
    }
    if (value > 65535) return std::nullopt;
    out.port = value;
  } else {
    out.port = default_port(out.scheme);
  }
  auto path = tail.substr(0, tail.find_first_of("?#"));
  out.path = remove_dot_segments(path.empty() ? std::string_view("/") : path);
  return out;
}

bool url_matches(std::string_view pattern, std::string_view url) {
  auto target = parse_url(url);
  if (!target) return false;
  auto colon = pattern.find(':');
  if (colon == std::string_view::npos) return false;
  auto pattern_scheme = lower(pattern.substr(0, colon));
  if (pattern_scheme != target->scheme) return false;
  auto rest = pattern.substr(colon + 1);
  if (rest == "*") return true;  // "mailto:*": any URL of the scheme
  if (rest.substr(0, 2) != "//") return false;
  // Hierarchical patterns: a real host is required, user info never passes.
  if (!target->has_authority || target->has_userinfo || target->host.empty()) return false;
  if (rest == "//*") return true;
  bool any_path = pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == "/*";
  std::string base(any_path ? pattern.substr(0, pattern.size() - 1) : pattern);
  auto parsed = parse_url(base);
  if (!parsed || parsed->has_userinfo || parsed->host.empty()) return false;
  if (parsed->host != target->host || parsed->port != target->port) return false;
  if (!any_path) return target->path == parsed->path;
  std::string prefix = parsed->path;
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  std::string path = target->path;
  // "<base>/*" also admits the base itself.
  if (path + "/" == prefix) return true;
  return path.rfind(prefix, 0) == 0;
}

bool url_allowed(const std::vector<Json>& scopes, std::string_view url) {
  for (const auto& entry : scopes) {
    if (!entry.is_object()) continue;
    auto it = entry.find("url");
    if (it == entry.end() || !it->is_string()) continue;
    if (url_matches(it->get_ref<const std::string&>(), url)) return true;
  }
  return false;
}

}  // namespace sorvel_desktop_lib::permissions
