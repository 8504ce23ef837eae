// The icon in the desktop's tray and its menu. Linux exports a
// StatusNotifierItem with a dbusmenu (libayatana-appindicator); tests use a fake.
#pragma once

#include "core/result.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sorvel_desktop_lib::platform {

struct TrayMenuEntry {
  enum class Kind { item, check, separator };
  Kind kind = Kind::item;
  std::string id;
  std::string label;
  bool checked = false;
  bool operator==(const TrayMenuEntry&) const = default;
};

// One image: a name the backend may show it under and its PNG bytes. With a
// symbolic glyph the name ends in "-symbolic": the glyph goes into the user's
// icon theme for panels that recolour it, the PNG stays beside it under the
// same name for those that do not.
struct TrayImage {
  std::string name;
  std::string_view png;
  std::string_view svg;  // empty: the PNG alone
};

struct TrayOptions {
  std::string id;       // "main"
  std::string tooltip;  // the product name
  // Where the backend may keep image files: a folder only this user can use.
  std::string app_identifier;
  TrayImage icon;
  std::vector<TrayMenuEntry> menu;
  // Main thread; the id of the clicked item.
  std::function<void(const std::string&)> on_item;
  // Main thread; a tray host appeared (true) or went away (false) after start.
  std::function<void(bool)> on_host_changed;
};

// Main thread only.
class TrayIndicator {
 public:
  virtual ~TrayIndicator() = default;
  virtual Status set_menu(const std::vector<TrayMenuEntry>& menu) = 0;
  virtual Status set_icon(const TrayImage& image) = 0;
  // "" removes it. Some panels draw it beside the icon.
  virtual Status set_label(const std::string& label) = 0;
  // Whether a tray host shows the icon at all.
  virtual bool host_present() = 0;
  // Calls `done` once: true as soon as a host shows the icon, false when none
  // has within `bound`. Dropping the indicator drops the wait uncalled. Where
  // a tray is always there the answer is at once.
  virtual void await_host(std::chrono::milliseconds bound, std::function<void(bool)> done) {
    (void)bound;
    done(host_present());
  }
  // Whether the desktop asks for dark surfaces, where a black glyph is invisible.
  virtual bool dark_panel() = 0;
};

// Null when there is no display to show a tray on.
Result<std::unique_ptr<TrayIndicator>> create_tray_indicator(TrayOptions options);

}  // namespace sorvel_desktop_lib::platform
