// The application handle that start-up, hooks and command bodies receive.
// The shell runtime implements it; tests use a fake.
#pragma once

#include "core/json.h"
#include "core/thread_pool.h"
#include "platform/main_thread.h"
#include "shell/commands/facility.h"
#include "shell/host.h"

#include <filesystem>

namespace sorvel_desktop_lib {

struct AppContext;     // the generated configuration (lib/config.h)
struct ManagedStates;  // lib/states.h

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  virtual const AppContext& context() const = 0;
  virtual ManagedStates& states() = 0;
  virtual shell::EventSink& events() = 0;
  virtual shell::WindowControl& windows() = 0;
  virtual platform::MainThread& main_thread() = 0;
  virtual ThreadPool& pool() = 0;
  virtual shell::FacilityRegistry& facilities() = 0;
  // Turns a "__sorvel_channel__:<id>" argument of `window` into a channel; null if it is not one.
  virtual shell::ChannelPtr resolve_channel(std::string_view window, const Json& value) = 0;
  // Per-user application-data folder ($XDG_DATA_HOME/app.sorvel.desktop).
  virtual const std::filesystem::path& app_data_dir() const = 0;
};

}  // namespace sorvel_desktop_lib
