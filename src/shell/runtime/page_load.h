// When each window's page starts loading. The first window loads at once; a
// window hidden at start waits until the first page has finished loading (or
// until it is shown): all views share one web process, and a hidden page
// parsing its scripts there delays the page the user is looking at.
#pragma once

#include "shell/runtime/runtime.h"

#include <string>

namespace sorvel_desktop_lib::shell::runtime {

// Loads `uri` in the window's view now, or marks it to load later.
void start_page_load(Window& window, const std::string& uri, bool at_once);
// Loads a page held back by start_page_load; nothing when there is none.
void load_held_page(Window& window);
// A view reached the end of a load: once the first window's page shows its
// first screen, the held pages load.
void page_load_finished(Window& window);

}  // namespace sorvel_desktop_lib::shell::runtime
