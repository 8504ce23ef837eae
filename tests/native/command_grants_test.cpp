// The program's own commands per window: the island's page, which shows text
// from the backend, reaches only the island's commands.
#include "fakes/fake_app.h"
#include "lib/command_table.h"
#include "lib/router.h"
#include "shell/permissions/command_grants.h"

#include <gtest/gtest.h>

using namespace sorvel_desktop_lib;
using namespace sorvel_desktop_lib::testing;

TEST(CommandGrants, PerWindowTable) {
  struct Case {
    const char* command;
    const char* window;
    bool allowed;
  };
  const Case cases[] = {
      {"secrets_get", "main", true},
      {"secrets_get", "island", false},
      {"secrets_set", "island", false},
      {"secrets_delete", "island", false},
      {"insertion_insert_at_cursor", "island", false},
      {"insertion_simulate_paste", "island", false},
      {"insertion_prepare", "island", false},
      {"microphone_start", "island", false},
      {"platform_get_focused_app", "island", false},
      {"fingerprint_get", "island", false},
      {"island_metrics", "island", true},
      {"island_pin_to_screen_top", "island", true},
      {"island_metrics", "main", true},
      {"secrets_get", "settings", false},
      {"secrets_get", "", false},
      {"secrets_get", "islandx", false},
  };
  for (const auto& c : cases) {
    auto status = permissions::check_command(c.command, c.window);
    EXPECT_EQ(status.ok(), c.allowed) << c.command << " from " << c.window;
    if (!status.ok()) {
      EXPECT_EQ(status.error(), fmt::format("{} not allowed on window \"{}\"", c.command, c.window));
    }
  }
}

TEST(CommandGrants, MainReachesEveryCommandAndEveryNamedCommandExists) {
  for (const auto& c : router::default_commands()) EXPECT_TRUE(permissions::check_command(c.name, "main")) << c.name;
  // A grant naming a command that does not exist would hide a renamed one.
  for (const auto& row : generated::tables().command_grants) {
    if (row.pattern.find('*') != std::string_view::npos) continue;
    bool known = false;
    for (const auto& c : router::default_commands()) known = known || c.name == row.pattern;
    EXPECT_TRUE(known) << row.pattern;
  }
}

TEST(CommandGrants, PatternsAndWindowListsMatchLikeFacilityGrants) {
  const generated::CommandGrantRow rows[] = {{"island_*", "island,overlay-*"}, {"ping", "main"}};
  EXPECT_TRUE(permissions::command_granted(rows, "island_metrics", "island"));
  EXPECT_TRUE(permissions::command_granted(rows, "island_metrics", "overlay-2"));
  EXPECT_FALSE(permissions::command_granted(rows, "island_metrics", "main"));
  EXPECT_FALSE(permissions::command_granted(rows, "islandmetrics", "island"));
  EXPECT_TRUE(permissions::command_granted(rows, "ping", "main"));
  EXPECT_FALSE(permissions::command_granted(rows, "ping", "island"));
  EXPECT_FALSE(permissions::command_granted({}, "ping", "main"));
}

TEST(CommandGrants, TheRouterRefusesBeforeReadingArguments) {
  FakeApp app;
  auto reply = std::make_shared<RecordingReply>();
  // Even with wrong arguments the answer is the refusal, so nothing of the call is looked at.
  invoke_router(app, shell::Invocation{"secrets_get", Json{{"provider", 3}}, "island", true, reply});
  ASSERT_TRUE(reply->settled());
  EXPECT_EQ(reply->error(), "secrets_get not allowed on window \"island\"");
  auto main = std::make_shared<RecordingReply>();
  invoke_router(app, shell::Invocation{"secrets_get", Json{{"provider", 3}}, "main", true, main});
  EXPECT_EQ(main->error().rfind("invalid args `provider`", 0), 0u) << main->error();
}
