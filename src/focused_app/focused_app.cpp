#include "focused_app/focused_app.h"

#include "platform/unicode.h"

namespace sorvel_desktop_lib::focused_app {

std::string cut_title(std::u16string_view units) {
  return platform::utf16_to_utf8(units.substr(0, std::min(units.size(), kTitleUnits)));
}

std::string exe_name(std::string_view path) {
#ifdef _WIN32
  auto slash = path.find_last_of("/\\");
#else
  auto slash = path.find_last_of('/');
#endif
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (last.empty() || !platform::is_valid_utf8(last)) return platform::utf8_lossy(path);
  return std::string(last);
}

Json focused_app_record(const platform::ForegroundWindow& window) {
  Json record;
  // Where the window system names the application (X11's class), that name
  // is what profiles match on, as bundle identifiers elsewhere.
  record["bundleId"] = platform::utf8_lossy(window.window_class.empty() ? window.exe_path : window.window_class);
  record["exeName"] = exe_name(window.exe_path);
  record["windowTitle"] = cut_title(window.title);
  record["focusedUrl"] = nullptr;
  return record;
}

Result<Json> platform_get_focused_app(ShellHandle&) {
  auto window = platform::foreground_window();
  if (!window) return Json(nullptr);
  return focused_app_record(*window);
}

}  // namespace sorvel_desktop_lib::focused_app
