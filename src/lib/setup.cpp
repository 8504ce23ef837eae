#include "lib/setup.h"

#include "app_icon/app_icon.h"
#include "audio_mix/audio_mix.h"
#include "audio_ducking/audio_ducking.h"
#include "insertion/input_worker.h"
#include "island/island.h"
#include "launch/link_handler.h"
#include "lib/config.h"
#include "lib/setup_steps.h"
#include "lib/states.h"
#include "menu/menu.h"
#include "shell/deep_link/deep_link.h"
#include "shell/store/file_store.h"
#include "tray/tray.h"
#include "window/window.h"

#include <cstdio>

namespace sorvel_desktop_lib {

SetupSteps default_setup_steps() {
  SetupSteps steps;
  steps.app_menu = menu::setup_app_menu;
  steps.tray = tray::create_tray;
  steps.icon_variant = app_icon::apply_stored_variant;
  steps.ducking_repair = [](AppHandle& app) {
    audio_ducking::repair_at_start(app, app.states().ducking);
    audio_ducking::follow_pages(app, app.states().ducking);
  };
  steps.island = island::setup_island_window;
  steps.tray_shown = tray::tray_has_host;
  steps.await_tray = [](AppHandle& app, std::function<void(bool)> done) {
    tray::await_tray_host(app, kTrayHostWait, std::move(done));
  };
  steps.link_handler = launch::register_link_handler;
  return steps;
}

bool start_in_menu_bar(AppHandle& app) {
  auto behavior = shell::store::read_value(app, "preferences.json", "behavior");
  if (!behavior || !behavior->has_value()) return false;
  const Json& section = **behavior;
  if (!section.is_object()) return false;
  auto it = section.find("startInMenuBar");
  return it != section.end() && it->is_boolean() && it->get<bool>();
}

Status setup_app_with(AppHandle& app, const SetupSteps& steps) {
  if (auto ok = steps.app_menu(app); !ok) return ok;
  if (auto ok = steps.tray(app); !ok) return ok;
  if (auto ok = steps.icon_variant(app); !ok) {
    std::fprintf(stderr, "[app_icon] boot apply failed: %s\n", ok.error().c_str());
    std::fflush(stderr);
  }
  steps.ducking_repair(app);
  // Starting hidden is a convenience: nothing about it may stop start-up.
  // Without a tray host the icon is invisible: hiding the window would leave no way in.
  if (start_in_menu_bar(app) && app.windows().exists("main")) {
    if (!steps.tray_shown || steps.tray_shown(app)) {
      (void)app.windows().hide("main");
    } else if (steps.await_tray) {
      // Out of sight while a tray may still come, in view if none does.
      (void)app.windows().hide("main");
      steps.await_tray(app, [&app](bool came) {
        std::fprintf(stderr, came ? "[setup] a tray host came: the main window starts in the tray\n"
                                  : "[setup] no tray host came: the main window is shown\n");
        std::fflush(stderr);
        if (!came) window::show_main_window(app);
      });
    }
  }
  if (auto ok = steps.island(app); !ok) return ok;
  if (steps.link_handler) steps.link_handler(app);
  return ok_status();
}

Status setup_app(AppHandle& app) { return setup_app_with(app, default_setup_steps()); }

std::string setup_failure_text(std::string_view hook_error) {
  return fmt::format("Failed to setup app: error encountered during setup hook: {}", hook_error);
}

void hide_main_window(AppHandle& app) {
  if (tray::tray_has_host(app)) (void)app.windows().hide("main");
  else (void)app.windows().minimize("main");
}

void close_window(AppHandle& app, std::string_view label) {
  if (label == "main") hide_main_window(app);
  else (void)app.windows().hide(label);
}

void window_remade(AppHandle& app, std::string_view label) {
  Status done = ok_status();
  if (label == "main") done = menu::setup_app_menu(app);
  else if (label == "island") done = island::setup_island_window(app);
  if (!done) {
    std::fprintf(stderr, "[setup] window %.*s made again without its set-up: %s\n", static_cast<int>(label.size()),
                 label.data(), done.error().c_str());
    std::fflush(stderr);
  }
}

void on_second_instance(AppHandle& app, const std::vector<std::string>& args, const std::string& cwd) {
  (void)cwd;  // links carry everything they need
  std::vector<std::string> rest;
  if (args.size() > 1) rest.assign(args.begin() + 1, args.end());
  if (auto link = shell::deep_link::deep_link_from_args(rest, app.context().deep_link_schemes)) {
    shell::deep_link::set_current_link(app, *link);
    app.events().emit_all(shell::deep_link::kNewUrlEvent, Json::array({*link}));
  }
  window::show_main_window(app);
}

void handle_exit(AppHandle& app) {
  // Its threads emit into the windows, which go before the program's state does.
  (void)audio_mix::stop_capture_mix(app.states().audio_mix);
  // Joined while the libraries its keystrokes use are still loaded; a text
  // being typed is finished, queued ones are dropped.
  insertion::input_worker().stop();
  try {
    audio_ducking::restore_at_exit(app, app.states().ducking);
  } catch (...) {
    // Leaving must not fail; the next start repairs the volume.
  }
}

}  // namespace sorvel_desktop_lib
