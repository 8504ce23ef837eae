// The tray over a fake indicator: the menu, what each click does, the three
// commands, their order under the pool, and a start without a tray host.
#include "fakes/fake_app.h"
#include "lib/router.h"
#include "lib/setup.h"
#include "lib/setup_steps.h"
#include "tray/tray.h"

#include <gtest/gtest.h>

#include <fstream>

namespace sorvel_desktop_lib::tray {
namespace {

using platform::TrayMenuEntry;
using testing::FakeApp;
using Kind = TrayMenuEntry::Kind;

// Records every change; the log is shared with the test.
class FakeIndicator : public platform::TrayIndicator {
 public:
  // The factory hands the indicator away as a unique_ptr, out of the test's reach, so what it
  // records lives here behind a shared_ptr that the test also holds. host, dark and fail are set
  // by the test and read by the fake; calls, menu, icon, label and icon_png go the other way.
  struct Log {
    std::vector<std::string> calls;
    std::vector<TrayMenuEntry> menu;
    std::string icon, label;
    std::string icon_png;
    bool host = true, dark = false, fail = false;
    std::function<void(const std::string&)> click;
  };
  explicit FakeIndicator(std::shared_ptr<Log> log) : log_(std::move(log)) {}
  // The call is logged before fail is looked at, so a refused change still shows up in calls while
  // menu keeps the last accepted value. set_icon and set_label keep the same order.
  Status set_menu(const std::vector<TrayMenuEntry>& menu) override {
    log_->calls.push_back("menu");
    if (log_->fail) return err("refused");
    log_->menu = menu;
    return ok_status();
  }
  Status set_icon(const platform::TrayImage& image) override {
    log_->calls.push_back("icon " + image.name);
    if (log_->fail) return err("refused");
    log_->icon = image.name;
    log_->icon_png = std::string(image.png);
    return ok_status();
  }
  Status set_label(const std::string& label) override {
    log_->calls.push_back("label " + label);
    if (log_->fail) return err("refused");
    log_->label = label;
    return ok_status();
  }
  bool host_present() override { return log_->host; }
  bool dark_panel() override { return log_->dark; }

 private:
  std::shared_ptr<Log> log_;
};

// One tray as the test sees it: the shared log and the options the tray was created with. The
// factory captures this, so a Tray has to stay in place and alive until the factory has run.
struct Tray {
  std::shared_ptr<FakeIndicator::Log> log = std::make_shared<FakeIndicator::Log>();
  platform::TrayOptions options;
  TrayFactory factory() {
    return [this](platform::TrayOptions o) -> Result<std::unique_ptr<platform::TrayIndicator>> {
      options = o;
      // The first menu and icon arrive in the options and not through set_menu or set_icon, so
      // they are copied into the log here and leave no entry in calls.
      log->menu = o.menu;
      log->icon = o.icon.name;
      log->icon_png = std::string(o.icon.png);
      log->click = o.on_item;
      return std::unique_ptr<platform::TrayIndicator>(std::make_unique<FakeIndicator>(log));
    };
  }
};

// Turns each entry into one string so that a whole menu, order included, compares in a single
// check. A separator gives ---, a plain item id|label, and a check item adds its state, as in
// capture-mute|Mute microphone|[x].
std::vector<std::string> shown(const std::vector<TrayMenuEntry>& menu) {
  std::vector<std::string> out;
  for (const auto& e : menu) {
    if (e.kind == Kind::separator)
      out.push_back("---");
    else
      out.push_back(e.id + "|" + e.label + (e.kind == Kind::check ? (e.checked ? "|[x]" : "|[ ]") : ""));
  }
  return out;
}

const std::vector<std::string> kStartMenu = {
    "open|Open Sorvel", "---", "nav:/account|Account", "nav:/profiles|Profiles", "nav:/dictionary|Dictionary",
    "nav:/snippets|Snippets", "nav:/history|History", "nav:/shortcuts|Shortcuts", "---", "nav:/changelog|Changelog",
    "nav:/about|About", "---", "check-update|Check for updates", "quit|Quit Sorvel"};

TEST(TrayMenu, TheFourFlagPairs) {
  auto with = [](std::vector<std::string> head) {
    head.insert(head.end(), kStartMenu.begin(), kStartMenu.end());
    return head;
  };
  EXPECT_EQ(shown(build_tray_menu(false, false)), kStartMenu);
  // The second flag only sets the check mark on capture-mute. With the first flag false that entry
  // is absent, so the result is the same as for two false flags.
  EXPECT_EQ(shown(build_tray_menu(false, true)), kStartMenu);
  EXPECT_EQ(shown(build_tray_menu(true, false)),
            with({"capture-stop|Stop recording", "capture-mute|Mute microphone|[ ]", "---"}));
  EXPECT_EQ(shown(build_tray_menu(true, true)),
            with({"capture-stop|Stop recording", "capture-mute|Mute microphone|[x]", "---"}));
}

TEST(TrayMenu, WhatEachClickDoes) {
  struct Case {
    const char* id;
    std::vector<std::string> windows;  // window calls, in order
    const char* event;                 // null: none
    Json payload;
  };
  const std::vector<std::string> forward = {"show main", "unminimize main", "set_focus main"};
  // A nav: id carries its route after the prefix: nav:/history has to emit app:navigate with route
  // /history. The last three rows are ids the menu does not have, app:quit among them although it
  // looks like an event name; they must move no window and emit nothing.
  const Case cases[] = {
      {"open", forward, nullptr, nullptr},
      {"quit", {}, "app:quit-requested", nullptr},
      // Its answer shows in the main window.
      {"check-update", forward, "app:check-update", nullptr},
      {"capture-stop", {}, "app:capture-stop", nullptr},
      {"capture-mute", {}, "app:capture-mute", nullptr},
      {"nav:/history", forward, "app:navigate", Json{{"route", "/history"}}},
      {"nav:/about", forward, "app:navigate", Json{{"route", "/about"}}},
      {"app:quit", {}, nullptr, nullptr},
      {"garbage", {}, nullptr, nullptr},
      {"", {}, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    FakeApp app;
    handle_menu_event(app, c.id);
    EXPECT_EQ(app.fake_windows().calls(), c.windows);
    auto events = app.recorded_events().events();
    if (!c.event) {
      EXPECT_TRUE(events.empty());
      continue;
    }
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].window, "*");
    EXPECT_EQ(events[0].name, c.event);
    EXPECT_EQ(events[0].payload, c.payload);
  }
}

// Notes how many window requests had been made when each event went out.
class OrderedApp : public FakeApp {
 public:
  // Window calls and events are kept in separate records, which alone cannot tell which came
  // first. Storing the number of window calls next to each event gives that order. emit_all goes
  // through emit_to, so broadcast events are counted as well.
  struct Sink : shell::EventSink {
    OrderedApp* app = nullptr;
    std::vector<std::pair<std::string, std::size_t>> seen;
    void emit_to(std::string_view, std::string_view event, const Json&) override {
      seen.emplace_back(std::string(event), app->fake_windows().calls().size());
    }
    void emit_all(std::string_view event, const Json& payload) override { emit_to("*", event, payload); }
  } sink;
  // emit_to dereferences app, so the pointer is set before any event can go out.
  OrderedApp() { sink.app = this; }
  shell::EventSink& events() override { return sink; }
};

TEST(TrayMenu, TheWindowIsForwardBeforeTheNavigateEvent) {
  OrderedApp app;
  handle_menu_event(app, "nav:/history");
  ASSERT_EQ(app.sink.seen.size(), 1u);
  EXPECT_EQ(app.sink.seen[0].first, "app:navigate");
  EXPECT_EQ(app.sink.seen[0].second, 3u);  // show, unminimize, focus, then the event
}

TEST(Tray, CreatedWithTheIdleImageTheMenuAndTheProductAsTooltip) {
  FakeApp app;
  Tray tray;
  ASSERT_TRUE(create_tray_with(app, tray.factory()));
  EXPECT_EQ(tray.options.id, "main");
  EXPECT_EQ(tray.options.tooltip, "Sorvel");
  EXPECT_EQ(shown(tray.log->menu), kStartMenu);
  EXPECT_EQ(tray.log->icon, "sorvel-idle-symbolic");
  tray.log->click("quit");
  EXPECT_EQ(app.recorded_events().named("app:quit-requested").size(), 1u);
}

// Panels recolour the symbolic glyph whatever the desktop; the pixmap for
// those that do not is the light one on a dark desktop.
TEST(Tray, ASymbolicNameWithTheLightPixmapOnADarkPanel) {
  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark);
    FakeApp app;
    Tray tray;
    tray.log->dark = dark;
    ASSERT_TRUE(create_tray_with(app, tray.factory()));
    // The expected images are fetched for the same panel, as the icon name is the same on both and
    // only the bytes tell light from dark.
    auto idle = tray_image(false, dark), recording = tray_image(true, dark);
    ASSERT_TRUE(idle && recording);
    EXPECT_EQ(tray.log->icon, "sorvel-idle-symbolic");
    EXPECT_EQ(tray.log->icon_png, std::string(idle->png));
    ASSERT_TRUE(tray_set_recording(app, true));
    EXPECT_EQ(tray.log->icon, "sorvel-recording-symbolic");
    EXPECT_EQ(tray.log->icon_png, std::string(recording->png));
    EXPECT_NE(idle->svg, recording->svg);
    EXPECT_TRUE(idle->svg.starts_with("<svg ")) << idle->svg;
  }
  // Without this the byte checks above would also pass if both panels got the same pixmap.
  EXPECT_NE(tray_image(false, true)->png, tray_image(false, false)->png);
}

TEST(Tray, TheThreeCommands) {
  FakeApp app;
  EXPECT_EQ(tray_set_title(app, "1:05").error(), "tray not found");
  EXPECT_EQ(tray_set_recording(app, true).error(), "tray not found");
  EXPECT_EQ(tray_set_capture_menu(app, true, true).error(), "tray not found");

  Tray tray;
  ASSERT_TRUE(create_tray_with(app, tray.factory()));
  auto idle_png = tray.log->icon_png;
  ASSERT_TRUE(tray_set_title(app, "1:05"));
  EXPECT_EQ(tray.log->label, "1:05");
  ASSERT_TRUE(tray_set_title(app, ""));
  EXPECT_EQ(tray.log->label, "");
  ASSERT_TRUE(tray_set_recording(app, true));
  EXPECT_EQ(tray.log->icon, "sorvel-recording-symbolic");
  ASSERT_TRUE(tray_set_recording(app, false));
  EXPECT_EQ(tray.log->icon_png, idle_png);
  ASSERT_TRUE(tray_set_capture_menu(app, true, true));
  EXPECT_EQ(shown(tray.log->menu)[1], "capture-mute|Mute microphone|[x]");

  // From here on the fake refuses every change. Each command puts the step that failed in front of
  // the indicator's own words, so refused becomes set tray title: refused.
  tray.log->fail = true;
  EXPECT_EQ(tray_set_title(app, "x").error(), "set tray title: refused");
  EXPECT_EQ(tray_set_recording(app, true).error(), "set tray icon: refused");
  EXPECT_EQ(tray_set_capture_menu(app, false, false).error(), "set tray menu: refused");

  remove_tray(app);
  EXPECT_EQ(tray_set_title(app, "").error(), "tray not found");
}

TEST(Tray, AQuickOnOffPairEndsIdleWhateverThePoolDoes) {
  FakeApp app(testing::default_test_context(), 8);
  Tray tray;
  ASSERT_TRUE(create_tray_with(app, tray.factory()));
  auto idle_png = tray.log->icon_png;
  std::vector<std::shared_ptr<testing::RecordingReply>> replies;
  // Sends 400 invocations without waiting for a reply in between, so on and off can be pending
  // together and a pair run in the wrong order has many chances to show.
  for (int i = 0; i < 200; ++i) {
    for (bool on : {true, false}) {
      auto reply = std::make_shared<testing::RecordingReply>();
      invoke_router(app, shell::Invocation{"tray_set_recording", {{"recording", on}}, "main", true, reply});
      replies.push_back(reply);
    }
  }
  ASSERT_TRUE(app.main().run_until([&] {
    return std::all_of(replies.begin(), replies.end(), [](auto& r) { return r->settled(); });
  }, std::chrono::seconds(20)));
  for (auto& r : replies) ASSERT_TRUE(r->ok()) << r->error();
  EXPECT_EQ(tray.log->icon, "sorvel-idle-symbolic");
  EXPECT_EQ(tray.log->icon_png, idle_png);
  // Strictly alternating: no pair was swapped.
  for (std::size_t i = 0; i + 1 < tray.log->calls.size(); ++i) EXPECT_NE(tray.log->calls[i], tray.log->calls[i + 1]);
}

// The fake answers the wait for a host at once: without one the window ends in view.
TEST(Tray, WithoutATrayHostTheMainWindowEndsInViewAtStart) {
  for (bool host : {true, false}) {
    SCOPED_TRACE(host);
    FakeApp app;
    // Has to be on disk before setup_app_with runs. The stream is a temporary, so it is flushed
    // and closed by the end of the statement.
    std::ofstream(app.app_data_dir() / "preferences.json") << R"({"behavior": {"startInMenuBar": true}})";
    Tray tray;
    tray.log->host = host;
    // Takes the default steps and replaces five of them: the tray step builds on the fake, the
    // menu and island steps report success without doing anything, the ducking repair does
    // nothing, and link_handler is left empty.
    SetupSteps steps = default_setup_steps();
    steps.app_menu = [](AppHandle&) { return ok_status(); };
    steps.tray = [&](AppHandle& a) { return create_tray_with(a, tray.factory()); };
    steps.ducking_repair = [](AppHandle&) {};
    steps.island = [](AppHandle&) { return ok_status(); };
    steps.link_handler = nullptr;
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(setup_app_with(app, steps));
    auto err_text = ::testing::internal::GetCapturedStderr();
    auto calls = app.fake_windows().calls();
    // Main is hidden once in either case. With no host a show follows and the focus request comes
    // last; with a host the hide stays the last call.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "hide main"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "show main"), host ? 0 : 1);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), host ? "hide main" : "set_focus main");
    // The notice has to appear exactly when the host is missing: the search result is compared
    // with !host, so a notice with a host present fails too.
    EXPECT_EQ(err_text.find("[tray] no StatusNotifier host") != std::string::npos, !host) << err_text;
  }
}

// Closing main puts it in the tray only while a host shows the tray; a host
// that comes or goes later changes what the next close does.
TEST(Tray, ClosingMainFollowsTheTrayHost) {
  FakeApp app;
  Tray tray;
  tray.log->host = false;
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(create_tray_with(app, tray.factory()));
  close_window(app, "main");
  ASSERT_TRUE(tray.options.on_host_changed);
  tray.options.on_host_changed(true);
  close_window(app, "main");
  tray.options.on_host_changed(false);
  close_window(app, "main");
  // Closed while no host is present, yet expected as a hide and not a minimize: of the two windows
  // closed here, only main follows the tray.
  close_window(app, "island");
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(app.fake_windows().calls(),
            (std::vector<std::string>{"minimize main", "hide main", "minimize main", "hide island"}));
}

}  // namespace
}  // namespace sorvel_desktop_lib::tray
