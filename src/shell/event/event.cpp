#include "shell/event/event.h"

#include "core/json_size.h"
#include "shell/handle.h"
#include "shell/commands/facility.h"
#include "shell/runtime/runtime.h"

#include <optional>
#include <string>

namespace sorvel_desktop_lib::shell::event {
namespace {

bool valid_event_name(const std::string& text) {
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

struct Listen {
  std::string event;
  std::int64_t handler;  // the page's callback id
  SORVEL_ARGS(Listen, SORVEL_ARG(event), SORVEL_ARG(handler))
};
struct Unlisten {
  std::string event;
  std::uint64_t eventId;
  SORVEL_ARGS(Unlisten, SORVEL_ARG(event), SORVEL_ARG(eventId))
};
struct Emit {
  std::string event;
  OptionalJson payload;
  SORVEL_ARGS(Emit, SORVEL_ARG(event), SORVEL_ARG(payload))
};
struct EmitTo {
  std::string event;
  std::string target;
  OptionalJson payload;
  SORVEL_ARGS(EmitTo, SORVEL_ARG(event), SORVEL_ARG(target), SORVEL_ARG(payload))
};

runtime::Window* calling_window(ShellHandle& app, const Caller& call) {
  auto* rt = runtime::Runtime::from(app);
  return rt ? rt->find(call.window) : nullptr;
}

}  // namespace

void register_event_facility(FacilityRegistry& registry) {
  registry.add(command<Listen>("event|listen", [](ShellHandle& app, const Caller& call, Listen& a, ReplyPtr reply) {
    auto* window = calling_window(app, call);
    if (!window) return reply->reject("event facility unavailable");
    if (!valid_event_name(a.event)) return reply->reject("invalid event name");
    // Every listener gets its own copy of each payload, so their number is what
    // bounds the memory one emit can pin.
    if (window->listeners.size() >= kMaxListenersPerWindow)
      return reply->reject(fmt::format("too many event listeners on window \"{}\" (at most {})", window->label(),
                                       kMaxListenersPerWindow));
    auto id = runtime::Runtime::from(app)->add_listener(*window, std::move(a.event), a.handler);
    reply->resolve(id);
  }));
  registry.add(command<Unlisten>("event|unlisten", [](ShellHandle& app, const Caller& call, const Unlisten& a, ReplyPtr reply) {
    auto* window = calling_window(app, call);
    if (!window) return reply->reject("event facility unavailable");
    if (!valid_event_name(a.event)) return reply->reject("invalid event name");
    runtime::Runtime::from(app)->remove_listener(*window, a.event, a.eventId);
    reply->resolve(nullptr);
  }));
  registry.add(command<Emit>("event|emit", [](ShellHandle& app, const Caller&, const Emit& a, ReplyPtr reply) {
    if (!valid_event_name(a.event)) return reply->reject("invalid event name");
    if (auto too_big = oversized(a.payload.value)) return reply->reject(*too_big);
    app.events().emit_all(a.event, a.payload.value);
    reply->resolve(nullptr);
  }));
  registry.add(command<EmitTo>("event|emit_to", [](ShellHandle& app, const Caller&, const EmitTo& a, ReplyPtr reply) {
    if (!valid_event_name(a.event)) return reply->reject("invalid event name");
    if (auto too_big = oversized(a.payload.value)) return reply->reject(*too_big);
    app.events().emit_to(a.target, a.event, a.payload.value);
    reply->resolve(nullptr);
  }));
}

}  // namespace sorvel_desktop_lib::shell::event
