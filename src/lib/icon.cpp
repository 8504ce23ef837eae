#include "lib/icon.h"

#include <algorithm>
#include <cmath>

namespace sorvel_desktop_lib {

namespace {

// Signed distances (negative inside), in units of a 32-unit square.
float segment(float x, float y, float ax, float ay, float bx, float by, float r) {
  float px = x - ax, py = y - ay, dx = bx - ax, dy = by - ay;
  float len2 = dx * dx + dy * dy;
  float t = len2 > 0 ? std::clamp((px * dx + py * dy) / len2, 0.0f, 1.0f) : 0.0f;
  return std::hypot(px - dx * t, py - dy * t) - r;
}

float rect(float x, float y, float cx, float cy, float hw, float hh) {
  float qx = std::fabs(x - cx) - hw, qy = std::fabs(y - cy) - hh;
  return std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f)) + std::min(std::max(qx, qy), 0.0f);
}

// The lower half of a ring centred on (cx, cy).
float lower_arc(float x, float y, float cx, float cy, float radius, float half_width) {
  if (y >= cy) return std::fabs(std::hypot(x - cx, y - cy) - radius) - half_width;
  return std::min(std::hypot(x - (cx - radius), y - cy), std::hypot(x - (cx + radius), y - cy)) - half_width;
}

float microphone(float x, float y) {
  float head = segment(x, y, 16, 8.5f, 16, 15, 5);
  float cradle = lower_arc(x, y, 16, 15, 8.5f, 1.35f);
  float arms = std::min(segment(x, y, 7.5f, 12.5f, 7.5f, 15, 1.35f), segment(x, y, 24.5f, 12.5f, 24.5f, 15, 1.35f));
  float stem = rect(x, y, 16, 25, 1.35f, 2.2f);
  float foot = segment(x, y, 11, 27.5f, 21, 27.5f, 1.35f);
  return std::min({head, cradle, arms, stem, foot});
}

}  // namespace

std::vector<std::uint8_t> draw_app_icon(int width, int height) {
  constexpr std::uint8_t kRed = 0xC8, kGreen = 0x62, kBlue = 0x3F;  // brand terracotta
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4, 0);
  const float scale = static_cast<float>(std::min(width, height)) / 32.0f;
  for (int py = 0; py < height; ++py) {
    for (int px = 0; px < width; ++px) {
      float d = microphone((px + 0.5f) / scale, (py + 0.5f) / scale) * scale;
      float coverage = std::clamp(0.5f - d, 0.0f, 1.0f);  // one-pixel anti-aliased edge
      if (coverage <= 0.0f) continue;
      auto* p = &rgba[(static_cast<std::size_t>(py) * width + px) * 4];
      p[0] = kRed;
      p[1] = kGreen;
      p[2] = kBlue;
      p[3] = static_cast<std::uint8_t>(std::lround(coverage * 255.0f));
    }
  }
  return rgba;
}

}  // namespace sorvel_desktop_lib
