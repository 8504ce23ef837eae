// What the island overlay needs of the window system: the monitors with their
// work areas, the work area under the foreground window, and the styles that
// make a window a non-activating, topmost tool window. Linux bodies speak GDK
// and Xlib (main thread only); Windows bodies speak Win32.
#pragma once

#include "core/result.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sorvel_desktop_lib::platform {

// Physical pixels, virtual-screen coordinates.
struct ScreenRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

struct MonitorInfo {
  std::optional<std::string> name;  // none when the monitor's details cannot be read
  double scale_factor = 1.0;
  ScreenRect work_area;             // zeros when nothing can be read
  ScreenRect bounds;                // the whole monitor
};

struct ScreenReading {
  std::vector<MonitorInfo> monitors;  // in the system's order
  // The work area of the monitor nearest the foreground window; none when
  // there is no foreground window or its monitor cannot be read.
  std::optional<ScreenRect> reference;
};

// Linux: on the main thread (GDK). Windows: any thread.
Result<ScreenReading> read_screens();

// The monitor `window` overlaps most; when it overlaps none, the one at the
// smallest distance. None for an empty list.
std::optional<std::size_t> nearest_monitor(const ScreenRect& window, const std::vector<ScreenRect>& monitors);

// Style bits of a window, as the window system reports them.
enum IslandStyle : unsigned {
  kStyleNoActivate = 1u << 0,   // never takes the focus when shown or clicked
  kStyleToolWindow = 1u << 1,   // a tool window: no taskbar or pager entry
};
inline constexpr unsigned kIslandStyles = kStyleNoActivate | kStyleToolWindow;

// One native window's styles. Only used on the main thread (Linux).
class WindowStyles {
 public:
  virtual ~WindowStyles() = default;
  // Reads the styles back from the window system.
  virtual Result<unsigned> read() = 0;
  // Sets the given styles in addition to those already set; never clears one.
  virtual Status add(unsigned styles) = 0;
  // Makes the change take effect and puts the window above the others,
  // without moving, sizing, showing or activating it.
  virtual Status refresh() = 0;
};

// Whether the window may take the keyboard focus when shown or clicked.
Status set_window_focusable(void* native_window, bool focusable);

// The styles of a native window handle (a GtkWindow on Linux, an HWND on
// Windows); null when the handle is not a window of this system.
std::unique_ptr<WindowStyles> window_styles(void* native_window);

// The outcome of a refresh call that may fail with a last-error code: a
// failure whose code is 0 is no failure; `system_text` is the system's text
// for the code.
Status refresh_outcome(bool succeeded, unsigned long last_error, const std::string& system_text);

}  // namespace sorvel_desktop_lib::platform
