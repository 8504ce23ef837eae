// The whole life of the program: configuration, single instance, windows,
// set-up, the event loop and the exit path.
#pragma once

namespace sorvel_desktop_lib {

int run(int argc, char** argv);

}  // namespace sorvel_desktop_lib
