/*
 * Takes one facility call through its checks to its handler. An overlong name, a refused
 * capability and an unknown key each reject the reply and stop there; a call without a reply is
 * dropped.
 */
#include "shell/commands/dispatch.h"

#include "shell/commands/facility.h"
#include "shell/handle.h"
#include "shell/permissions/permissions.h"
#include "shell/runtime/quoting.h"

#include <fmt/format.h>

#include <exception>

namespace sorvel_desktop_lib::shell {

std::string not_found_text(std::string_view name) { return fmt::format("Command {} not found", cut_text(name)); }

void dispatch_facility(ShellHandle& app, Invocation call) {
  if (!call.reply) return;
  // No facility key is this long; the capability check would echo it whole.
  if (call.name.size() > kQuotedLimit) return call.reply->reject(not_found_text(call.name));
  // Runs before the lookup, so a call that is not allowed gets this error even when no such
  // command exists.
  auto allowed = permissions::check(permissions::capability(app.context()), call.name, call.window, call.local_origin);
  if (!allowed) return call.reply->reject(allowed.error());
  const auto* handler = app.facilities().find(call.name);
  if (!handler) return call.reply->reject(not_found_text(call.name));
  // The name is copied, not moved, because the catch blocks below still print it.
  FacilityCall facility_call{call.name, std::move(call.args), std::move(call.window), std::move(allowed).value()};
  try {
    (*handler)(app, std::move(facility_call), call.reply);
  } catch (const std::exception& e) {
    call.reply->reject(fmt::format("{}: {}", call.name, e.what()));
  } catch (...) {
    call.reply->reject(fmt::format("{}: unexpected failure", call.name));
  }
}

}  // namespace sorvel_desktop_lib::shell
