#include "app_icon/app_icon.h"
#include "platform/atomic_file.h"

#include "core/json.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include <unistd.h>

namespace sorvel_desktop_lib::app_icon {

namespace fs = std::filesystem;

namespace {

bool known_variant(std::string_view v) { return v == "dark" || v == "light"; }

Result<fs::path> user_config_dir(const std::string& identifier) {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg == '/') return fs::path(xdg) / identifier;
  const char* home = std::getenv("HOME");
  if (!home || !*home) return err("neither XDG_CONFIG_HOME nor HOME is set");
  return fs::path(home) / ".config" / identifier;
}

Result<fs::path> executable_dir() {
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return err(ec.message());
  return exe.parent_path();
}

}  // namespace

Folders system_folders(ShellHandle& app) {
  std::string identifier = app.context().identifier;
  return Folders{[identifier] { return user_config_dir(identifier); }, [] { return executable_dir(); }};
}

std::optional<std::string> parse_state(std::string_view text) {
  int variants = 0;
  Json value;
  try {
    // nlohmann keeps the last of two equal keys; a repeated `variant` must
    // make the file invalid instead.
    value = Json::parse(text.begin(), text.end(), [&](int depth, Json::parse_event_t event, Json& parsed) {
      if (depth > kMaxJsonDepth) return false;
      if (event == Json::parse_event_t::key && depth == 1 && parsed == "variant") ++variants;
      return true;
    });
  } catch (const Json::exception&) {
    return std::nullopt;
  }
  const Json* variant = nullptr;
  if (value.is_object()) {
    if (variants != 1) return std::nullopt;
    variant = &value["variant"];
  } else if (value.is_array() && value.size() == 1) {
    variant = &value[0];
  }
  if (!variant || !variant->is_string() || !known_variant(variant->get_ref<const std::string&>())) return std::nullopt;
  return variant->get<std::string>();
}

std::string serialize_state(std::string_view variant) { return Json{{"variant", variant}}.dump(2); }

Result<fs::path> state_path(const Folders& folders) {
  auto dir = folders.config_dir();
  if (!dir) return errf("config dir: {}", dir.error());
  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (ec) return errf("create config dir: {}", ec.message());
  if (!fs::is_directory(*dir)) return errf("create config dir: {} is not a folder", dir->string());
  return *dir / kStateFileName;
}

std::string read_variant(const Folders& folders) {
  auto path = state_path(folders);
  if (!path) return std::string(kDefaultVariant);
  std::ifstream in(*path, std::ios::binary);
  if (!in) return std::string(kDefaultVariant);
  std::ostringstream text;
  text << in.rdbuf();
  return parse_state(text.str()).value_or(std::string(kDefaultVariant));
}

Status write_variant(const Folders& folders, std::string_view variant) {
  auto path = state_path(folders);
  if (!path) return std::move(path).take_error();
  std::string text;
  try {
    text = serialize_state(variant);
  } catch (const Json::exception& e) {
    return errf("serialize: {}", e.what());
  }
  if (auto ok = platform::write_file_atomic(*path, text); !ok) return errf("write state: {}", ok.error());
  return ok_status();
}

Result<fs::path> resolve_resource(const Folders& folders, std::string_view file) {
  std::string relative = fmt::format("resources/app-icons/{}", file);
  auto dir = folders.resource_dir();
  if (!dir) return errf("resolve resource {}: {}", relative, dir.error());
  auto path = *dir / relative;
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return errf("resolve resource {}: {}", relative, ec ? ec.message() : "not a file");
  return path;
}

Status set_variant(const Folders& folders, std::string_view variant) {
  if (!known_variant(variant))
    return errf("invalid args `variant` for command `app_icon_set`: unknown variant `{}`, expected `dark` or `light`",
                variant);
  auto resource = resolve_resource(folders, fmt::format("{}.png", variant));
  if (!resource) return std::move(resource).take_error();
  return write_variant(folders, variant);
}

Result<std::string> app_icon_get(ShellHandle& app) { return read_variant(system_folders(app)); }

Status app_icon_set(ShellHandle& app, const std::string& variant) { return set_variant(system_folders(app), variant); }

Status apply_stored_variant_with(const Folders& folders) {
  auto resource = resolve_resource(folders, fmt::format("{}.png", read_variant(folders)));
  if (!resource) return std::move(resource).take_error();
  return ok_status();
}

Status apply_stored_variant(ShellHandle& app) { return apply_stored_variant_with(system_folders(app)); }

}  // namespace sorvel_desktop_lib::app_icon
