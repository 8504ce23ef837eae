#include "shell/http/scope.h"

#include "platform/linux/curl_owners.h"
#include "shell/runtime/quoting.h"

#include <algorithm>
#include <cctype>

namespace sorvel_desktop_lib::shell::http {
namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

struct UrlHandle {
  platform::UrlOwner h{curl_url()};
  std::optional<std::string> get(CURLUPart part, unsigned flags = 0) const {
    platform::CurlTextOwner text;
    const bool read = curl_url_get(h.get(), part, out(text), flags) == CURLUE_OK;
    if (!read || !text) return std::nullopt;
    return std::string(text.get());
  }
};

}  // namespace

std::string UrlParts::origin() const {
  std::string host_text = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  bool default_port = (scheme == "https" && port == 443) || (scheme == "http" && port == 80);
  return scheme + "://" + host_text + (default_port ? "" : ":" + std::to_string(port));
}

Result<UrlParts> parse_http_url(std::string_view url) {
  UrlHandle u;
  if (!u.h) return err("out of memory");
  std::string text(url);
  if (curl_url_set(u.h.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return errf("invalid url: {}", shell::cut_text(text));
  }
  UrlParts parts;
  parts.scheme = lower(u.get(CURLUPART_SCHEME).value_or(""));
  if (parts.scheme != "http" && parts.scheme != "https") return errf("unsupported url scheme: {}", shell::cut_text(parts.scheme));
  auto host = u.get(CURLUPART_HOST);
  if (!host || host->empty()) return errf("invalid url: {}", shell::cut_text(text));
  parts.host = lower(*host);
  if (parts.host.size() > 2 && parts.host.front() == '[' && parts.host.back() == ']') {
    parts.host = parts.host.substr(1, parts.host.size() - 2);
  }
  auto port = u.get(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  try {
    parts.port = port ? std::stoi(*port) : 0;
  } catch (...) {
    return errf("invalid url: {}", shell::cut_text(text));
  }
  parts.path = u.get(CURLUPART_PATH).value_or("/");
  if (parts.path.empty()) parts.path = "/";
  parts.has_userinfo = u.get(CURLUPART_USER).has_value() || u.get(CURLUPART_PASSWORD).has_value();
  return parts;
}

bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "::1") return true;
  // 127.0.0.0/8 in dotted form only.
  if (host.rfind("127.", 0) != 0) return false;
  int dots = 0;
  for (char c : host) {
    if (c == '.') ++dots;
    else if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return dots == 3;
}

Result<UrlScope> UrlScope::from_pattern(std::string_view pattern) {
  UrlScope scope;
  scope.pattern_ = std::string(pattern);
  std::string base(pattern);
  if (!base.empty() && base.back() == '*') {
    scope.path_prefix_ = true;
    base.pop_back();
  }
  auto parts = parse_http_url(base);
  if (!parts) return errf("invalid scope pattern: {}", pattern);
  if (parts->has_userinfo) return errf("invalid scope pattern: {}", pattern);
  scope.parts_ = std::move(parts).value();
  return scope;
}

Result<UrlScope> UrlScope::for_base(std::string_view base) {
  std::string text(base);
  while (!text.empty() && text.back() == '/') text.pop_back();
  return from_pattern(text + "/*");
}

bool UrlScope::allows(const UrlParts& url) const {
  if (url.has_userinfo) return false;
  if (url.scheme != parts_.scheme || url.host != parts_.host || url.port != parts_.port) return false;
  if (path_prefix_) return url.path.compare(0, parts_.path.size(), parts_.path) == 0;
  return url.path == parts_.path;
}

std::string scope_refusal(std::string_view url) {
  return "url not allowed on the configured scope: " + shell::cut_text(url);
}

Status check_url(std::string_view url, const UrlScope& base, const std::vector<UrlScope>& granted) {
  auto parts = parse_http_url(url);
  if (!parts) return err(scope_refusal(url));
  if (parts->scheme == "http" && !is_loopback_host(parts->host)) return err(scope_refusal(url));
  if (!base.allows(*parts)) return err(scope_refusal(url));
  if (!granted.empty() &&
      std::none_of(granted.begin(), granted.end(), [&](const UrlScope& s) { return s.allows(*parts); })) {
    return err(scope_refusal(url));
  }
  return ok_status();
}

std::vector<UrlScope> scopes_from_entries(const std::vector<Json>& entries) {
  std::vector<UrlScope> out;
  for (const auto& entry : entries) {
    const Json* pattern = nullptr;
    if (entry.is_string()) pattern = &entry;
    else if (entry.is_object() && entry.contains("url") && entry["url"].is_string()) pattern = &entry["url"];
    if (!pattern) continue;
    if (auto scope = UrlScope::from_pattern(pattern->get<std::string>())) out.push_back(std::move(scope).value());
  }
  return out;
}

}  // namespace sorvel_desktop_lib::shell::http
