#include "platform/linux/x_error_trap.h"

#include <map>
#include <mutex>

namespace sorvel_desktop_lib::platform {
namespace {

std::mutex g_mutex;
std::map<Display*, int> g_trapped;
XErrorHandler g_previous = nullptr;
std::once_flag g_installed;

int on_error(Display* display, XErrorEvent* event) {
  {
    std::lock_guard guard(g_mutex);
    auto it = g_trapped.find(display);
    if (it != g_trapped.end()) {
      ++it->second;
      return 0;
    }
  }
  return g_previous ? g_previous(display, event) : 0;
}

}  // namespace

XErrorTrap::XErrorTrap(Display* display) : display_(display) {
  // Installed once; handlers set later by others pass our connections' errors on to us.
  std::call_once(g_installed, [] {
    XErrorHandler previous = XSetErrorHandler(on_error);
    std::lock_guard guard(g_mutex);
    g_previous = previous;
  });
  std::lock_guard guard(g_mutex);
  g_trapped[display_] = 0;
}

XErrorTrap::~XErrorTrap() {
  std::lock_guard guard(g_mutex);
  g_trapped.erase(display_);
}

int XErrorTrap::errors() const {
  std::lock_guard guard(g_mutex);
  auto it = g_trapped.find(display_);
  return it == g_trapped.end() ? 0 : it->second;
}

}  // namespace sorvel_desktop_lib::platform
