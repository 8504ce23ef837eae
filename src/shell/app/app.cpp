#include "shell/app/app.h"

#include "shell/handle.h"

namespace sorvel_desktop_lib::shell::app {

void register_app_facility(FacilityRegistry& registry) {
  registry.add(command<NoArgs>("app|version", [](ShellHandle& app, const Caller&, const NoArgs&, ReplyPtr reply) {
    reply->resolve(app.context().version);
  }));
  registry.add(command<NoArgs>("app|name", [](ShellHandle& app, const Caller&, const NoArgs&, ReplyPtr reply) {
    reply->resolve(app.context().product);
  }));
  registry.add(command<NoArgs>("app|identifier", [](ShellHandle& app, const Caller&, const NoArgs&, ReplyPtr reply) {
    reply->resolve(app.context().identifier);
  }));
}

}  // namespace sorvel_desktop_lib::shell::app
