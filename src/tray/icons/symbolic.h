// The tray glyphs as symbolic icons: panels paint them in their own
// foreground colour, so they show on dark and light bars alike. Only filled
// shapes: recolouring sets the fill, never a stroke.
#pragma once

#include <string_view>

namespace sorvel_desktop_lib::tray {

inline constexpr std::string_view kIdleSymbolic =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16">)"
    R"(<rect x="5.5" y="1" width="5" height="8" rx="2.5" fill="#2e3436"/>)"
    R"(<path d="M3 7h1.5a3.5 3.5 0 0 0 7 0H13a5 5 0 0 1-4.25 4.94V13.5H11V15H5v-1.5h2.25v-1.56A5 5 0 0 1 3 7z")"
    R"( fill="#2e3436"/></svg>)"
    "\n";

inline constexpr std::string_view kRecordingSymbolic =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16">)"
    R"(<circle cx="8" cy="8" r="6" fill="#2e3436"/></svg>)"
    "\n";

}  // namespace sorvel_desktop_lib::tray
