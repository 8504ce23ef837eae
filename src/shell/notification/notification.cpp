/*
 * Registers the notification commands: the permission queries answer at once with fixed values,
 * while notify collects its text and passes it to the app's Notifier. That notifier is looked up
 * in the app's state registry for each notice, so a change made by use_notifier() applies from the
 * next one on.
 */
#include "shell/notification/notification.h"

#include "shell/handle.h"
#include "shell/app_context.h"
#include "shell/commands/facility.h"

namespace sorvel_desktop_lib::shell::notification {
namespace {

// Where this program's notices go.
struct NotifierSlot {
  // Not owned: a replacement must outlive the notices sent through it.
  platform::Notifier* notifier = &platform::system_notifier();
};

// {options: {title, body, icon}}, or the same three beside each other.
struct Notify {
  OptionalJson options;
  std::optional<std::string> title;
  std::optional<std::string> body;
  std::optional<std::string> icon;
  SORVEL_ARGS(Notify, SORVEL_ARG(options), SORVEL_ARG(title), SORVEL_ARG(body), SORVEL_ARG(icon))
};

// A missing key and a value of another type both count as absent, so {"title": 5} has no title.
std::optional<std::string> text_in(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

template <class F>
void add_answer(FacilityRegistry& registry, std::string key, F answer) {
  registry.add(command<NoArgs>(std::move(key), [answer](ShellHandle&, const Caller&, const NoArgs&, ReplyPtr reply) {
    reply->resolve(answer());
  }));
}

}  // namespace

void use_notifier(ShellHandle& app, platform::Notifier& notifier) {
  app.state_registry().get<NotifierSlot>().notifier = &notifier;
}

void register_notification_facility(FacilityRegistry& registry) {
  // Desktop notifications need no per-app permission on Linux.
  add_answer(registry, "notification|is_permission_granted", [] { return Json(true); });
  add_answer(registry, "notification|request_permission", [] { return Json("granted"); });
  add_answer(registry, "notification|permission_state", [] { return Json("granted"); });
  add_answer(registry, "notification|check_permissions", [] { return Json{{"display", "granted"}}; });
  registry.add(command<Notify>("notification|notify", [](ShellHandle& app, const Caller&, const Notify& a, ReplyPtr reply) {
    auto title = a.title, body = a.body, icon = a.icon;
    // An options object replaces the flat fields entirely, without merging: {title: "A", options:
    // {body: "B"}} ends up with no title and is rejected.
    if (const Json& options = a.options.value; options.is_object()) {
      title = text_in(options, "title");
      body = text_in(options, "body");
      icon = text_in(options, "icon");
    }
    // Only an absent title is refused here; an empty string goes on to the notifier.
    if (!title) return reply->reject("invalid notification title");
    auto failure = app.state_registry().get<NotifierSlot>().notifier->show({app.context().product, *title, body.value_or(""), icon.value_or("")});
    // show() reports failure as non-empty text, which becomes the rejection.
    if (!failure.empty()) return reply->reject(failure);
    reply->resolve(nullptr);
  }));
}

}  // namespace sorvel_desktop_lib::shell::notification
