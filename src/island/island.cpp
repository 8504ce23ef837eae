#include "island/island.h"

#include "shell/window/window.h"

#include <chrono>
#include <future>

namespace sorvel_desktop_lib::island {
namespace {

constexpr const char* kIsland = "island";
// The main thread answers in microseconds; a stuck one must not hold a pool thread for ever.
constexpr auto kMainThreadLimit = std::chrono::seconds(5);

Json frame_json(const platform::ScreenRect& r) {
  return Json{{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}};
}

void* native_island(ShellHandle& app) { return app.windows().native(kIsland).window; }

}  // namespace

Json screens_json(const platform::ScreenReading& reading) {
  Json out = Json::array();
  for (const auto& m : reading.monitors) {
    out.push_back(Json{{"name", m.name ? Json(*m.name) : Json(nullptr)},
                       {"isActive", reading.reference.has_value() && *reading.reference == m.work_area},
                       {"hasNotch", false},
                       {"notchWidth", 200.0},
                       {"menuBarHeight", 0.0},
                       {"isBuiltIn", false},
                       {"scaleFactor", m.scale_factor},
                       {"frame", frame_json(m.work_area)}});
  }
  return out;
}

Result<Json> island_metrics(ShellHandle& app) {
  auto& main = app.main_thread();
  if (main.is_current()) {
    auto reading = platform::read_screens();
    if (!reading) return std::move(reading).take_error();
    return screens_json(*reading);
  }
  // GDK lives on the main thread; the pool asks it and waits.
  auto promise = std::make_shared<std::promise<Result<platform::ScreenReading>>>();
  auto answer = promise->get_future();
  main.post([promise] { promise->set_value(platform::read_screens()); });
  if (answer.wait_for(kMainThreadLimit) != std::future_status::ready)
    return err("island metrics: the main thread did not answer");
  auto reading = answer.get();
  if (!reading) return std::move(reading).take_error();
  return screens_json(*reading);
}

// Nothing to do: the island app places the window at the work area's top itself.
Status island_pin_to_screen_top(ShellHandle&, double) { return ok_status(); }

Status apply_island_window_styles(platform::WindowStyles& styles) {
  // Bits are only ever added, so running this twice changes nothing.
  if (auto added = styles.add(platform::kIslandStyles); !added) return added;
  auto kept = styles.read();
  if (!kept) return std::move(kept).take_error();
  if ((*kept & platform::kIslandStyles) != platform::kIslandStyles)
    return err("failed to apply non-activating island window styles");
  return styles.refresh();
}

Status setup_island_window_with(const IslandSetupPort& port) {
  if (!port.window_exists()) return err("island window not found");
  if (auto ok = port.set_ignore_cursor_events(true); !ok) return ok;
  if (auto ok = port.set_focusable(false); !ok) return ok;
  auto styles = port.styles();
  if (!styles) return err("island window: the shell has no native window for it");
  return apply_island_window_styles(*styles);
}

Status setup_island_window(ShellHandle& app) {
  IslandSetupPort port;
  port.window_exists = [&app] { return app.windows().exists(kIsland); };
  // The window facility's own operation, so the shell's record of the window agrees with the input shape.
  port.set_ignore_cursor_events = [&app](bool ignore) { return shell::window::set_ignore_cursor_events(app, kIsland, ignore); };
  port.set_focusable = [&app](bool focusable) -> Status {
    void* native = native_island(app);
    if (!native) return err("island window: the shell has no native window for it");
    return platform::set_window_focusable(native, focusable);
  };
  port.styles = [&app] { return platform::window_styles(native_island(app)); };
  return setup_island_window_with(port);
}

}  // namespace sorvel_desktop_lib::island
