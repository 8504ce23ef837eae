// The parts of launch at login that are the same text rules everywhere; kept
// apart from the bodies so both platforms and the tests share them.
#include "platform/autostart.h"

#include <fmt/format.h>

namespace sorvel_desktop_lib::platform {

namespace {

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2) return false;
    i += n;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  auto a = s.find_first_not_of(" \t\r");
  if (a == std::string_view::npos) return {};
  auto b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

}  // namespace

Result<std::string> desktop_exec_value(std::string_view executable) {
  if (executable.empty() || executable.front() != '/') return err("the program path is not absolute");
  if (!valid_utf8(executable)) return err("the program path is not UTF-8 text");
  std::string quoted = "\"";
  for (char c : executable) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return err("the program path holds a control character");
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  // Values of a desktop entry are strings first: their own backslashes are escaped once more.
  std::string value;
  for (char c : quoted) {
    if (c == '\\') value += '\\';
    value += c;
  }
  return value;
}

Result<std::string> desktop_entry_text(const AutostartEntry& entry) {
  auto exec = desktop_exec_value(entry.executable.string());
  if (!exec) return std::move(exec).take_error();
  return fmt::format(
      "[Desktop Entry]\nType=Application\nName={}\nExec={}\nTerminal=false\nX-GNOME-Autostart-enabled=true\n",
      entry.name, *exec);
}

bool desktop_entry_enabled(std::string_view text) {
  bool in_entry = false, has_exec = false, hidden = false, gnome_off = false;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      in_entry = line == "[Desktop Entry]";
      continue;
    }
    if (!in_entry) continue;
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    auto key = trim(line.substr(0, eq));
    auto value = trim(line.substr(eq + 1));
    if (key == "Exec") has_exec = !value.empty();
    if (key == "Hidden") hidden = value == "true";
    if (key == "X-GNOME-Autostart-enabled") gnome_off = value == "false";
  }
  return has_exec && !hidden && !gnome_off;
}

bool run_entry_enabled(bool run_value_present, bool run_value_is_string,
                       const std::optional<std::vector<std::uint8_t>>& approval) {
  if (!run_value_present || !run_value_is_string) return false;
  if (!approval || approval->size() < 8) return true;
  for (auto it = approval->end() - 8; it != approval->end(); ++it)
    if (*it != 0) return false;
  return true;
}

std::wstring run_value_data(std::wstring_view executable) {
  std::wstring data = L"\"";
  data += executable;
  data += L"\"";
  return data;
}

}  // namespace sorvel_desktop_lib::platform
