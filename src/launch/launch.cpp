#include "launch/launch.h"

#include <cstdlib>
#include <system_error>

namespace sorvel_desktop_lib::launch {

namespace fs = std::filesystem;

Result<fs::path> current_exe() {
  if (const char* image = std::getenv("APPIMAGE"); image && *image == '/') return fs::path(image);
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return errf("current_exe: {}", ec.message());
  std::string text = exe.string();
  constexpr std::string_view kDeleted = " (deleted)";
  if (text.size() > kDeleted.size() && text.compare(text.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
    text.resize(text.size() - kDeleted.size());
  return fs::path(text);
}

namespace {

Result<platform::AutostartEntry> entry_for(ShellHandle& app) {
  auto exe = current_exe();
  if (!exe) return std::move(exe).take_error();
  return platform::AutostartEntry{app.context().product, app.context().identifier, *exe};
}

const AutostartFor kSystem = [](platform::AutostartEntry entry) { return platform::system_autostart(std::move(entry)); };

}  // namespace

Status launch_set_with(const AutostartFor& make, const platform::AutostartEntry& entry, bool enabled) {
  auto autostart = make(entry);
  if (enabled) return std::move(autostart->enable()).context("enable");
  return std::move(autostart->disable()).context("disable");
}

Result<bool> launch_is_enabled_with(const AutostartFor& make, const platform::AutostartEntry& entry) {
  return make(entry)->is_enabled().context("is_enabled");
}

Status launch_set(ShellHandle& app, bool enabled) {
  auto entry = entry_for(app);
  if (!entry) return std::move(entry).take_error();
  return launch_set_with(kSystem, *entry, enabled);
}

Result<bool> launch_is_enabled(ShellHandle& app) {
  auto entry = entry_for(app);
  if (!entry) return std::move(entry).take_error();
  return launch_is_enabled_with(kSystem, *entry);
}

}  // namespace sorvel_desktop_lib::launch
