#include "lib/config.h"
#include "shell/permissions/permissions.h"

#include <gtest/gtest.h>

using namespace sorvel_desktop_lib;
using namespace sorvel_desktop_lib::permissions;

namespace {

OutsideAddresses addresses(std::string api = "https://api.sorvel.app") {
  OutsideAddresses a;
  a.api_base = std::move(api);
  a.feed_base = "https://releases.sorvel.app";
  return a;
}

}  // namespace

TEST(Capability, EachWindowHasItsOwnGrants) {
  auto cap = resolve_capability(addresses());
  const std::vector<std::string> main{"main"}, island{"island"};
  auto grants_for = [&](const std::string& key, const std::vector<std::string>& windows) {
    std::size_t n = 0;
    for (const auto& g : cap.grants.find(key)->second) n += g.windows == windows;
    return n;
  };
  // A key both in a default set and granted on its own keeps both grants.
  for (const char* twice : {"http|fetch", "opener|open_url", "process|exit", "store|get", "store|load", "store|save",
                            "store|set", "window|cursor_position"}) {
    ASSERT_TRUE(cap.grants.count(twice)) << twice;
    EXPECT_EQ(grants_for(twice, main), 2u) << twice;
  }
  for (const auto& [key, grants] : cap.grants)
    for (const auto& g : grants) {
      EXPECT_TRUE(g.windows == main || g.windows == island) << key;
      EXPECT_TRUE(g.local_only) << key;
    }
}

TEST(Capability, CheckTable) {
  auto cap = resolve_capability(addresses());
  struct Case {
    const char* key;
    const char* window;
    bool local;
    bool allowed;
  };
  const Case cases[] = {
      {"window|set_ignore_cursor_events", "island", true, true},
      {"window|show", "island", true, true},
      {"window|cursor_position", "island", true, true},
      {"window|close", "island", true, false},
      {"window|set_size", "main", true, false},
      {"window|start_dragging", "main", true, true},
      {"window|start_dragging", "island", true, false},
      {"window|create", "main", true, false},
      {"fs|write_text_file", "main", true, false},
      {"fs|read_text_file", "main", true, false},
      {"deep-link|get_current", "main", true, true},
      {"deep-link|register", "main", true, false},
      {"store|get", "island", true, true},
      {"http|fetch", "main", true, true},
      {"http|fetch", "main", false, false},  // a foreign page
      {"http|fetch", "settings", true, false},
      {"http|fetch", "", true, false},
      {"http|fetch", "mainx", true, false},
      {"dialog|message", "main", true, true},
      {"dialog|confirm", "island", true, true},
      {"dialog|confirm", "main", false, false},
      {"dialog|ask", "main", true, false},
      {"dialog|open", "main", true, false},
      {"not-a-facility|x", "main", true, false},
      // The island's page shows backend text: only what it needs.
      {"clipboard|write_text", "island", true, true},
      {"clipboard|read_text", "island", true, false},
      {"clipboard|read_text", "main", true, true},
      {"store|load", "island", true, true},
      {"store|set", "island", true, false},
      {"store|save", "island", true, false},
      {"window|set_interactive_region", "island", true, true},
      {"window|set_focus", "island", true, false},
      {"http|fetch", "island", true, true},
      {"http|fetch", "island", false, false},
      {"opener|open_url", "island", true, false},
      {"fs|write_text_file", "island", true, false},
      {"global-shortcut|register", "island", true, false},
      {"oauth|start", "island", true, false},
      {"process|exit", "island", true, false},
      {"notification|notify", "island", true, false},
  };
  for (const auto& c : cases) {
    auto result = check(cap, c.key, c.window, c.local);
    EXPECT_EQ(result.ok(), c.allowed) << c.key << " from " << c.window << (c.local ? "" : " (foreign)");
    if (!result.ok()) {
      EXPECT_EQ(result.error().rfind(std::string(c.key) + " not allowed", 0), 0u) << result.error();
    }
  }
}

TEST(Capability, OtherWindowsAndForeignPagesGetNothing) {
  auto cap = resolve_capability(addresses());
  for (const auto& [key, grants] : cap.grants) {
    EXPECT_FALSE(check(cap, key, "settings", true)) << key;
    EXPECT_FALSE(check(cap, key, "main", false)) << key;
    EXPECT_TRUE(check(cap, key, "main", true) || check(cap, key, "island", true)) << key;
  }
}

TEST(Capability, ScopesAreTheUnionOfKeptGrantsAndTheFacilityScope) {
  auto cap = resolve_capability(addresses());
  auto fetch = check(cap, "http|fetch", "main", true);
  ASSERT_TRUE(fetch);
  EXPECT_EQ(*fetch, (std::vector<Json>{{{"url", "https://api.sorvel.app/*"}}}));
  // Only the fetch itself carries the address scope.
  auto send = check(cap, "http|fetch_send", "main", true);
  ASSERT_TRUE(send);
  EXPECT_TRUE(send->empty());
  auto open = check(cap, "opener|open_url", "main", true);
  ASSERT_TRUE(open);
  EXPECT_EQ(open->size(), 7u);  // three of the explicit grant, four facility-wide
  auto reveal = check(cap, "opener|reveal_item_in_dir", "main", true);
  ASSERT_TRUE(reveal);
  EXPECT_EQ(reveal->size(), 4u);
}

TEST(Capability, HttpScopeFollowsTheApiBaseInForce) {
  auto cap = resolve_capability(addresses("http://127.0.0.1:43121"));
  for (const char* window : {"main", "island"}) {
    auto scopes = check(cap, "http|fetch", window, true);
    ASSERT_TRUE(scopes) << window;
    EXPECT_TRUE(url_allowed(*scopes, "http://127.0.0.1:43121/trpc/user.me?batch=1")) << window;
    EXPECT_FALSE(url_allowed(*scopes, "https://api.sorvel.app/trpc")) << window;
    EXPECT_FALSE(url_allowed(*scopes, "http://127.0.0.1:43122/trpc")) << window;
  }
}

TEST(UrlScope, HttpTable) {
  auto scopes = *check(resolve_capability(addresses()), "http|fetch", "main", true);
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://api.sorvel.app/trpc", true},
      {"https://api.sorvel.app/api/auth/sign-in/email", true},
      {"https://api.sorvel.app", true},
      {"https://api.sorvel.app/", true},
      {"https://API.Sorvel.App/trpc", true},
      {"https://api.sorvel.app:443/trpc", true},
      {"https://api.sorvel.app:8443/trpc", false},
      {"http://api.sorvel.app/trpc", false},
      {"https://api.sorvel.app.evil.com/trpc", false},
      {"https://evil.com/https://api.sorvel.app/trpc", false},
      {"https://api.sorvel.app@evil.com/trpc", false},
      {"https://user:pw@api.sorvel.app/trpc", false},
      {"https://evil.com?https://api.sorvel.app/", false},
      {"wss://api.sorvel.app/trpc", false},
      {"https://api.anthropic.com/v1/messages", false},
      {"not a url", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(url_allowed(scopes, c.url), c.allowed) << c.url;
}

TEST(UrlScope, BaseWithAPathIsMatchedByPathPrefix) {
  std::vector<Json> scopes{{{"url", "http://127.0.0.1:4000/api/*"}}};
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"http://127.0.0.1:4000/api/trpc", true},
      {"http://127.0.0.1:4000/api", true},
      {"http://127.0.0.1:4000/apix", false},
      {"http://127.0.0.1:4000/api/../admin", false},
      {"http://127.0.0.1:4000/api/%2e%2e/admin", false},
      {"http://127.0.0.1:4000/other", false},
      {"http://127.0.0.1/api/trpc", false},
  };
  for (const auto& c : cases) EXPECT_EQ(url_allowed(scopes, c.url), c.allowed) << c.url;
}

TEST(UrlScope, OpenerTable) {
  auto scopes = *check(resolve_capability(addresses()), "opener|open_url", "main", true);
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"mailto:support@sorvel.app", true},
      {"tel:+33123456789", true},
      {"https://sorvel.app/changelog", true},
      {"http://example.com", true},
      {"HTTPS://example.com", true},
      {"x-apple.systempreferences:com.apple.preference.security", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"sorvel://settings/api-keys", false},
      {"https://", false},
      {"https://user@example.com", false},
      {"ftp://example.com", false},
      {"smb://host/share", false},
  };
  for (const auto& c : cases) EXPECT_EQ(url_allowed(scopes, c.url), c.allowed) << c.url;
}

TEST(UrlScope, GlobMatchesWindowLabels) {
  EXPECT_TRUE(glob_match("main", "main"));
  EXPECT_FALSE(glob_match("main", "main2"));
  EXPECT_TRUE(glob_match("*", "anything"));
  EXPECT_TRUE(glob_match("is*d", "island"));
  EXPECT_FALSE(glob_match("is*d", "islands"));
  EXPECT_TRUE(glob_match("a*b*c", "aXbYbZc"));
}
