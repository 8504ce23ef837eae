// What the shell offers the code it runs: facility handlers and the modules
// receive it, and the program's handle (lib/app.h) extends it with the
// modules' state.
// The shell runtime implements it; tests use a fake.
#pragma once

#include "core/json.h"
#include "core/thread_pool.h"
#include "platform/main_thread.h"
#include "shell/app_context.h"
#include "shell/host.h"
#include "shell/state_registry.h"

#include <filesystem>
#include <string_view>

namespace sorvel_desktop_lib {

namespace shell {
class FacilityRegistry;
}

class ShellHandle {
 public:
  virtual ~ShellHandle() = default;
  virtual const AppContext& context() const = 0;
  virtual shell::EventSink& events() = 0;
  virtual shell::WindowControl& windows() = 0;
  virtual platform::MainThread& main_thread() = 0;
  virtual ThreadPool& pool() = 0;
  virtual shell::FacilityRegistry& facilities() = 0;
  // Turns a "__sorvel_channel__:<id>" argument of `window` into a channel; null if it is not one.
  virtual shell::ChannelPtr resolve_channel(std::string_view window, const Json& value) = 0;
  // Per-user application-data folder ($XDG_DATA_HOME/app.sorvel.desktop).
  virtual const std::filesystem::path& app_data_dir() const = 0;
  // Facility state; ends with the runtime.
  virtual shell::StateRegistry& state_registry() = 0;
  // The object that runs the shell; a handle that wraps one forwards to it.
  virtual ShellHandle& host() { return *this; }
};

}  // namespace sorvel_desktop_lib
