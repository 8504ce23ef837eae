// The application's fixed description as the shell reads it: its windows,
// the outside addresses in force and the page policy. Built once at start-up
// (lib/config.h) from the generated configuration.
#pragma once

#include "core/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvel_desktop_lib {

struct WindowConfig {
  std::string label;
  std::string url;  // page path inside the embedded front end, e.g. "index.html"
  std::string title;
  int width = 0;
  int height = 0;
  std::optional<int> min_width;
  std::optional<int> min_height;
  bool resizable = true;
  bool visible = true;
  bool focusable = true;
  bool decorated = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool shadow = true;
  bool drag_drop = true;
};

// Every outside service, reached only through these base addresses.
struct OutsideAddresses {
  std::string api_base;
  std::string landing_base;
  std::string support_email;
  std::string soniox_ws;
  std::string soniox_rest;
  std::string anthropic_base;
  std::string feed_base;
  std::string google_auth_url;
  std::string google_token_url;
  std::string google_client_id;
  std::string update_pubkey;
};

struct AppContext {
  std::string identifier;  // "app.sorvel.desktop"
  std::string product;     // "Sorvel"
  std::string version;     // "0.8.1"
  int version_major = 0;
  int version_minor = 0;
  int version_patch = 0;
  std::vector<WindowConfig> windows;
  OutsideAddresses addresses;
  std::string csp;  // the page policy without the script hashes
  std::vector<std::uint8_t> icon_rgba;  // straight RGBA, rows top to bottom
  int icon_width = 32;
  int icon_height = 32;
  bool dev_build = false;
  std::vector<std::string> deep_link_schemes;
  std::string updater_endpoint_template;  // "<feed>/{{target}}/{{arch}}/{{current_version}}"

  const WindowConfig* window(std::string_view label) const;
  // The addresses under the keys of config/build-settings.json, for the page bridge.
  Json page_settings() const;
};

}  // namespace sorvel_desktop_lib
