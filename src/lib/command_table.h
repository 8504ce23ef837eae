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
#include "core/turnstile.h"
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

// The line an ordered command's calls wait in: the one of the state they change.
using LineOf = std::function<Turnstile&(AppHandle& app)>;
// What a call does, before it waits its turn, to the calls ahead of it; `place` is its place's number.
using Ahead = std::function<void(AppHandle& app, const Args& args, std::uint64_t place)>;

struct Command {
  std::string_view name;
  Runs runs;
  std::vector<ArgSpec> args;
  Body body;
  // Pool commands only: an ordered command's line, and what it does ahead of its turn.
  LineOf line = nullptr;
  Ahead ahead = nullptr;
};

using CommandTable = std::vector<Command>;

// A command whose body takes its argument struct.
template <class S, class F>
Command command(std::string_view name, Runs runs, F body) {
  return Command{name, runs, arg_specs<S>(),
                 [body = std::move(body)](AppHandle& app, const Args& a) -> Result<Json> { return body(app, unpack<S>(a)); }};
}

// A pool command whose calls run one at a time in the order they arrived. The
// router takes a call's place in `line(app)` as it arrives (main thread) and
// holds it from before the body runs on the pool until the body returns,
// whichever way it returns; a call dropped unrun gives its place up.
template <class S, class F>
Command ordered_command(std::string_view name, LineOf line, F body) {
  Command c = command<S>(name, Runs::pool, std::move(body));
  c.line = std::move(line);
  return c;
}

// As above; `ahead(app, const S&, place)` runs on the pool thread before the
// call waits for its turn.
template <class S, class F, class A>
Command ordered_command(std::string_view name, LineOf line, F body, A ahead) {
  Command c = ordered_command<S>(name, std::move(line), std::move(body));
  c.ahead = [ahead = std::move(ahead)](AppHandle& app, const Args& a, std::uint64_t place) { ahead(app, unpack<S>(a), place); };
  return c;
}

// The program's commands.
const CommandTable& default_commands();

// invoke_router over any table.
void dispatch(AppHandle& app, const CommandTable& table, shell::Invocation call);

}  // namespace sorvel_desktop_lib::router
