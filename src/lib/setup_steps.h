// The steps of the set-up hook, replaceable so tests can watch their order
// and failures.
#pragma once

#include "core/result.h"
#include "lib/app.h"

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace sorvel_desktop_lib {

struct SetupSteps {
  std::function<Status(AppHandle&)> app_menu;      // fatal
  std::function<Status(AppHandle&)> tray;          // fatal
  std::function<Status(AppHandle&)> icon_variant;  // reported on stderr
  std::function<void(AppHandle&)> ducking_repair;  // ignored
  std::function<Status(AppHandle&)> island;        // fatal
  // Makes the desktop open the program's links; its failure is only told. Null: skipped.
  std::function<void(AppHandle&)> link_handler;
  // Whether a tray host shows the icon, so starting hidden leaves a way in;
  // null: taken as shown.
  std::function<bool(AppHandle&)> tray_shown;
  // When none shows it yet: waits a while for one, answering whether it came.
  // Null: no wait, the window stays in view.
  std::function<void(AppHandle&, std::function<void(bool)>)> await_tray;
};

// How long a start in the tray waits for a tray host that is not up yet (at
// login the panel's often starts after the program) before showing the window.
inline constexpr std::chrono::seconds kTrayHostWait{8};

SetupSteps default_setup_steps();
Status setup_app_with(AppHandle& app, const SetupSteps& steps);

// Whether "preferences.json" holds behavior.startInMenuBar == true (boolean).
bool start_in_menu_bar(AppHandle& app);

}  // namespace sorvel_desktop_lib
