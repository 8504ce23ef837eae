// The per-user entry that starts the program when the user logs in: an XDG
// autostart file on Linux, the Run key of the registry on Windows.
#pragma once

#include "core/result.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvel_desktop_lib::platform {

struct AutostartEntry {
  std::string name;        // "Sorvel"
  std::string identifier;  // "app.sorvel.desktop"
  std::filesystem::path executable;
};

class Autostart {
 public:
  virtual ~Autostart() = default;
  // Writes the entry anew, which also clears a "disabled" mark left by the desktop.
  virtual Status enable() = 0;
  // Nothing to remove counts as done.
  virtual Status disable() = 0;
  virtual Result<bool> is_enabled() = 0;
};

std::unique_ptr<Autostart> system_autostart(AutostartEntry entry);

// The `Exec` value of a desktop entry that runs `executable` with no
// arguments: quoted, with `"`, `` ` ``, `$` and `\` escaped inside the quotes,
// `%` doubled, and the string-level escapes applied on top. Refuses paths the
// format cannot carry (control characters, text that is not UTF-8).
Result<std::string> desktop_exec_value(std::string_view executable);

// The whole autostart file.
Result<std::string> desktop_entry_text(const AutostartEntry& entry);

// Whether an autostart file's text starts the program: a [Desktop Entry] with
// an Exec line, not Hidden=true and not X-GNOME-Autostart-enabled=false.
bool desktop_entry_enabled(std::string_view text);

// The Windows rule over the two registry values: the Run value must be there
// as a string; the approval value, when readable and at least 8 bytes long,
// must end in 8 zero bytes.
bool run_entry_enabled(bool run_value_present, bool run_value_is_string,
                       const std::optional<std::vector<std::uint8_t>>& approval);

// The Run value's data: the path in double quotes, so a path with blanks
// cannot be read as a shorter program path.
std::wstring run_value_data(std::wstring_view executable);

}  // namespace sorvel_desktop_lib::platform
