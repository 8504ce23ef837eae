#include "lib/config.h"
#include "lib/icon.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <sstream>
#include <vector>

using namespace sorvel_desktop_lib;

namespace {

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace

TEST(AppContext, IdentityAndWindows) {
  auto ctx = build_app_context();
  ASSERT_TRUE(ctx) << ctx.error();
  EXPECT_EQ(ctx->identifier, "app.sorvel.desktop");
  EXPECT_EQ(ctx->product, "Sorvel");
  EXPECT_EQ(ctx->version, "0.8.1");
  EXPECT_EQ(std::tie(ctx->version_major, ctx->version_minor, ctx->version_patch), std::make_tuple(0, 8, 1));
  ASSERT_EQ(ctx->windows.size(), 2u);
  EXPECT_EQ(ctx->windows[0].label, "main");
  EXPECT_EQ(ctx->windows[1].label, "island");

  const auto* main = ctx->window("main");
  ASSERT_TRUE(main);
  EXPECT_EQ(main->url, "index.html");
  EXPECT_EQ(main->title, "Sorvel");
  EXPECT_EQ(std::tie(main->width, main->height), std::make_tuple(1100, 720));
  EXPECT_EQ(main->min_width, 800);
  EXPECT_EQ(main->min_height, 560);
  EXPECT_TRUE(main->resizable && main->visible && main->focusable && main->decorated && main->shadow);
  EXPECT_FALSE(main->transparent || main->always_on_top || main->skip_taskbar);

  const auto* island = ctx->window("island");
  ASSERT_TRUE(island);
  EXPECT_EQ(island->url, "island.html");
  EXPECT_EQ(island->title, "Sorvel Island");
  EXPECT_EQ(std::tie(island->width, island->height), std::make_tuple(640, 220));
  EXPECT_FALSE(island->min_width.has_value());
  EXPECT_FALSE(island->resizable || island->visible || island->focusable || island->decorated || island->shadow);
  EXPECT_TRUE(island->transparent && island->always_on_top && island->skip_taskbar && island->drag_drop);
  EXPECT_EQ(ctx->window("settings"), nullptr);

  EXPECT_EQ(ctx->deep_link_schemes, std::vector<std::string>{"sorvel"});
}

TEST(AppContext, UpdaterEndpointAndPageSettingsFollowTheFeed) {
  ScopedEnv feed("SORVEL_FEED_BASE", nullptr);
  auto ctx = build_app_context();
  ASSERT_TRUE(ctx);
  EXPECT_EQ(ctx->updater_endpoint_template,
            ctx->addresses.feed_base + "/{{target}}/{{arch}}/{{current_version}}");
  auto settings = ctx->page_settings();
  for (const char* key : {"apiBase", "landingBase", "supportEmail", "sonioxWs", "sonioxRest", "anthropicBase", "feedBase",
                          "googleAuthUrl", "googleTokenUrl", "googleClientId", "updatePubkey"})
    EXPECT_TRUE(settings.contains(key)) << key;
  EXPECT_EQ(settings["apiBase"], ctx->addresses.api_base);
}

TEST(AppContext, PolicyListsOriginsInOrder) {
  OutsideAddresses a;
  a.api_base = "https://api.sorvel.app";
  a.soniox_ws = "wss://stt-rt.soniox.com/transcribe-websocket";
  a.soniox_rest = "https://api.soniox.com";
  a.anthropic_base = "https://api.anthropic.com/v1";
  EXPECT_EQ(content_security_policy(a),
            "default-src 'self'; connect-src 'self' https://api.sorvel.app wss://stt-rt.soniox.com "
            "https://api.soniox.com https://api.anthropic.com ipc:; img-src 'self' data: asset:; style-src 'self' "
            "'unsafe-inline'; font-src 'self' data:; media-src 'self' asset: blob:; script-src 'self'; base-uri 'none'; "
            "form-action 'none'");
  // Loopback stand-ins share a host; each port is its own origin.
  a.api_base = "http://127.0.0.1:4001";
  a.soniox_ws = "ws://127.0.0.1:4002/transcribe-websocket";
  a.soniox_rest = "http://127.0.0.1:4003";
  a.anthropic_base = "http://127.0.0.1:4001";
  EXPECT_NE(content_security_policy(a).find(
                "connect-src 'self' http://127.0.0.1:4001 ws://127.0.0.1:4002 http://127.0.0.1:4003 ipc:;"),
            std::string::npos);
}

namespace {

// The sources of connect-src, in order.
std::vector<std::string> connect_sources(const std::string& policy) {
  auto start = policy.find("connect-src ");
  auto end = policy.find(';', start);
  std::vector<std::string> out;
  std::istringstream words(policy.substr(start + 12, end - start - 12));
  for (std::string w; words >> w;) out.push_back(w);
  return out;
}

}  // namespace

TEST(AppContext, PolicyKeepsEveryDistinctOriginOnce) {
  struct Case {
    const char* api;
    const char* ws;
    const char* rest;
    const char* anthropic;
    std::vector<std::string> origins;
  };
  const Case cases[] = {
      // One origin's text is a prefix of another's.
      {"http://127.0.0.1:40", "ws://127.0.0.1:41/ws", "http://127.0.0.1:40", "http://127.0.0.1:4",
       {"http://127.0.0.1:40", "ws://127.0.0.1:41", "http://127.0.0.1:4"}},
      {"https://api.sorvel.app", "wss://x.test/ws", "https://api.sorvel.ap", "https://api.sorvel.app.evil.test",
       {"https://api.sorvel.app", "wss://x.test", "https://api.sorvel.ap", "https://api.sorvel.app.evil.test"}},
      // The same origin written differently is listed once.
      {"https://api.sorvel.app", "wss://x.test/ws", "https://API.sorvel.app:443", "https://api.sorvel.app/v1",
       {"https://api.sorvel.app", "wss://x.test"}},
      {"http://127.0.0.1:80", "ws://127.0.0.1/ws", "http://127.0.0.1", "http://127.0.0.1:8080",
       {"http://127.0.0.1:80", "ws://127.0.0.1", "http://127.0.0.1:8080"}},
  };
  for (const auto& c : cases) {
    OutsideAddresses a;
    a.api_base = c.api;
    a.soniox_ws = c.ws;
    a.soniox_rest = c.rest;
    a.anthropic_base = c.anthropic;
    auto expected = c.origins;
    expected.insert(expected.begin(), "'self'");
    expected.push_back("ipc:");
    EXPECT_EQ(connect_sources(content_security_policy(a)), expected) << c.api << " " << c.anthropic;
  }
}

#if SORVEL_DEV_BUILD
TEST(AppContext, DevelopmentBuildsTakeAddressOverrides) {
  ScopedEnv api("SORVEL_API_BASE", "http://127.0.0.1:40001/");
  ScopedEnv ws("SORVEL_SONIOX_WS", "ws://127.0.0.1:40002/transcribe-websocket");
  ScopedEnv key("SORVEL_UPDATE_PUBKEY", "dGVzdA==");
  ScopedEnv client("SORVEL_GOOGLE_CLIENT_ID", "test-client");
  ScopedEnv feed("SORVEL_FEED_BASE", "http://127.0.0.1:40005");
  auto ctx = build_app_context();
  ASSERT_TRUE(ctx) << ctx.error();
  EXPECT_TRUE(ctx->dev_build);
  EXPECT_EQ(ctx->addresses.api_base, "http://127.0.0.1:40001");
  EXPECT_EQ(ctx->addresses.soniox_ws, "ws://127.0.0.1:40002/transcribe-websocket");
  EXPECT_EQ(ctx->addresses.update_pubkey, "dGVzdA==");
  EXPECT_EQ(ctx->addresses.google_client_id, "test-client");
  EXPECT_EQ(ctx->updater_endpoint_template, "http://127.0.0.1:40005/{{target}}/{{arch}}/{{current_version}}");
  EXPECT_NE(ctx->csp.find("connect-src 'self' http://127.0.0.1:40001 ws://127.0.0.1:40002 "), std::string::npos);
  EXPECT_EQ(ctx->page_settings()["apiBase"], "http://127.0.0.1:40001");
}

TEST(AppContext, OverridesThatWouldBendThePolicyAreRefused) {
  for (const char* bad : {"http://127.0.0.1:1; script-src *", "javascript:alert(1)", "127.0.0.1:4000", "http://",
                          "http://a b", "http://user@127.0.0.1:1"}) {
    ScopedEnv api("SORVEL_API_BASE", bad);
    auto ctx = build_app_context();
    ASSERT_FALSE(ctx) << bad;
    EXPECT_EQ(ctx.error().rfind("SORVEL_API_BASE: ", 0), 0u) << ctx.error();
  }
}

TEST(AppContextDeathTest, FailedBuildPrintsOneLineAndExits101) {
  ScopedEnv fault("SORVEL_TEST_CONTEXT_FAULT", "1");
  EXPECT_EXIT(build_app_context_on_own_thread(), ::testing::ExitedWithCode(101),
              "^creating the application context failed: [^\n]*\n$");
}
#endif

TEST(AppContext, OwnThreadBuildsTheSameContext) {
  auto ctx = build_app_context_on_own_thread();
  EXPECT_EQ(ctx.identifier, "app.sorvel.desktop");
  EXPECT_EQ(ctx.windows.size(), 2u);
}

TEST(SemVer, Table) {
  struct Case {
    const char* text;
    bool ok;
    int major, minor, patch;
  };
  const Case cases[] = {
      {"0.8.1", true, 0, 8, 1},      {"10.20.30", true, 10, 20, 30}, {"1.0.0-beta.2", true, 1, 0, 0},
      {"1.0.0+build.5", true, 1, 0, 0}, {"01.0.0", false, 0, 0, 0}, {"1.0", false, 0, 0, 0},
      {"1.0.0.", false, 0, 0, 0},    {"v1.0.0", false, 0, 0, 0},    {"1.0.0-", false, 0, 0, 0},
      {"", false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    auto v = parse_semver(c.text);
    ASSERT_EQ(v.ok(), c.ok) << c.text;
    if (v) {
      EXPECT_EQ(std::tie(v->major, v->minor, v->patch), std::tie(c.major, c.minor, c.patch)) << c.text;
    }
  }
  EXPECT_EQ(parse_semver("1.0.0-beta.2+x")->pre, "beta.2");
}

TEST(AppIcon, IsA32x32StraightRgbaMicrophone) {
  auto ctx = build_app_context_on_own_thread();
  ASSERT_EQ(ctx.icon_rgba.size(), 4096u);
  EXPECT_EQ(ctx.icon_width, 32);
  EXPECT_EQ(ctx.icon_height, 32);
  auto at = [&](int x, int y) { return &ctx.icon_rgba[(y * 32 + x) * 4]; };
  EXPECT_EQ(at(0, 0)[3], 0);    // transparent corners
  EXPECT_EQ(at(31, 31)[3], 0);
  EXPECT_EQ(at(16, 10)[3], 255);  // the head is solid
  EXPECT_EQ(at(16, 10)[0], 0xC8);
  // Left and right halves mirror each other.
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 16; ++x) ASSERT_EQ(at(x, y)[3], at(31 - x, y)[3]) << x << "," << y;
  // Colour channels are not premultiplied at the soft edges.
  for (std::size_t i = 0; i < ctx.icon_rgba.size(); i += 4)
    if (ctx.icon_rgba[i + 3] > 0) {
      ASSERT_EQ(ctx.icon_rgba[i], 0xC8);
    }
}

TEST(UrlOrigin, Table) {
  EXPECT_EQ(url_origin("https://api.anthropic.com/v1/messages"), "https://api.anthropic.com");
  EXPECT_EQ(url_origin("wss://stt-rt.soniox.com/transcribe-websocket"), "wss://stt-rt.soniox.com");
  EXPECT_EQ(url_origin("http://127.0.0.1:4000?x"), "http://127.0.0.1:4000");
  EXPECT_EQ(url_origin("mailto:x@y"), "");
  EXPECT_EQ(url_origin("https://"), "");
}
