// The X connections our key grabs listen on, for the typist: a key it fakes
// while one of our grabs is active is handed to that connection, not to the
// focused window. Linux only; between x11_key_grabs.cpp and
// x11_keyboard_synth.cpp.
#pragma once

#include <vector>

namespace sorvel_desktop_lib::platform {

// Any thread. An id in the range of each open grab connection's client,
// none of its resources: masked to its base, it names the client to RECORD.
std::vector<unsigned long> key_grab_clients();

}  // namespace sorvel_desktop_lib::platform
