// Launch at login on Linux: $XDG_CONFIG_HOME/autostart/<identifier>.desktop.
#include "platform/autostart.h"

#include "platform/atomic_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

namespace sorvel_desktop_lib::platform {

namespace {

namespace fs = std::filesystem;

Result<fs::path> autostart_dir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg == '/') return fs::path(xdg) / "autostart";
  const char* home = std::getenv("HOME");
  if (!home || !*home) return err("neither XDG_CONFIG_HOME nor HOME is set");
  return fs::path(home) / ".config" / "autostart";
}

class XdgAutostart : public Autostart {
 public:
  explicit XdgAutostart(AutostartEntry entry) : entry_(std::move(entry)) {}

  Status enable() override {
    auto file = path();
    if (!file) return std::move(file).take_error();
    auto text = desktop_entry_text(entry_);
    if (!text) return std::move(text).take_error();
    return platform::write_file_atomic(*file, *text);
  }

  Status disable() override {
    auto file = path();
    if (!file) return std::move(file).take_error();
    std::error_code ec;
    fs::remove(*file, ec);
    if (ec) return err(ec.message());
    return ok_status();
  }

  Result<bool> is_enabled() override {
    auto file = path();
    if (!file) return std::move(file).take_error();
    std::ifstream in(*file, std::ios::binary);
    if (!in) {
      if (errno == ENOENT) return false;
      return err(std::strerror(errno));
    }
    std::ostringstream text;
    text << in.rdbuf();
    return desktop_entry_enabled(text.str());
  }

 private:
  Result<fs::path> path() const {
    auto dir = autostart_dir();
    if (!dir) return std::move(dir).take_error();
    // The identifier already reads as a desktop file name ("app.sorvel.desktop").
    std::string name = entry_.identifier;
    if (!name.ends_with(".desktop")) name += ".desktop";
    return *dir / name;
  }
  AutostartEntry entry_;
};

}  // namespace

std::unique_ptr<Autostart> system_autostart(AutostartEntry entry) {
  return std::make_unique<XdgAutostart>(std::move(entry));
}

}  // namespace sorvel_desktop_lib::platform
