/*
 * Connects two page commands to a single updater service. The service is built by the first
 * command that needs it, from the program's context and the path of the running executable, and is
 * then shared by later calls. Each handler returns at once, and its reply is resolved or rejected
 * later from the service's callbacks. If an installer needs the process gone, quitting is handed
 * to the main thread.
 */
#include "shell/updater/updater.h"

#include "platform/update_files.h"
#include "shell/handle.h"
#include "shell/commands/facility.h"
#include "shell/runtime/runtime.h"
#include "shell/updater/service.h"

#include <memory>
#include <mutex>

namespace sorvel_desktop_lib::shell::updater {
namespace {

// One service per running program, made on first use.
struct UpdaterSlot {
  std::mutex mutex;
  std::unique_ptr<UpdaterService> service;
};

// Returns null and fills `why` on failure; otherwise `why` is left alone. The pointer is used
// after the lock is released, so the slot must keep its service once made.
UpdaterService* service_for(ShellHandle& app, std::string* why) {
  auto& slot = app.state_registry().get<UpdaterSlot>();
  std::lock_guard guard(slot.mutex);
  if (slot.service) return slot.service.get();
  const auto& ctx = app.context();
  UpdaterSettings settings;
  settings.endpoint_template = ctx.updater_endpoint_template;
  settings.current_version = ctx.version;
  settings.public_key = ctx.addresses.update_pubkey;
  // Development builds talk to the loopback stand-in over plain http.
  settings.https_only = !ctx.dev_build;
  auto installed = platform::running_executable();
  if (!installed) {
    *why = installed.error();
    // The slot stays empty, so the next command tries again.
    return nullptr;
  }
  settings.installed = *installed;
  // The service keeps this pointer for its whole life, so the handle must outlive it.
  ShellHandle* handle = &app;
  slot.service = std::make_unique<UpdaterService>(std::move(settings), [handle](platform::InstallOutcome outcome) {
    // This runs on an updater thread after the page was answered, hence the post to the main
    // thread below.
    if (outcome != platform::InstallOutcome::process_exits) return;
    // The installer replaces our files: leave through the normal exit, so the exit hook still runs.
    handle->main_thread().post([handle] {
      if (auto* rt = runtime::Runtime::from(*handle)) rt->quit(0);
    });
  });
  return slot.service.get();
}

struct Install {
  std::uint64_t rid;  // the handle a check gave
  OptionalChannel onEvent;
  SORVEL_ARGS(Install, SORVEL_ARG(rid), SORVEL_ARG(onEvent))
};

}  // namespace

void register_updater_facility(FacilityRegistry& registry) {
  registry.add(command<NoArgs>("updater|check", [](ShellHandle& app, const Caller&, const NoArgs&, ReplyPtr reply) {
    std::string why;
    auto* service = service_for(app, &why);
    if (!service) return reply->reject("check: " + why);
    // The reply is captured by value because the answer comes after this handler has returned.
    service->check([reply](Result<Json> found) {
      if (found) reply->resolve(std::move(*found));
      else reply->reject(found.error());
    });
  }));
  registry.add(command<Install>("updater|download_and_install", [](ShellHandle& app, const Caller&, const Install& a,
                                                                   ReplyPtr reply) {
    auto channel = a.onEvent.value;
    std::string why;
    auto* service = service_for(app, &why);
    if (!service) return reply->reject("update: " + why);
    service->download_and_install(
        static_cast<std::int64_t>(a.rid),
        [channel](const Json& event) {
          // A page that gave no channel or has closed it misses the events, but the install goes
          // on.
          if (channel && !channel->closed()) channel->send(event);
        },
        [reply](Result<Json> done) {
          if (done) reply->resolve(std::move(*done));
          else reply->reject(done.error());
        });
  }));
}

}  // namespace sorvel_desktop_lib::shell::updater
