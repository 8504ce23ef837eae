#include "shell/event/event.h"

#include "core/json_size.h"
#include "shell/handle.h"
#include "shell/runtime/args.h"
#include "shell/runtime/runtime.h"

#include <optional>
#include <string>

namespace sorvel_desktop_lib::shell::event {
namespace {

bool valid_event_name(const Json& name) {
  if (!name.is_string()) return false;
  const auto& text = name.get_ref<const std::string&>();
  if (text.empty() || text.size() > 256) return false;
  for (unsigned char c : text)
    if (c < 0x20) return false;
  return true;
}

std::optional<std::string> oversized(const Json& payload) {
  if (json_size(payload, kMaxPayloadBytes) <= kMaxPayloadBytes) return std::nullopt;
  return fmt::format("event payload is more than {} bytes; at most {} bytes are allowed", kMaxPayloadBytes,
                     kMaxPayloadBytes);
}

runtime::Window* calling_window(ShellHandle& app, const FacilityCall& call) {
  auto* rt = runtime::Runtime::from(app);
  return rt ? rt->find(call.window) : nullptr;
}

}  // namespace

void register_event_facility(FacilityRegistry& registry) {
  registry.add("event|listen", [](ShellHandle& app, const FacilityCall& call, ReplyPtr reply) {
    auto* window = calling_window(app, call);
    if (!window) return reply->reject("event facility unavailable");
    Json name = arg(call.args, "event");
    Json handler = arg(call.args, "handler");
    if (!valid_event_name(name)) return reply->reject("invalid event name");
    if (!handler.is_number_integer()) return reply->reject("invalid event handler");
    // Every listener gets its own copy of each payload, so their number is what
    // bounds the memory one emit can pin.
    if (window->listeners.size() >= kMaxListenersPerWindow)
      return reply->reject(fmt::format("too many event listeners on window \"{}\" (at most {})", window->label(),
                                       kMaxListenersPerWindow));
    auto id = runtime::Runtime::from(app)->add_listener(*window, name.get<std::string>(), handler.get<std::int64_t>());
    reply->resolve(id);
  });
  registry.add("event|unlisten", [](ShellHandle& app, const FacilityCall& call, ReplyPtr reply) {
    auto* window = calling_window(app, call);
    if (!window) return reply->reject("event facility unavailable");
    Json name = arg(call.args, "event");
    Json id = arg(call.args, "eventId");
    if (!valid_event_name(name)) return reply->reject("invalid event name");
    if (!id.is_number_unsigned()) return reply->reject("invalid event id");
    runtime::Runtime::from(app)->remove_listener(*window, name.get<std::string>(), id.get<std::uint64_t>());
    reply->resolve(nullptr);
  });
  registry.add("event|emit", [](ShellHandle& app, const FacilityCall& call, ReplyPtr reply) {
    Json name = arg(call.args, "event");
    if (!valid_event_name(name)) return reply->reject("invalid event name");
    Json payload = arg(call.args, "payload");
    if (auto too_big = oversized(payload)) return reply->reject(*too_big);
    app.events().emit_all(name.get<std::string>(), payload);
    reply->resolve(nullptr);
  });
  registry.add("event|emit_to", [](ShellHandle& app, const FacilityCall& call, ReplyPtr reply) {
    Json name = arg(call.args, "event");
    Json target = arg(call.args, "target");
    if (!valid_event_name(name)) return reply->reject("invalid event name");
    if (!target.is_string()) return reply->reject("invalid event target");
    Json payload = arg(call.args, "payload");
    if (auto too_big = oversized(payload)) return reply->reject(*too_big);
    app.events().emit_to(target.get<std::string>(), name.get<std::string>(), payload);
    reply->resolve(nullptr);
  });
}

}  // namespace sorvel_desktop_lib::shell::event
