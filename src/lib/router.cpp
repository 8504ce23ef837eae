#include "lib/router.h"

#include "lib/command_table.h"
#include "lib/config.h"
#include "shell/commands/dispatch.h"
#include "shell/facilities.h"
#include "shell/permissions/command_grants.h"
#include "shell/runtime/quoting.h"

#include <exception>

namespace sorvel_desktop_lib {

namespace router {

namespace {

void settle(const shell::ReplyPtr& reply, Result<Json> result) {
  if (result)
    reply->resolve(std::move(result).value());
  else
    reply->reject(std::move(result).take_error());
}

// No exception leaves a command's code: it becomes the command's error text.
template <class F>
auto guarded(std::string_view name, F&& run) -> decltype(run()) {
  try {
    return run();
  } catch (const std::exception& e) {
    return errf("{}: {}", name, e.what());
  } catch (...) {
    return errf("{}: unexpected failure", name);
  }
}

Result<Json> run_body(AppHandle& app, std::string_view name, const Body& body, const Args& args) {
  return guarded(name, [&] { return body(app, args); });
}

// An ordered call runs its body in its turn. The place is given up as soon
// as the call ends, however it ends, before the answer goes out; a task
// dropped unrun gives it up as it goes.
Result<Json> run_in_turn(AppHandle& app, std::string_view name, const Ahead& ahead, const Body& body, const Args& args,
                         Turnstile::Place& place) {
  struct GiveUp {
    Turnstile::Place& place;
    ~GiveUp() { place.release(); }
  } give_up{place};
  if (ahead) {
    auto done = guarded(name, [&]() -> Status {
      ahead(app, args, place.number());
      return ok_status();
    });
    if (!done) return std::move(done).take_error();
  }
  place.wait();
  return run_body(app, name, body, args);
}

}  // namespace

void dispatch(AppHandle& app, const CommandTable& table, shell::Invocation call) {
  if (!call.reply) return;
  // No command is this long; the capability check would echo it whole.
  if (call.name.size() > shell::kQuotedLimit) return call.reply->reject(shell::not_found_text(call.name));
  const Command* command = nullptr;
  for (const auto& c : table)
    if (c.name == call.name) {
      command = &c;
      break;
    }
  if (!command) return call.reply->reject(shell::not_found_text(call.name));
  if (!call.local_origin) return call.reply->reject(fmt::format("{} not allowed outside the application's pages", call.name));
  if (auto allowed = permissions::check_command(command->name, call.window); !allowed)
    return call.reply->reject(allowed.error());
  auto args = shell::read_args(app, command->name, command->args, call.args, call.window);
  if (!args) return call.reply->reject(args.error());
  if (command->runs == Runs::ui) return settle(call.reply, run_body(app, command->name, command->body, *args));
  if (!command->line)
    return app.pool().submit([&app, name = command->name, body = command->body, args = std::move(args).value(),
                              reply = call.reply] { settle(reply, run_body(app, name, body, args)); });
  // The place is taken here, as the call arrives, so pool threads cannot swap two calls.
  auto place = guarded(command->name, [&]() -> Result<std::shared_ptr<Turnstile::Place>> { return command->line(app).take(); });
  if (!place) return call.reply->reject(place.error());
  app.pool().submit([&app, name = command->name, ahead = command->ahead, body = command->body,
                     args = std::move(args).value(), reply = call.reply, place = std::move(place).value()] {
    settle(reply, run_in_turn(app, name, ahead, body, args, *place));
  });
}

}  // namespace router

void invoke_router(AppHandle& app, shell::Invocation call) { router::dispatch(app, router::default_commands(), std::move(call)); }

namespace {
Json args_json(const std::vector<shell::ArgSpec>& specs) {
  Json args = Json::array();
  for (const auto& a : specs)
    args.push_back({{"key", a.key}, {"type", shell::type_name(a.type)}, {"optional", shell::optional(a.type)}});
  return args;
}
}  // namespace

Json command_table_json() {
  Json out = Json::array();
  for (const auto& c : router::default_commands())
    out.push_back({{"name", c.name}, {"runs", c.runs == router::Runs::ui ? "ui" : "pool"}, {"args", args_json(c.args)}});
  // Every facility call as its registrar declares it; nothing runs here.
  shell::FacilityRegistry facilities;
  shell::register_all_facilities(facilities);
  for (const auto& [key, c] : facilities.commands())
    out.push_back({{"name", key}, {"runs", "facility"}, {"args", args_json(c.args)}});
  return out;
}

}  // namespace sorvel_desktop_lib
