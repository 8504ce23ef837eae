// One running instance per user, through GApplication's uniqueness on the
// session bus: a later launch hands its arguments and working folder to the
// running instance and ends with the exit status it answers (0), before any
// window exists.
#pragma once

#include "platform/linux/glib_owners.h"

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

namespace sorvel_desktop_lib::shell::single_instance {

struct Launch {
  bool first;  // this process's own launch (false: a later one handed over)
  std::vector<std::string> args;  // program path first
  std::string cwd;
};
using LaunchHandler = std::function<void(const Launch&)>;

// The application object for `identifier` that calls `on_launch` on the main
// thread of the running instance for every launch, its own first.
platform::ObjectOwner<GtkApplication> create_application(const std::string& identifier, LaunchHandler on_launch);

// Gives up the claim on the identifier now (before a restart starts the next process).
void release_claim(GtkApplication* application);

// Starts connecting to the session bus off the main thread; the registration
// and probe_claim() then find the connection made or being made.
void start_bus_connection();

enum class Claim { free, taken, no_bus };
// Whether a running instance holds `identifier` at this moment, asked before
// registering. Two launches at once may both see it free; registration decides.
Claim probe_claim(const std::string& identifier);

}  // namespace sorvel_desktop_lib::shell::single_instance
