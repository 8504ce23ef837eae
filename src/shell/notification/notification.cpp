#include "shell/notification/notification.h"

#include "shell/handle.h"
#include "shell/app_context.h"
#include "shell/runtime/args.h"

namespace sorvel_desktop_lib::shell::notification {
void register_notification_facility(FacilityRegistry& registry) {
  register_notification_facility(registry, platform::system_notifier());
}

void register_notification_facility(FacilityRegistry& registry, platform::Notifier& notifier) {
  // Desktop notifications need no per-app permission on Linux.
  registry.add("notification|is_permission_granted",
               [](ShellHandle&, const FacilityCall&, ReplyPtr reply) { reply->resolve(true); });
  registry.add("notification|request_permission",
               [](ShellHandle&, const FacilityCall&, ReplyPtr reply) { reply->resolve("granted"); });
  registry.add("notification|permission_state",
               [](ShellHandle&, const FacilityCall&, ReplyPtr reply) { reply->resolve("granted"); });
  registry.add("notification|check_permissions", [](ShellHandle&, const FacilityCall&, ReplyPtr reply) {
    reply->resolve(Json{{"display", "granted"}});
  });
  registry.add("notification|notify", [&notifier](ShellHandle& app, const FacilityCall& call, ReplyPtr reply) {
    Json options = arg(call.args, "options");
    if (options.is_null()) options = call.args;
    auto title = string_arg(options, "title");
    if (!title) return reply->reject("invalid notification title");
    auto body = string_arg(options, "body").value_or("");
    auto icon = string_arg(options, "icon").value_or("");
    auto failure = notifier.show({app.context().product, *title, body, icon});
    if (!failure.empty()) return reply->reject(failure);
    reply->resolve(nullptr);
  });
}

}  // namespace sorvel_desktop_lib::shell::notification
