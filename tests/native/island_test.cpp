// The island's native side without a window system: the metrics answer, the
// nearest-monitor rule, the style check and the order of the set-up steps.
#include "island/island.h"
#include "platform/island_window.h"

#include <gtest/gtest.h>

using namespace sorvel_desktop_lib;
using platform::MonitorInfo;
using platform::ScreenReading;
using platform::ScreenRect;

namespace {

// One rectangle fills both of the last two fields, so for these monitors the work area and the
// frame are the same.
MonitorInfo monitor(ScreenRect work, std::optional<std::string> name = "DP-1", double scale = 1.0) {
  return MonitorInfo{std::move(name), scale, work, work};
}

// `at` and `get<bool>` throw when the key is absent or not a boolean, so a malformed entry fails
// the test and is not counted as inactive.
std::vector<bool> actives(const Json& screens) {
  std::vector<bool> out;
  for (const auto& s : screens) out.push_back(s.at("isActive").get<bool>());
  return out;
}

}  // namespace

TEST(IslandMetrics, ActiveIsTheMonitorWhoseWorkAreaEqualsTheReference) {
  const ScreenRect left{0, 0, 1920, 1040}, right{1920, 0, 2560, 1440};
  struct Case {
    const char* name;
    std::vector<MonitorInfo> monitors;
    std::optional<ScreenRect> reference;
    std::vector<bool> active;
  };
  // The comparison is exact on all four numbers: a height of 1039 against 1040 is already another
  // area. It also knows nothing of identity, so two monitors with equal work areas are both
  // active, and with no reference none is.
  const Case cases[] = {
      {"no foreground window", {monitor(left), monitor(right)}, std::nullopt, {false, false}},
      {"foreground on the second", {monitor(left), monitor(right)}, right, {false, true}},
      {"identical work areas are both active", {monitor(left), monitor(left)}, left, {true, true}},
      {"one pixel off is not the same area", {monitor(left)}, ScreenRect{0, 0, 1920, 1039}, {false}},
      {"an empty reference matches no readable monitor", {monitor(left)}, ScreenRect{0, 0, 0, 0}, {false}},
      {"no monitors", {}, left, {}},
  };
  for (const auto& c : cases) {
    Json screens = island::screens_json(ScreenReading{c.monitors, c.reference});
    // Tells an empty array from null for the case without monitors; `actives` would return an
    // empty list for either.
    ASSERT_TRUE(screens.is_array()) << c.name;
    EXPECT_EQ(actives(screens), c.active) << c.name;
  }
}

TEST(IslandMetrics, OneScreenIsWrittenWithItsConstantsAndPhysicalFrame) {
  // The first monitor lies to the left of the origin, so its negative x has to come through
  // unchanged. The second has neither a name nor an area: the name must be written as null, not
  // left out, and the frame as four zeros.
  ScreenReading reading{{monitor({-1280, 24, 1280, 1000}, "HDMI-1", 1.5), monitor({0, 0, 0, 0}, std::nullopt)},
                        ScreenRect{-1280, 24, 1280, 1000}};
  Json screens = island::screens_json(reading);
  // The keys go out in the record's own order, not sorted.
  EXPECT_EQ(screens.dump(),
            R"([{"name":"HDMI-1","isActive":true,"hasNotch":false,"notchWidth":200.0,"menuBarHeight":0.0,)"
            R"("isBuiltIn":false,"scaleFactor":1.5,"frame":{"x":-1280,"y":24,"width":1280,"height":1000}},)"
            R"({"name":null,"isActive":false,"hasNotch":false,"notchWidth":200.0,"menuBarHeight":0.0,)"
            R"("isBuiltIn":false,"scaleFactor":1.0,"frame":{"x":0,"y":0,"width":0,"height":0}}])");
}

TEST(NearestMonitor, LargestOverlapElseSmallestDistance) {
  // The monitors share the edge x = 1920, which belongs to the second: the first covers 0 to 1919.
  const std::vector<ScreenRect> two{{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}};
  struct Case {
    const char* name;
    ScreenRect window;
    std::vector<ScreenRect> monitors;
    std::optional<std::size_t> nearest;
  };
  // A window at x 1800, 800 wide, has 120 columns on the first monitor and 680 on the second, so
  // the answer is 1. Moved to 1500 it has 420 and 380, so it is 0. With no overlap, as off-screen
  // or at zero size, the distance decides. Only an empty list of monitors gives no answer.
  const Case cases[] = {
      {"inside the first", {100, 100, 800, 600}, two, 0},
      {"straddling, mostly on the second", {1800, 100, 800, 600}, two, 1},
      {"straddling, mostly on the first", {1500, 100, 800, 600}, two, 0},
      {"off-screen to the right", {5000, 200, 100, 100}, two, 1},
      {"off-screen above the first", {200, -900, 100, 100}, two, 0},
      {"a zero-size window on the second", {2000, 10, 0, 0}, two, 1},
      {"edge to edge touches, does not overlap", {1920, 0, 100, 100}, two, 1},
      {"no monitors", {0, 0, 10, 10}, {}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::nearest_monitor(c.window, c.monitors), c.nearest) << c.name;
}

// Success wins over any code, so the 5 in the first call is ignored. A failure counts as one only
// with a code other than zero, and its text then follows a fixed prefix.
TEST(RefreshOutcome, ACodeOfZeroIsNoFailure) {
  EXPECT_TRUE(platform::refresh_outcome(true, 5, "ignored"));
  EXPECT_TRUE(platform::refresh_outcome(false, 0, ""));
  auto failed = platform::refresh_outcome(false, 5, "Access is denied.");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "failed to refresh island window styles: Access is denied.");
}

namespace {

// A window system that keeps the styles it is told to add, except `dropped`.
class FakeStyles : public platform::WindowStyles {
 public:
  unsigned held = 0;
  // Bits that `add` discards while still reporting success. Only reading the styles back can
  // reveal the loss.
  unsigned dropped = 0;
  unsigned* mirror = nullptr;  // outlives the instance
  // Each call is logged before its error is looked at, so a call that fails is in the list too.
  std::vector<std::string> calls;
  std::optional<std::string> read_error, add_error, refresh_error;

  Result<unsigned> read() override {
    calls.push_back("read");
    if (read_error) return err(*read_error);
    return held;
  }
  Status add(unsigned styles) override {
    calls.push_back("add " + std::to_string(styles));
    // An error leaves `held` and the mirror as they were.
    if (add_error) return err(*add_error);
    // Bits are added and never cleared. With `held` 0b100, `styles` 0b011 and `dropped` 0b001 the
    // result is 0b110.
    held |= styles & ~dropped;
    if (mirror) *mirror = held;
    return ok_status();
  }
  Status refresh() override {
    calls.push_back("refresh");
    if (refresh_error) return err(*refresh_error);
    return ok_status();
  }
};

// Built from the constant, so the expected log follows a change of the style bits by itself.
std::string add_call() { return "add " + std::to_string(platform::kIslandStyles); }

}  // namespace

TEST(IslandStyles, AddsBothStylesChecksThemAndRefreshes) {
  FakeStyles styles;
  styles.held = 1u << 8;  // a style of its own, which must survive
  ASSERT_TRUE(island::apply_island_window_styles(styles));
  // The order matters: the styles are read back after the write, since that is what the check is
  // about, and the refresh comes only once the check has passed.
  EXPECT_EQ(styles.calls, (std::vector<std::string>{add_call(), "read", "refresh"}));
  EXPECT_EQ(styles.held, platform::kIslandStyles | (1u << 8));
  // A second run asks for the same and leaves the window as it was.
  ASSERT_TRUE(island::apply_island_window_styles(styles));
  // The log is not compared here, because it still holds the calls of the first run.
  EXPECT_EQ(styles.held, platform::kIslandStyles | (1u << 8));
}

TEST(IslandStyles, FailuresTable) {
  struct Case {
    const char* name;
    unsigned dropped;
    std::optional<std::string> read_error, add_error, refresh_error;
    std::string error;
    bool refreshed;
  };
  // One missing style out of two is enough to fail, with the same text for either. Errors from the
  // window system come through word for word. `refreshed` is false wherever an earlier step fails,
  // which shows that the sequence stops there.
  const Case cases[] = {
      {"the system drops no-activate", platform::kStyleNoActivate, {}, {}, {},
       "failed to apply non-activating island window styles", false},
      {"the system drops the tool window", platform::kStyleToolWindow, {}, {}, {},
       "failed to apply non-activating island window styles", false},
      {"the read-back fails", 0, "island window styles: the window is gone", {}, {},
       "island window styles: the window is gone", false},
      {"writing fails", 0, {}, "cannot write", {}, "cannot write", false},
      {"the refresh fails", 0, {}, {}, "failed to refresh island window styles: denied",
       "failed to refresh island window styles: denied", true},
  };
  for (const auto& c : cases) {
    FakeStyles styles;
    styles.dropped = c.dropped;
    styles.read_error = c.read_error;
    styles.add_error = c.add_error;
    styles.refresh_error = c.refresh_error;
    auto status = island::apply_island_window_styles(styles);
    ASSERT_FALSE(status) << c.name;
    EXPECT_EQ(status.error(), c.error) << c.name;
    // True in the last case even though that refresh fails, because the fake logs the attempt
    // first.
    bool refreshed = std::find(styles.calls.begin(), styles.calls.end(), "refresh") != styles.calls.end();
    EXPECT_EQ(refreshed, c.refreshed) << c.name;
  }
}

namespace {

// Stands in for the shell and logs what set-up asks of it. The callbacks from `port` capture
// `this`, so the object must stay where it is and outlive the port.
struct RecordedPort {
  std::vector<std::string> calls;
  bool exists = true;
  Status ignore = ok_status(), focusable = ok_status();
  bool native = true;
  // Filled through the mirror pointer of the FakeStyles that `port` hands out.
  unsigned held = 0;

  island::IslandSetupPort port() {
    island::IslandSetupPort p;
    p.window_exists = [this] {
      calls.push_back("exists");
      return exists;
    };
    p.set_ignore_cursor_events = [this](bool on) {
      calls.push_back(on ? "ignore on" : "ignore off");
      return ignore;
    };
    p.set_focusable = [this](bool on) {
      calls.push_back(on ? "focusable" : "not focusable");
      return focusable;
    };
    // The return type is spelled out because the two returns, nullptr and a unique_ptr to
    // FakeStyles, would not let the compiler deduce a single one.
    p.styles = [this]() -> std::unique_ptr<platform::WindowStyles> {
      calls.push_back("styles");
      if (!native) return nullptr;
      auto styles = std::make_unique<FakeStyles>();
      // Ownership of the styles object passes to the caller, so it may be gone when the test
      // looks. Its bits are therefore copied out to `held`.
      styles->mirror = &held;
      return styles;
    };
    return p;
  }
};

}  // namespace

TEST(IslandSetup, ClickThroughThenNotFocusableThenStyles) {
  RecordedPort r;
  ASSERT_TRUE(island::setup_island_window_with(r.port()));
  EXPECT_EQ(r.calls, (std::vector<std::string>{"exists", "ignore on", "not focusable", "styles"}));
  // The log shows only that the styles object was asked for; this shows that the styles were added
  // through it.
  EXPECT_EQ(r.held, platform::kIslandStyles);
}

TEST(IslandSetup, AFailingStepEndsSetUpWithItsOwnText) {
  struct Case {
    const char* name;
    // Changes a fresh RecordedPort for its case, so no failure carries over into the next one.
    std::function<void(RecordedPort&)> arrange;
    std::string error;
    std::vector<std::string> calls;
  };
  // The failing step is the last entry of each expected log: its own call is recorded and no later
  // one is made. Without a window, nothing but the question whether it exists is asked.
  const Case cases[] = {
      {"no island window", [](RecordedPort& r) { r.exists = false; }, "island window not found", {"exists"}},
      {"the shell refuses click-through", [](RecordedPort& r) { r.ignore = err("window not found: \"island\""); },
       "window not found: \"island\"", {"exists", "ignore on"}},
      {"the shell refuses the focus change", [](RecordedPort& r) { r.focusable = err("island window: not a GTK window"); },
       "island window: not a GTK window", {"exists", "ignore on", "not focusable"}},
      {"no native window", [](RecordedPort& r) { r.native = false; },
       "island window: the shell has no native window for it", {"exists", "ignore on", "not focusable", "styles"}},
  };
  for (const auto& c : cases) {
    RecordedPort r;
    c.arrange(r);
    auto status = island::setup_island_window_with(r.port());
    ASSERT_FALSE(status) << c.name;
    EXPECT_EQ(status.error(), c.error) << c.name;
    EXPECT_EQ(r.calls, c.calls) << c.name;
  }
}
