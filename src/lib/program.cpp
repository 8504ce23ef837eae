#include "lib/program.h"

#include "lib/router.h"
#include "lib/setup.h"
#include "lib/states.h"
#include "shell/runtime/runtime.h"
#include "tray/tray.h"

namespace sorvel_desktop_lib {
namespace {

class ProgramHandle final : public AppHandle {
 public:
  explicit ProgramHandle(shell::runtime::Runtime& runtime) : runtime_(runtime) {}

  const AppContext& context() const override { return runtime_.context(); }
  ManagedStates& states() override { return states_; }
  shell::EventSink& events() override { return runtime_.events(); }
  shell::WindowControl& windows() override { return runtime_.windows(); }
  platform::MainThread& main_thread() override { return runtime_.main_thread(); }
  ThreadPool& pool() override { return runtime_.pool(); }
  shell::FacilityRegistry& facilities() override { return runtime_.facilities(); }
  shell::ChannelPtr resolve_channel(std::string_view window, const Json& value) override {
    return runtime_.resolve_channel(window, value);
  }
  const std::filesystem::path& app_data_dir() const override { return runtime_.app_data_dir(); }
  shell::StateRegistry& state_registry() override { return runtime_.state_registry(); }
  ShellHandle& host() override { return runtime_; }

 private:
  shell::runtime::Runtime& runtime_;
  ManagedStates states_;
};

}  // namespace

AppHandle& attach_program(shell::runtime::Runtime& runtime) {
  AppHandle& app = runtime.state_registry().emplace<ProgramHandle>(runtime);
  runtime.on_call([&app](shell::Invocation call) { invoke_router(app, std::move(call)); });
  runtime.on_close_request([&app](std::string_view label) { close_window(app, label); });
  runtime.on_window_remade([&app](std::string_view label) { window_remade(app, label); });
  // Asked from the tray or the menu before the page's boots listen: kept, not lost.
  for (const char* event : tray::kMenuEvents) runtime.keep_until_heard(event);
  return app;
}

}  // namespace sorvel_desktop_lib
