// One call from a page, as the shell runtime hands it to the router.
#pragma once

#include "core/json.h"
#include "shell/host.h"

#include <string>

namespace sorvel_desktop_lib::shell {

struct Invocation {
  std::string name;     // "microphone_start", or a facility command "store|get"
  Json args;            // the argument object
  std::string window;   // calling window label
  bool local_origin;    // from our own page, top frame
  ReplyPtr reply;
};

}  // namespace sorvel_desktop_lib::shell
