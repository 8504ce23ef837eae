#include "shell/app/app.h"

#include "shell/handle.h"

namespace sorvel_desktop_lib::shell::app {

void register_app_facility(FacilityRegistry& registry) {
  registry.add("app|version", [](ShellHandle& app, const FacilityCall&, ReplyPtr reply) { reply->resolve(app.context().version); });
  registry.add("app|name", [](ShellHandle& app, const FacilityCall&, ReplyPtr reply) { reply->resolve(app.context().product); });
  registry.add("app|identifier",
               [](ShellHandle& app, const FacilityCall&, ReplyPtr reply) { reply->resolve(app.context().identifier); });
}

}  // namespace sorvel_desktop_lib::shell::app
