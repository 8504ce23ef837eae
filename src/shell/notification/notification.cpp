#include "shell/notification/notification.h"

#include "shell/handle.h"
#include "shell/app_context.h"
#include "shell/runtime/args.h"

#include <libnotify/notify.h>

namespace sorvel_desktop_lib::shell::notification {
namespace {

bool ensure_init(const std::string& app_name) {
  if (notify_is_initted()) return true;
  return notify_init(app_name.c_str());
}

}  // namespace

void register_notification_facility(FacilityRegistry& registry) {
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
  registry.add("notification|notify", [](ShellHandle& app, const FacilityCall& call, ReplyPtr reply) {
    Json options = arg(call.args, "options");
    if (options.is_null()) options = call.args;
    auto title = string_arg(options, "title");
    if (!title) return reply->reject("invalid notification title");
    auto body = string_arg(options, "body").value_or("");
    auto icon = string_arg(options, "icon").value_or("");
    if (!ensure_init(app.context().product)) return reply->reject("notifications unavailable");
    NotifyNotification* note =
        notify_notification_new(title->c_str(), body.empty() ? nullptr : body.c_str(), icon.empty() ? nullptr : icon.c_str());
    notify_notification_set_app_name(note, app.context().product.c_str());
    notify_notification_set_hint_string(note, "desktop-entry", "sorvel");
    GError* error = nullptr;
    bool shown = notify_notification_show(note, &error);
    g_object_unref(note);
    if (!shown) {
      std::string text = error ? error->message : "unknown error";
      if (error) g_error_free(error);
      return reply->reject("notification failed: " + text);
    }
    reply->resolve(nullptr);
  });
}

}  // namespace sorvel_desktop_lib::shell::notification
