/*
 * Describes the main window's menu bar as data, attaches it to the native window, and turns a
 * click on Quit into an event.
 */
#include "menu/menu.h"

namespace sorvel_desktop_lib::menu {

using platform::AppMenuItem;
using Kind = platform::AppMenuItem::Kind;

std::vector<platform::AppSubmenu> build_app_menu() {
  // Edit entries have no id; the command name sits in the field where other items keep their
  // label.
  auto edit = [](const char* command) { return AppMenuItem{Kind::edit, "", command, ""}; };
  AppMenuItem separator{Kind::separator, "", "", ""};
  return {
      {"_Sorvel",
       {AppMenuItem{Kind::about, "Sorvel", "_About Sorvel", ""}, separator,
        AppMenuItem{Kind::item, "app:quit", "_Quit Sorvel", "<Control>q"}}},
      {"_Edit", {edit("Undo"), edit("Redo"), separator, edit("Cut"), edit("Copy"), edit("Paste"), edit("SelectAll")}},
  };
}

void handle_app_menu_event(ShellHandle& app, std::string_view id) {
  // Must match the id build_app_menu gives the Quit item.
  if (id != "app:quit") return;
  try {
    app.events().emit_all("app:quit-requested", nullptr);
  } catch (...) {
    // Dropped, like every emit failure of a menu.
  }
}

Status setup_app_menu(ShellHandle& app) {
  auto main = app.windows().native("main");
  if (!main.window || !main.view) return ok_status();  // no native window (a test's handle)
  // The callback holds app by reference, so app must outlive the menu bar.
  return platform::attach_app_menu_bar(main.window, main.view, build_app_menu(),
                                       [&app](const std::string& id) { handle_app_menu_event(app, id); });
}

}  // namespace sorvel_desktop_lib::menu
