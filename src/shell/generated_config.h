// Tables written at build time by tools/gen-config.mjs from config/. Values
// holding "${apiBase}" or "${feedBase}" are filled with the addresses in force.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace sorvel_desktop_lib::generated {

struct Settings {
  std::string_view api_base, landing_base, support_email, soniox_ws, soniox_rest, anthropic_base, feed_base,
      google_auth_url, google_token_url, google_client_id, update_pubkey;
};

struct WindowRow {
  std::string_view label, url, title;
  int width, height, min_width, min_height;  // 0: no minimum
  bool resizable, visible, focusable, decorated, transparent, always_on_top, skip_taskbar, shadow, drag_drop;
};

struct GrantRow {
  std::string_view key;      // "<facility>|<command>"
  std::string_view windows;  // label patterns, comma separated
  bool local;
  int scope;  // command scope id, or -1
};

struct ScopeRow {
  int scope;
  std::string_view url;  // pattern
};

struct FacilityScopeRow {
  std::string_view facility;
  std::string_view url;
};

struct CommandGrantRow {
  std::string_view pattern;  // a command name, "*" matching any run of characters
  std::string_view windows;  // label patterns, comma separated
};

struct Tables {
  std::string_view identifier, product, version, build_package;
  Settings settings;
  std::span<const WindowRow> windows;
  std::span<const std::string_view> deep_link_schemes;
  std::string_view updater_endpoint;
  std::span<const GrantRow> grants;
  std::span<const ScopeRow> scopes;
  std::span<const FacilityScopeRow> facility_scopes;
  std::span<const std::string_view> facility_commands;  // every known key, granted or not
  std::span<const CommandGrantRow> command_grants;      // the program's own commands, per window
};

const Tables& tables();

}  // namespace sorvel_desktop_lib::generated
