#include "fakes/fake_app.h"
#include "lib/setup.h"
#include "lib/setup_steps.h"
#include "shell/deep_link/deep_link.h"
#include "window/window.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace sorvel_desktop_lib;
using namespace sorvel_desktop_lib::testing;

namespace {

void write_preferences(FakeApp& app, const std::string& text) {
  std::ofstream(app.app_data_dir() / "preferences.json", std::ios::binary) << text;
}

// Steps that record their order and answer as told.
struct RecordedSteps {
  std::vector<std::string> order;
  Status menu = ok_status(), tray = ok_status(), icon = ok_status(), island = ok_status();
  std::vector<std::string> island_saw_calls;

  SetupSteps steps() {
    SetupSteps s;
    s.app_menu = [this](AppHandle&) { order.push_back("menu"); return menu; };
    s.tray = [this](AppHandle&) { order.push_back("tray"); return tray; };
    s.icon_variant = [this](AppHandle&) { order.push_back("icon"); return icon; };
    s.ducking_repair = [this](AppHandle&) { order.push_back("ducking"); };
    s.island = [this](AppHandle& app) {
      order.push_back("island");
      island_saw_calls = static_cast<FakeApp&>(app).fake_windows().calls();
      return island;
    };
    return s;
  }
};

// The real steps, but the island's, which needs the shell's native window.
SetupSteps steps_without_native_island() {
  SetupSteps s = default_setup_steps();
  s.island = [](AppHandle&) { return ok_status(); };
  // It would write into the user's own desktop folders.
  s.link_handler = nullptr;
  // No display here, so no tray host: taken as shown for the start-hidden cases.
  s.tray_shown = [](AppHandle&) { return true; };
  return s;
}

// Each FakeApp has its own shared stores, so no test sees another's preferences.
class Setup : public ::testing::Test {};

}  // namespace

TEST_F(Setup, RunsTheStepsInOrder) {
  FakeApp app;
  write_preferences(app, R"({"behavior": {"startInMenuBar": true}})");
  RecordedSteps r;
  ASSERT_TRUE(setup_app_with(app, r.steps()));
  EXPECT_EQ(r.order, (std::vector<std::string>{"menu", "tray", "icon", "ducking", "island"}));
  // The start-hidden request goes out between the ducking repair and the island.
  EXPECT_EQ(r.island_saw_calls, std::vector<std::string>{"hide main"});
}

TEST_F(Setup, FatalStepsStopStartUpAndOthersDoNot) {
  {
    FakeApp app;
    RecordedSteps r;
    r.menu = err("build menu: no display");
    auto status = setup_app_with(app, r.steps());
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "build menu: no display");
    EXPECT_EQ(r.order, std::vector<std::string>{"menu"});
  }
  {
    FakeApp app;
    RecordedSteps r;
    r.tray = err("set tray icon: failed");
    EXPECT_FALSE(setup_app_with(app, r.steps()));
    EXPECT_EQ(r.order, (std::vector<std::string>{"menu", "tray"}));
  }
  {
    FakeApp app;
    RecordedSteps r;
    r.icon = err("read variant: broken");
    ::testing::internal::CaptureStderr();
    auto status = setup_app_with(app, r.steps());
    auto printed = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(status);
    EXPECT_EQ(printed, "[app_icon] boot apply failed: read variant: broken\n");
    EXPECT_EQ(r.order.back(), "island");
  }
}

TEST_F(Setup, MissingIslandWindowEndsStartUpWithItsText) {
  FakeApp app;
  app.fake_windows().remove_window("island");
  auto status = setup_app(app);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "island window not found");
  EXPECT_EQ(setup_failure_text(status.error()),
            "Failed to setup app: error encountered during setup hook: island window not found");
}

TEST_F(Setup, StartInMenuBarTable) {
  struct Case {
    const char* name;
    std::optional<std::string> file;  // nothing: no preferences.json
    bool hidden;
  };
  const Case cases[] = {
      {"no file", std::nullopt, false},
      {"bad JSON", "{\"behavior\": {\"startInMenuBar\": tru", false},
      {"behavior not an object", R"({"behavior": true})", false},
      {"text true", R"({"behavior": {"startInMenuBar": "true"}})", false},
      {"number 1", R"({"behavior": {"startInMenuBar": 1}})", false},
      {"false", R"({"behavior": {"startInMenuBar": false}})", false},
      {"member missing", R"({"behavior": {}})", false},
      {"boolean true", R"({"behavior": {"startInMenuBar": true, "other": 1}})", true},
  };
  for (const auto& c : cases) {
    FakeApp app;
    if (c.file) write_preferences(app, *c.file);
    auto status = setup_app_with(app, steps_without_native_island());
    EXPECT_TRUE(status) << c.name << ": " << status.error();
    auto calls = app.fake_windows().calls();
    bool hid = std::find(calls.begin(), calls.end(), "hide main") != calls.end();
    EXPECT_EQ(hid, c.hidden) << c.name;
  }
}

TEST_F(Setup, StartInMenuBarWithoutAMainWindowIsIgnored) {
  FakeApp app;
  write_preferences(app, R"({"behavior": {"startInMenuBar": true}})");
  app.fake_windows().remove_window("main");
  EXPECT_TRUE(setup_app_with(app, steps_without_native_island()));
  EXPECT_TRUE(app.fake_windows().calls().empty());
}

TEST(ShowMainWindow, SendsAllThreeRequestsEvenWhenOneFails) {
  FakeApp app;
  app.fake_windows().fail("show main");
  window::show_main_window(app);
  EXPECT_EQ(app.fake_windows().calls(), (std::vector<std::string>{"show main", "unminimize main", "set_focus main"}));

  FakeApp none;
  none.fake_windows().remove_window("main");
  window::show_main_window(none);
  EXPECT_TRUE(none.fake_windows().calls().empty());
}

TEST(SecondInstance, DeepLinkTable) {
  struct Case {
    std::vector<std::string> args;  // program path first
    std::optional<std::string> link;
  };
  const Case cases[] = {
      {{"/usr/bin/sorvel"}, std::nullopt},
      {{}, std::nullopt},
      {{"/usr/bin/sorvel", "a", "b"}, std::nullopt},
      {{"/usr/bin/sorvel", "https://x"}, std::nullopt},
      {{"/usr/bin/sorvel", "sorvel://settings/api-keys", "extra"}, std::nullopt},
      {{"/usr/bin/sorvel", "sorvel"}, std::nullopt},
      {{"/usr/bin/sorvel", "sorvel:"}, std::nullopt},
      {{"/usr/bin/sorvel", "sorvelx://a"}, std::nullopt},
      {{"/usr/bin/sorvel", "sorvel://settings/api-keys"}, "sorvel://settings/api-keys"},
      {{"/usr/bin/sorvel", "SORVEL://settings/api-keys"}, "SORVEL://settings/api-keys"},
      {{"/usr/bin/sorvel", "sorvel://x?q='\");</script>"}, "sorvel://x?q='\");</script>"},
  };
  for (const auto& c : cases) {
    FakeApp app;
    on_second_instance(app, c.args, "/home/user");
    auto events = app.recorded_events().named("deep-link://new-url");
    if (c.link) {
      ASSERT_EQ(events.size(), 1u) << *c.link;
      EXPECT_EQ(events[0].window, "*");
      EXPECT_EQ(events[0].payload, Json::array({*c.link}));
      EXPECT_EQ(shell::deep_link::current_link(app), c.link);
    } else {
      EXPECT_TRUE(events.empty());
      EXPECT_EQ(shell::deep_link::current_link(app), std::nullopt);
    }
    // The main window comes forward in every case.
    EXPECT_EQ(app.fake_windows().calls(), (std::vector<std::string>{"show main", "unminimize main", "set_focus main"}));
  }
}

TEST(DeepLinkFacility, AnswersTheCurrentLink) {
  FakeApp app;
  shell::deep_link::register_deep_link_facility(app.facilities());
  const auto* get = app.facilities().find("deep-link|get_current");
  ASSERT_TRUE(get);
  auto none = std::make_shared<RecordingReply>();
  (*get)(app, shell::FacilityCall{"deep-link|get_current", Json::object(), "main", {}}, none);
  EXPECT_EQ(none->value(), nullptr);
  shell::deep_link::set_current_link(app,
                                     shell::deep_link::deep_link_from_args({"sorvel://settings/api-keys"}, {"sorvel"}));
  auto some = std::make_shared<RecordingReply>();
  (*get)(app, shell::FacilityCall{"deep-link|get_current", Json::object(), "main", {}}, some);
  EXPECT_EQ(some->value(), Json::array({"sorvel://settings/api-keys"}));
}

TEST_F(Setup, StartInMenuBarBeforeATrayHostIsUpWaitsForOne) {
  struct Case {
    const char* name;
    bool came;
    std::vector<std::string> after;  // the window requests once the wait has answered
  };
  const Case cases[] = {
      {"a host comes", true, {"hide main"}},
      {"none comes", false, {"hide main", "show main", "unminimize main", "set_focus main"}},
  };
  for (const auto& c : cases) {
    FakeApp app;
    write_preferences(app, R"({"behavior": {"startInMenuBar": true}})");
    SetupSteps steps = steps_without_native_island();
    steps.tray_shown = [](AppHandle&) { return false; };
    std::function<void(bool)> answer;
    steps.await_tray = [&answer](AppHandle&, std::function<void(bool)> done) { answer = std::move(done); };
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(setup_app_with(app, steps)) << c.name;
    // Out of sight while the wait runs; start-up does not wait for it.
    EXPECT_EQ(app.fake_windows().calls(), std::vector<std::string>{"hide main"}) << c.name;
    ASSERT_TRUE(answer) << c.name;
    answer(c.came);
    (void)::testing::internal::GetCapturedStderr();
    EXPECT_EQ(app.fake_windows().calls(), c.after) << c.name;
  }
}
