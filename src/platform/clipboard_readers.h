// Which program read the clipboard text we hand out. A clipboard manager
// reads every new text at once; only a read by the program of the window
// the text was meant for is a paste.
#pragma once

#include <cstdint>

namespace sorvel_desktop_lib::platform {

// A program as the display knows it: the client (connection) that made a
// window, and the process behind it where known. One process may read
// through another connection than the one its window came from.
struct Program {
  std::uint64_t client = 0;  // 0: not known
  std::uint64_t pid = 0;     // 0: not known

  bool known() const { return client != 0 || pid != 0; }
  // The same connection, or the same process on another one.
  bool same_as(const Program& other) const {
    return (client != 0 && client == other.client) || (pid != 0 && pid == other.pid);
  }
};

// Main thread. The program owning the window that has the keyboard focus;
// not known() when there is none.
Program focused_program();
// Main thread, while a request for our clipboard text is being answered:
// the program that made it.
Program requesting_program();

}  // namespace sorvel_desktop_lib::platform
