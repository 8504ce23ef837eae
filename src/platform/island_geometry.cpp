// The platform-neutral parts of the island's window-system layer.
#include "platform/island_window.h"

#include <algorithm>
#include <limits>

namespace sorvel_desktop_lib::platform {
namespace {

std::int64_t right(const ScreenRect& r) { return std::int64_t(r.x) + r.width; }
std::int64_t bottom(const ScreenRect& r) { return std::int64_t(r.y) + r.height; }

std::int64_t overlap(std::int64_t a0, std::int64_t a1, std::int64_t b0, std::int64_t b1) {
  return std::max<std::int64_t>(0, std::min(a1, b1) - std::max(a0, b0));
}

// Distance along one axis between two spans; 0 when they touch or overlap.
std::int64_t gap(std::int64_t a0, std::int64_t a1, std::int64_t b0, std::int64_t b1) {
  if (a1 <= b0) return b0 - a1;
  if (b1 <= a0) return a0 - b1;
  return 0;
}

}  // namespace

std::optional<std::size_t> nearest_monitor(const ScreenRect& window, const std::vector<ScreenRect>& monitors) {
  std::optional<std::size_t> best;
  // Areas reach 2^64 only in theory; doubles keep the comparison simple and exact enough.
  double best_area = 0;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const auto& m = monitors[i];
    double area = double(overlap(window.x, right(window), m.x, right(m))) *
                  double(overlap(window.y, bottom(window), m.y, bottom(m)));
    if (area > best_area) {
      best_area = area;
      best = i;
    }
  }
  if (best) return best;
  double best_distance = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const auto& m = monitors[i];
    double dx = double(gap(window.x, right(window), m.x, right(m)));
    double dy = double(gap(window.y, bottom(window), m.y, bottom(m)));
    double distance = dx * dx + dy * dy;
    if (distance < best_distance) {
      best_distance = distance;
      best = i;
    }
  }
  return best;
}

Status refresh_outcome(bool succeeded, unsigned long last_error, const std::string& system_text) {
  if (succeeded || last_error == 0) return ok_status();
  return errf("failed to refresh island window styles: {}", system_text);
}

}  // namespace sorvel_desktop_lib::platform
