// The island's window-system layer on Win32: monitors in EnumDisplayMonitors
// order with their work areas (physical pixels for a per-monitor DPI aware
// process), the work area nearest the foreground window, and the extended
// styles of a non-activating topmost tool window.
#include "platform/island_window.h"

#include <windows.h>

#include <shellscalingapi.h>

#include <algorithm>

namespace sorvel_desktop_lib::platform {
namespace {

std::string utf8(const wchar_t* units) {
  int n = lstrlenW(units);
  if (n <= 0) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, units, n, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) WideCharToMultiByte(CP_UTF8, 0, units, n, out.data(), size, nullptr, nullptr);
  return out;
}

std::string system_text(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = n && buffer ? utf8(buffer) : std::string();
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  if (text.empty()) text = "error " + std::to_string(code);
  return text;
}

// Negative extents count as empty.
ScreenRect rect_of(const RECT& r) {
  return ScreenRect{static_cast<std::int32_t>(r.left), static_cast<std::int32_t>(r.top),
                    static_cast<std::uint32_t>(std::max<LONG>(0, r.right - r.left)),
                    static_cast<std::uint32_t>(std::max<LONG>(0, r.bottom - r.top))};
}

using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, MONITOR_DPI_TYPE, UINT*, UINT*);

double scale_of(HMONITOR monitor) {
  // shcore exists from Windows 8.1 on; looked up so older systems still start.
  static GetDpiForMonitorFn get_dpi = [] {
    HMODULE shcore = LoadLibraryW(L"shcore.dll");
    return shcore ? reinterpret_cast<GetDpiForMonitorFn>(reinterpret_cast<void*>(GetProcAddress(shcore, "GetDpiForMonitor")))
                  : nullptr;
  }();
  UINT dpi_x = 0, dpi_y = 0;
  if (!get_dpi || FAILED(get_dpi(monitor, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y)) || dpi_x == 0) return 1.0;
  return dpi_x / 96.0;
}

BOOL CALLBACK collect(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
  auto* list = reinterpret_cast<std::vector<MonitorInfo>*>(data);
  MonitorInfo info;
  MONITORINFOEXW mi{};
  mi.cbSize = sizeof mi;
  if (GetMonitorInfoW(monitor, &mi)) {
    info.name = utf8(mi.szDevice);
    info.work_area = rect_of(mi.rcWork);
    info.bounds = rect_of(mi.rcMonitor);
  }
  info.scale_factor = scale_of(monitor);
  list->push_back(std::move(info));
  return TRUE;
}

std::optional<ScreenRect> foreground_work_area() {
  HWND foreground = GetForegroundWindow();
  if (!foreground) return std::nullopt;
  HMONITOR monitor = MonitorFromWindow(foreground, MONITOR_DEFAULTTONEAREST);
  if (!monitor) return std::nullopt;
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;  // 40 bytes
  if (!GetMonitorInfoW(monitor, &mi)) return std::nullopt;
  return rect_of(mi.rcWork);
}

class Win32WindowStyles final : public WindowStyles {
 public:
  explicit Win32WindowStyles(HWND window) : window_(window) {}

  Result<unsigned> read() override {
    auto ex = ex_style();
    if (!ex) return std::move(ex).take_error();
    unsigned styles = 0;
    if (*ex & WS_EX_NOACTIVATE) styles |= kStyleNoActivate;
    if (*ex & WS_EX_TOOLWINDOW) styles |= kStyleToolWindow;
    return styles;
  }

  Status add(unsigned styles) override {
    auto ex = ex_style();
    if (!ex) return std::move(ex).take_error();
    LONG_PTR wanted = *ex;
    if (styles & kStyleNoActivate) wanted |= WS_EX_NOACTIVATE;
    if (styles & kStyleToolWindow) wanted |= WS_EX_TOOLWINDOW;
    if (wanted == *ex) return ok_status();
    SetLastError(0);
    if (SetWindowLongPtrW(window_, GWL_EXSTYLE, wanted) == 0 && GetLastError() != 0)
      return errf("failed to apply non-activating island window styles: {}", system_text(GetLastError()));
    return ok_status();
  }

  Status refresh() override {
    // A stale code from an earlier call must not be read as this call's.
    SetLastError(0);
    BOOL ok = SetWindowPos(window_, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    DWORD code = ok ? 0 : GetLastError();
    return refresh_outcome(ok != FALSE, code, code ? system_text(code) : std::string());
  }

 private:
  Result<LONG_PTR> ex_style() {
    SetLastError(0);
    LONG_PTR ex = GetWindowLongPtrW(window_, GWL_EXSTYLE);
    if (ex == 0 && GetLastError() != 0) return errf("island window styles: {}", system_text(GetLastError()));
    return ex;
  }

  HWND window_;
};

}  // namespace

Result<ScreenReading> read_screens() {
  ScreenReading out;
  if (!EnumDisplayMonitors(nullptr, nullptr, collect, reinterpret_cast<LPARAM>(&out.monitors)))
    return errf("island metrics: EnumDisplayMonitors failed: {}", system_text(GetLastError()));
  out.reference = foreground_work_area();
  return out;
}

Status set_window_focusable(void* native_window, bool focusable) {
  HWND window = static_cast<HWND>(native_window);
  if (!window || !IsWindow(window)) return err("island window: not a Win32 window handle");
  SetLastError(0);
  LONG_PTR ex = GetWindowLongPtrW(window, GWL_EXSTYLE);
  if (ex == 0 && GetLastError() != 0) return errf("island window: {}", system_text(GetLastError()));
  LONG_PTR wanted = focusable ? (ex & ~static_cast<LONG_PTR>(WS_EX_NOACTIVATE)) : (ex | WS_EX_NOACTIVATE);
  if (wanted != ex) SetWindowLongPtrW(window, GWL_EXSTYLE, wanted);
  return ok_status();
}

std::unique_ptr<WindowStyles> window_styles(void* native_window) {
  HWND window = static_cast<HWND>(native_window);
  if (!window || !IsWindow(window)) return nullptr;
  return std::make_unique<Win32WindowStyles>(window);
}

}  // namespace sorvel_desktop_lib::platform
