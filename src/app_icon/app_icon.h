#pragma once

#include "core/result.h"
#include "shell/handle.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace sorvel_desktop_lib::app_icon {

inline constexpr std::string_view kStateFileName = "app-icon.json";
inline constexpr std::string_view kDefaultVariant = "dark";

// Where the choice is kept and where the icon images are; tests point them
// elsewhere or make them fail.
struct Folders {
  std::function<Result<std::filesystem::path>()> config_dir;    // $XDG_CONFIG_HOME/<identifier>
  std::function<Result<std::filesystem::path>()> resource_dir;  // beside the executable
};

Folders system_folders(ShellHandle& app);

// "dark" or "light" from the file's text; nullopt when the text is not an
// object with exactly one `variant` (other members ignored) or ["<variant>"].
std::optional<std::string> parse_state(std::string_view text);
// {\n  "variant": "<variant>"\n}, no newline at the end.
std::string serialize_state(std::string_view variant);

Result<std::filesystem::path> state_path(const Folders& folders);
std::string read_variant(const Folders& folders);
// Writes through a temporary file and a rename, so a crash cannot leave half a file.
Status write_variant(const Folders& folders, std::string_view variant);
// "resources/app-icons/<file>" in the resource folder; a missing file is an error.
Result<std::filesystem::path> resolve_resource(const Folders& folders, std::string_view file);

Result<std::string> app_icon_get(ShellHandle& app);
Status app_icon_set(ShellHandle& app, const std::string& variant);
Status set_variant(const Folders& folders, std::string_view variant);
// Setup hook step; the caller prints a failure with "[app_icon] boot apply failed: ".
Status apply_stored_variant(ShellHandle& app);
Status apply_stored_variant_with(const Folders& folders);

}  // namespace sorvel_desktop_lib::app_icon
