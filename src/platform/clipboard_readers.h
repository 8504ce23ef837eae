// Which program read the clipboard text we hand out. A clipboard manager
// reads every new text at once; only a read by the program of the window
// the text was meant for is a paste.
#pragma once

#include <cstdint>

namespace sorvel_desktop_lib::platform {

// Main thread. The program owning the window that has the keyboard focus,
// as an id comparable with requesting_program(); 0 when not known.
std::uint64_t focused_program();
// Main thread, while a request for our clipboard text is being answered:
// the program that made it; 0 when not known.
std::uint64_t requesting_program();

}  // namespace sorvel_desktop_lib::platform
