#include "tray/tray.h"

#include "tray/icons/symbolic.h"
#include "window/window.h"

#include <cstdio>
#include <future>

namespace sorvel_desktop_lib::tray {

namespace {

#include "tray/icons/images.inc"

using platform::TrayMenuEntry;
using Kind = platform::TrayMenuEntry::Kind;

constexpr std::string_view kNavPrefix = "nav:";

// The tray for the process; touched on the main thread only.
struct TrayState {
  std::shared_ptr<Turnstile> turns = Turnstile::create();
  std::unique_ptr<platform::TrayIndicator> indicator;
  bool dark = false;
  bool host = false;
};

TrayState& state_of(ShellHandle& app) { return app.state_registry().get<TrayState>(); }

TrayMenuEntry item(std::string id, std::string label) { return {Kind::item, std::move(id), std::move(label), false}; }
TrayMenuEntry nav(std::string_view route, std::string label) {
  return item(std::string(kNavPrefix) + std::string(route), std::move(label));
}
TrayMenuEntry separator() { return {Kind::separator, "", "", false}; }

void emit(ShellHandle& app, std::string_view event, const Json& payload) {
  try {
    app.events().emit_all(event, payload);
  } catch (...) {
    // A click never fails visibly.
  }
}

std::string_view bytes(const unsigned char* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A PNG whose header says 128x128, 8-bit RGBA.
Status check_png(std::string_view png) {
  static constexpr unsigned char kSignature[] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
  if (png.size() < 33 || png.compare(0, 8, bytes(kSignature, 8)) != 0 || png.compare(12, 4, "IHDR") != 0)
    return err("not a PNG image");
  auto be32 = [&](std::size_t at) {
    return (static_cast<unsigned char>(png[at]) << 24) | (static_cast<unsigned char>(png[at + 1]) << 16) |
           (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
  };
  if (be32(16) != 128 || be32(20) != 128 || png[24] != 8 || png[25] != 6) return err("not a 128x128 RGBA image");
  return ok_status();
}

// Runs `change` on the main thread and waits for its answer.
Status on_main(ShellHandle& app, std::function<Status()> change) {
  if (app.main_thread().is_current()) return change();
  auto done = std::make_shared<std::promise<Status>>();
  auto answer = done->get_future();
  // The task holds the only reference: dropped unrun because the loop has
  // ended, it breaks the promise and the wait ends with it.
  app.main_thread().post([done = std::move(done), change = std::move(change)] { done->set_value(change()); });
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return err("the program is ending");
  }
}

}  // namespace

std::vector<TrayMenuEntry> build_tray_menu(bool active, bool muted) {
  std::vector<TrayMenuEntry> menu;
  if (active) {
    menu.push_back(item("capture-stop", "Stop recording"));
    menu.push_back({Kind::check, "capture-mute", "Mute microphone", muted});
    menu.push_back(separator());
  }
  menu.push_back(item("open", "Open Sorvel"));
  menu.push_back(separator());
  menu.push_back(nav("/account", "Account"));
  menu.push_back(nav("/profiles", "Profiles"));
  menu.push_back(nav("/dictionary", "Dictionary"));
  menu.push_back(nav("/snippets", "Snippets"));
  menu.push_back(nav("/history", "History"));
  menu.push_back(nav("/shortcuts", "Shortcuts"));
  menu.push_back(separator());
  menu.push_back(nav("/changelog", "Changelog"));
  menu.push_back(nav("/about", "About"));
  menu.push_back(separator());
  menu.push_back(item("check-update", "Check for updates"));
  menu.push_back(item("quit", "Quit Sorvel"));
  return menu;
}

void handle_menu_event(ShellHandle& app, std::string_view id) {
  if (id == "capture-stop") return emit(app, "app:capture-stop", nullptr);
  if (id == "capture-mute") return emit(app, "app:capture-mute", nullptr);
  if (id == "check-update") {
    // The answer shows in the main window, so it must be in view.
    window::show_main_window(app);
    return emit(app, "app:check-update", nullptr);
  }
  if (id == "open") return window::show_main_window(app);
  if (id == "quit") return emit(app, "app:quit-requested", nullptr);
  if (id.substr(0, kNavPrefix.size()) == kNavPrefix) {
    // The page changes in a window the user can see.
    window::show_main_window(app);
    return emit(app, "app:navigate", Json{{"route", std::string(id.substr(kNavPrefix.size()))}});
  }
}

Result<platform::TrayImage> tray_image(bool recording, bool dark_panel) {
  // The name is the symbolic glyph's, which panels recolour; the pixmap, light
  // on a dark desktop, is what a panel that does not recolour shows.
  platform::TrayImage image;
  if (recording) {
    image = {"sorvel-recording-symbolic",
             dark_panel ? bytes(kRecordingLight, sizeof kRecordingLight) : bytes(kRecording, sizeof kRecording),
             kRecordingSymbolic};
  } else {
    image = {"sorvel-idle-symbolic", dark_panel ? bytes(kIdleLight, sizeof kIdleLight) : bytes(kIdle, sizeof kIdle),
             kIdleSymbolic};
  }
  if (auto ok = check_png(image.png); !ok) return std::move(ok).take_error();
  return image;
}

Status create_tray_with(ShellHandle& app, const TrayFactory& factory) {
  auto& state = state_of(app);
  platform::TrayOptions options;
  options.id = "main";
  options.tooltip = app.context().product;
  options.app_identifier = app.context().identifier;
  options.menu = build_tray_menu(false, false);
  auto image = tray_image(false, false);
  if (!image) return std::move(image).take_error();
  options.icon = *image;
  options.on_item = [&app](const std::string& id) { handle_menu_event(app, id); };
  options.on_host_changed = [&app](bool present) {
    auto& now = state_of(app);
    if (now.host == present) return;
    now.host = present;
    std::fprintf(stderr, "[tray] %s\n",
                 present ? "a StatusNotifier host shows the tray icon now: closing the main window hides it"
                         : "the StatusNotifier host went away: closing the main window minimises it");
    std::fflush(stderr);
  };
  auto made = factory(std::move(options));
  if (!made) return std::move(made).take_error();
  state.indicator = std::move(made).value();
  if (!state.indicator) {
    std::fprintf(stderr, "[tray] no display: no tray icon\n");
    return ok_status();
  }
  state.dark = state.indicator->dark_panel();
  if (state.dark) {
    // Black on a dark panel cannot be seen.
    if (auto light = tray_image(false, true)) (void)state.indicator->set_icon(*light);
  }
  state.host = state.indicator->host_present();
  if (!state.host) {
    std::fprintf(stderr, "[tray] no StatusNotifier host on the session bus: the tray icon is not shown, so the main window "
                         "stays open at start and closing it minimises it\n");
    std::fflush(stderr);
  }
  return ok_status();
}

Status create_tray(ShellHandle& app) { return create_tray_with(app, platform::create_tray_indicator); }

void remove_tray(ShellHandle& app) { state_of(app).indicator.reset(); }

bool tray_has_host(ShellHandle& app) {
  auto& state = state_of(app);
  return state.indicator && state.host;
}

void await_tray_host(ShellHandle& app, std::chrono::milliseconds bound, std::function<void(bool)> done) {
  auto& state = state_of(app);
  if (!state.indicator) return done(false);
  if (state.host) return done(true);
  state.indicator->await_host(bound, std::move(done));
}

Status apply_title(ShellHandle& app, const std::string& title) {
  auto& state = state_of(app);
  if (!state.indicator) return err("tray not found");
  return std::move(state.indicator->set_label(title)).context("set tray title");
}

Status apply_recording(ShellHandle& app, bool recording) {
  auto& state = state_of(app);
  if (!state.indicator) return err("tray not found");
  auto image = tray_image(recording, state.dark);
  if (!image) return errf("decode tray icon: {}", image.error());
  return std::move(state.indicator->set_icon(*image)).context("set tray icon");
}

Status apply_capture_menu(ShellHandle& app, bool active, bool muted) {
  auto& state = state_of(app);
  if (!state.indicator) return err("tray not found");
  return std::move(state.indicator->set_menu(build_tray_menu(active, muted))).context("set tray menu");
}

Turnstile& turns(ShellHandle& app) { return *state_of(app).turns; }

Status tray_set_title(ShellHandle& app, const std::string& title) {
  return on_main(app, [&app, title] { return apply_title(app, title); });
}
Status tray_set_recording(ShellHandle& app, bool recording) {
  return on_main(app, [&app, recording] { return apply_recording(app, recording); });
}
Status tray_set_capture_menu(ShellHandle& app, bool active, bool muted) {
  return on_main(app, [&app, active, muted] { return apply_capture_menu(app, active, muted); });
}

}  // namespace sorvel_desktop_lib::tray
