// The table behind invoke_router: each command's name, thread, declared
// arguments and body. Exposed so tests can run the dispatcher over a table
// with bodies of their own.
//
// A command declares its arguments once (shell/commands/args.h):
//
//   command<LaunchSet>("launch_set", Runs::ui, [](AppHandle& app, const LaunchSet& a) { ... a.enabled ... });
#pragma once

#include "core/json.h"
#include "core/result.h"
#include "lib/app.h"
#include "shell/commands/args.h"
#include "shell/commands/invocation.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <tuple>
#include <type_traits>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace sorvel_desktop_lib::router {

enum class Runs { ui, pool };

using shell::ArgSpec;
using shell::Args;
using shell::ArgType;
using shell::NoArgs;
using shell::arg_specs;
using shell::unpack;

using Body = std::function<Result<Json>(AppHandle& app, const Args& args)>;

// For a pool command whose order matters: runs on the main thread when the
// call is dispatched and returns the body the pool then runs, so the command
// takes its place in line on arrival, not when a pool thread gets to it.
using Admit = std::function<Body(AppHandle& app)>;

struct Command {
  std::string_view name;
  Runs runs;
  std::vector<ArgSpec> args;
  Body body;
  Admit admit = nullptr;  // pool commands only; `body` serves when it is absent
};

using CommandTable = std::vector<Command>;

// A command whose body takes its argument struct.
template <class S, class F>
Command command(std::string_view name, Runs runs, F body) {
  return Command{name, runs, arg_specs<S>(),
                 [body = std::move(body)](AppHandle& app, const Args& a) -> Result<Json> { return body(app, unpack<S>(a)); }};
}

// A pool command admitted in order on arrival: `admit(app)` runs on the main
// thread and returns the body (AppHandle&, const S&) the pool runs; `body`
// serves a table copy that has no admission.
template <class S, class F, class A>
Command ordered_command(std::string_view name, F body, A admit) {
  Command c = command<S>(name, Runs::pool, std::move(body));
  c.admit = [admit = std::move(admit)](AppHandle& app) -> Body {
    return [inner = admit(app)](AppHandle& app, const Args& a) -> Result<Json> { return inner(app, unpack<S>(a)); };
  };
  return c;
}

// The program's commands.
const CommandTable& default_commands();

// Reads the declared arguments of `command` from `args`, or the invalid-args text.
Result<Args> read_args(AppHandle& app, const Command& command, Json& args, std::string_view window);

// invoke_router over any table.
void dispatch(AppHandle& app, const CommandTable& table, shell::Invocation call);

std::string not_found_text(std::string_view name);

}  // namespace sorvel_desktop_lib::router
