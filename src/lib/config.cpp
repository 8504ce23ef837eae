#include "lib/config.h"

#include "shell/generated_config.h"
#include "lib/icon.h"
#include "shell/permissions/permissions.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <tuple>
#include <vector>

namespace sorvel_desktop_lib {

Result<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  std::string_view rest = text;
  auto number = [&](int& out, bool last) -> bool {
    if (rest.empty() || rest[0] < '0' || rest[0] > '9') return false;
    if (rest[0] == '0' && rest.size() > 1 && rest[1] >= '0' && rest[1] <= '9') return false;  // no leading zeros
    long value = 0;
    std::size_t i = 0;
    while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') {
      value = value * 10 + (rest[i] - '0');
      if (value > 1'000'000'000) return false;
      ++i;
    }
    out = static_cast<int>(value);
    rest.remove_prefix(i);
    if (last) return true;
    if (rest.empty() || rest[0] != '.') return false;
    rest.remove_prefix(1);
    return true;
  };
  if (!number(v.major, false) || !number(v.minor, false) || !number(v.patch, true))
    return errf("version \"{}\" is not MAJOR.MINOR.PATCH", text);
  if (!rest.empty() && rest[0] == '-') {
    auto end = rest.find('+');
    v.pre = std::string(rest.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1));
    if (v.pre.empty()) return errf("version \"{}\" has an empty pre-release", text);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  }
  if (!rest.empty() && (rest[0] != '+' || rest.size() == 1)) return errf("version \"{}\" has a bad suffix", text);
  return v;
}

std::string url_origin(std::string_view url) {
  auto colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) return {};
  auto end = url.find_first_of("/?#", colon + 3);
  auto origin = url.substr(0, end);
  if (origin.size() == colon + 3) return {};
  return std::string(origin);
}

std::string content_security_policy(const OutsideAddresses& a) {
  std::string connect = "'self'";
  // Compared as parsed origins: one origin's text may be a prefix of another's
  // ("http://127.0.0.1:4" and "http://127.0.0.1:40"), and one origin may be
  // written two ways ("https://x" and "https://X:443").
  std::vector<std::tuple<std::string, std::string, std::optional<int>>> listed;
  for (const std::string* url : {&a.api_base, &a.soniox_ws, &a.soniox_rest, &a.anthropic_base}) {
    auto origin = url_origin(*url);
    auto parsed = origin.empty() ? std::nullopt : permissions::parse_url(origin);
    if (!parsed) continue;
    auto key = std::make_tuple(parsed->scheme, parsed->host, parsed->port);
    if (std::find(listed.begin(), listed.end(), key) != listed.end()) continue;
    listed.push_back(std::move(key));
    connect += " " + origin;
  }
  connect += " ipc:";
  return "default-src 'self'; connect-src " + connect +
         "; img-src 'self' data: asset:; style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
         "media-src 'self' asset: blob:; script-src 'self'; base-uri 'none'; form-action 'none'";
}

namespace {

// An override must be a plain absolute address: it lands in the page policy.
Status check_address(std::string_view name, std::string_view value) {
  bool scheme_ok = value.rfind("https://", 0) == 0 || value.rfind("http://", 0) == 0 ||
                   value.rfind("wss://", 0) == 0 || value.rfind("ws://", 0) == 0;
  if (!scheme_ok || url_origin(value).empty()) return errf("{}: \"{}\" is not an absolute http(s) or ws(s) address", name, value);
  for (char c : value)
    if (static_cast<unsigned char>(c) <= 0x20 || c == ';' || c == ',' || c == '\'' || c == '"' || c == 0x7f)
      return errf("{}: the address holds a character that is not allowed", name);
  auto origin = url_origin(value);
  if (origin.find('@') != std::string::npos) return errf("{}: the address must not carry user info", name);
  return ok_status();
}

std::string trim_slash(std::string value) {
  while (value.size() > 1 && value.back() == '/') value.pop_back();
  return value;
}

Status apply_env_overrides(OutsideAddresses& a) {
  struct Override {
    const char* name;
    std::string* field;
    bool is_address;
    bool trim;
  };
  const Override overrides[] = {
      {"SORVEL_API_BASE", &a.api_base, true, true},
      {"SORVEL_LANDING_BASE", &a.landing_base, true, true},
      {"SORVEL_SONIOX_WS", &a.soniox_ws, true, false},
      {"SORVEL_SONIOX_REST", &a.soniox_rest, true, true},
      {"SORVEL_ANTHROPIC_BASE", &a.anthropic_base, true, true},
      {"SORVEL_FEED_BASE", &a.feed_base, true, true},
      {"SORVEL_GOOGLE_AUTH_URL", &a.google_auth_url, true, false},
      {"SORVEL_GOOGLE_TOKEN_URL", &a.google_token_url, true, false},
      {"SORVEL_GOOGLE_CLIENT_ID", &a.google_client_id, false, false},
      {"SORVEL_UPDATE_PUBKEY", &a.update_pubkey, false, false},
  };
  for (const auto& o : overrides) {
    const char* raw = std::getenv(o.name);
    if (!raw) continue;
    std::string value = raw;
    // An empty address means "not overridden"; an empty key is a real value.
    if (o.is_address && value.empty()) continue;
    if (o.is_address) {
      if (o.trim) value = trim_slash(std::move(value));
      if (auto ok = check_address(o.name, value); !ok) return std::move(ok).take_error();
    }
    *o.field = std::move(value);
  }
  return ok_status();
}

std::string fill(std::string_view text, std::string_view name, const std::string& value) {
  std::string out(text);
  std::string token = "${" + std::string(name) + "}";
  for (auto pos = out.find(token); pos != std::string::npos; pos = out.find(token, pos + value.size()))
    out.replace(pos, token.size(), value);
  return out;
}

}  // namespace

Result<AppContext> build_app_context() {
  const auto& t = generated::tables();
  AppContext ctx;
  ctx.identifier = std::string(t.identifier);
  ctx.product = std::string(t.product);
  ctx.version = std::string(t.version);
  auto version = parse_semver(ctx.version);
  if (!version) return std::move(version).take_error();
  ctx.version_major = version->major;
  ctx.version_minor = version->minor;
  ctx.version_patch = version->patch;

  for (const auto& row : t.windows) {
    WindowConfig w;
    w.label = std::string(row.label);
    w.url = std::string(row.url);
    w.title = std::string(row.title);
    w.width = row.width;
    w.height = row.height;
    if (row.min_width > 0) w.min_width = row.min_width;
    if (row.min_height > 0) w.min_height = row.min_height;
    w.resizable = row.resizable;
    w.visible = row.visible;
    w.focusable = row.focusable;
    w.decorated = row.decorated;
    w.transparent = row.transparent;
    w.always_on_top = row.always_on_top;
    w.skip_taskbar = row.skip_taskbar;
    w.shadow = row.shadow;
    w.drag_drop = row.drag_drop;
    ctx.windows.push_back(std::move(w));
  }

  const auto& s = t.settings;
  auto& a = ctx.addresses;
  a.api_base = std::string(s.api_base);
  a.landing_base = std::string(s.landing_base);
  a.support_email = std::string(s.support_email);
  a.soniox_ws = std::string(s.soniox_ws);
  a.soniox_rest = std::string(s.soniox_rest);
  a.anthropic_base = std::string(s.anthropic_base);
  a.feed_base = std::string(s.feed_base);
  a.google_auth_url = std::string(s.google_auth_url);
  a.google_token_url = std::string(s.google_token_url);
  a.google_client_id = std::string(s.google_client_id);
  a.update_pubkey = std::string(s.update_pubkey);

#if SORVEL_DEV_BUILD
  ctx.dev_build = true;
  if (auto ok = apply_env_overrides(a); !ok) return std::move(ok).take_error();
  // Lets start-up tests see how a failed build ends the process.
  if (const char* fault = std::getenv("SORVEL_TEST_CONTEXT_FAULT"); fault && *fault)
    return err("test fault requested through SORVEL_TEST_CONTEXT_FAULT");
#else
  ctx.dev_build = false;
#endif

  ctx.csp = content_security_policy(a);
  ctx.icon_rgba = draw_app_icon(ctx.icon_width, ctx.icon_height);
  for (auto scheme : t.deep_link_schemes) ctx.deep_link_schemes.emplace_back(scheme);
  ctx.updater_endpoint_template = fill(t.updater_endpoint, "feedBase", a.feed_base);
  return ctx;
}

namespace {

struct ThreadJob {
  std::optional<AppContext> context;
  std::string failure;
};

void* context_thread(void* raw) {
  auto* job = static_cast<ThreadJob*>(raw);
  // Thread names hold at most 15 characters.
  pthread_setname_np(pthread_self(), "context-create");
  try {
    auto built = build_app_context();
    if (built)
      job->context = std::move(built).value();
    else
      job->failure = built.error();
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    job->failure = "unknown failure";
  }
  return nullptr;
}

}  // namespace

AppContext build_app_context_on_own_thread() {
  constexpr std::size_t kStack = 8 * 1024 * 1024;
  ThreadJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, kStack);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, context_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
    std::fflush(stderr);
    std::exit(101);
  }
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::fprintf(stderr, "creating the application context failed: %s\n", job.failure.c_str());
    std::fflush(stderr);
    std::exit(101);
  }
  return std::move(*job.context);
}

}  // namespace sorvel_desktop_lib
