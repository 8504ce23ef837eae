// The application menu as a bar on one window. Linux packs a GtkMenuBar above
// the window's web view; its edit items act on that view.
#pragma once

#include "core/result.h"

#include <functional>
#include <string>
#include <vector>

namespace sorvel_desktop_lib::platform {

struct AppMenuItem {
  // about: the toolkit's about box, with only the program name (`id`) filled in.
  enum class Kind { item, separator, edit, about };
  Kind kind = Kind::item;
  std::string id;           // item: reported when chosen
  std::string label;        // item: its text, "_" before its mnemonic; edit: the view's editing command ("Copy", "SelectAll", ...)
  std::string accelerator;  // GTK form ("<Control>q"); empty: none
};

struct AppSubmenu {
  std::string label;  // "_" before its mnemonic
  std::vector<AppMenuItem> items;
};

// `window` and `view` are the toolkit's own objects (GtkWindow*, WebKitWebView*).
// `on_item` runs on the main thread with the chosen item's id.
Status attach_app_menu_bar(void* window, void* view, const std::vector<AppSubmenu>& menu,
                           std::function<void(const std::string&)> on_item);

}  // namespace sorvel_desktop_lib::platform
