// The default window icon, drawn rather than stored.
#pragma once

#include <cstdint>
#include <vector>

namespace sorvel_desktop_lib {

// A terracotta microphone on a transparent ground: straight (not
// premultiplied) RGBA, rows top to bottom, width * height * 4 bytes.
std::vector<std::uint8_t> draw_app_icon(int width, int height);

}  // namespace sorvel_desktop_lib
