// The table behind invoke_router: each command's name, thread, declared
// arguments and body. Exposed so tests can run the dispatcher over a table
// with bodies of their own.
//
// A command declares its arguments once, as a struct whose members are named
// after the keys the page sends:
//
//   struct LaunchSet {
//     bool enabled;
//     SORVEL_ARGS(LaunchSet, SORVEL_ARG(enabled))
//   };
//   command<LaunchSet>("launch_set", Runs::ui, [](AppHandle& app, const LaunchSet& a) { ... a.enabled ... });
//
// The same declaration gives the reader its keys and types, the body its
// struct, and build/gen/command-table.json (hence web/shell/commands.ts) its
// entry, so a renamed key fails to build on both sides.
#pragma once

#include "core/json.h"
#include "core/result.h"
#include "lib/app.h"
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

enum class ArgType {
  boolean,        // JSON bool
  f32,            // number, read as a 32-bit float
  f64,            // number, read as a 64-bit float
  optional_f64,   // the same, or null, or left out
  u32,            // non-negative whole number below 2^32
  optional_u32,   // the same, or null, or left out
  text,           // JSON string
  optional_text,  // string, or null, or left out
  channel,        // a page channel handle
};

struct ArgSpec {
  std::string_view key;
  ArgType type;
};

using ArgValue = std::variant<bool, float, double, std::optional<double>, std::uint32_t, std::optional<std::uint32_t>,
                              std::string, std::optional<std::string>, shell::ChannelPtr>;

// The arguments as read, in the order the command declares them.
class Args {
 public:
  explicit Args(std::vector<ArgValue> values) : values_(std::move(values)) {}
  template <class T>
  const T& get(std::size_t i) const {
    return std::get<T>(values_.at(i));
  }
  bool boolean(std::size_t i) const { return std::get<bool>(values_.at(i)); }
  float f32(std::size_t i) const { return std::get<float>(values_.at(i)); }
  double f64(std::size_t i) const { return std::get<double>(values_.at(i)); }
  std::optional<double> optional_f64(std::size_t i) const { return std::get<std::optional<double>>(values_.at(i)); }
  std::uint32_t u32(std::size_t i) const { return std::get<std::uint32_t>(values_.at(i)); }
  std::optional<std::uint32_t> optional_u32(std::size_t i) const {
    return std::get<std::optional<std::uint32_t>>(values_.at(i));
  }
  const std::string& text(std::size_t i) const { return std::get<std::string>(values_.at(i)); }
  const std::optional<std::string>& optional_text(std::size_t i) const {
    return std::get<std::optional<std::string>>(values_.at(i));
  }
  shell::ChannelPtr channel(std::size_t i) const { return std::get<shell::ChannelPtr>(values_.at(i)); }

 private:
  std::vector<ArgValue> values_;
};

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

// ---- declaring a command's arguments by name

template <class T>
struct ArgTypeOf;
template <>
struct ArgTypeOf<bool> : std::integral_constant<ArgType, ArgType::boolean> {};
template <>
struct ArgTypeOf<float> : std::integral_constant<ArgType, ArgType::f32> {};
template <>
struct ArgTypeOf<double> : std::integral_constant<ArgType, ArgType::f64> {};
template <>
struct ArgTypeOf<std::optional<double>> : std::integral_constant<ArgType, ArgType::optional_f64> {};
template <>
struct ArgTypeOf<std::uint32_t> : std::integral_constant<ArgType, ArgType::u32> {};
template <>
struct ArgTypeOf<std::optional<std::uint32_t>> : std::integral_constant<ArgType, ArgType::optional_u32> {};
template <>
struct ArgTypeOf<std::string> : std::integral_constant<ArgType, ArgType::text> {};
template <>
struct ArgTypeOf<std::optional<std::string>> : std::integral_constant<ArgType, ArgType::optional_text> {};
template <>
struct ArgTypeOf<shell::ChannelPtr> : std::integral_constant<ArgType, ArgType::channel> {};

template <class S, class M>
struct Field {
  std::string_view key;
  M S::*member;
  using type = M;
};

template <class S, class M>
constexpr Field<S, M> field(std::string_view key, M S::*member) {
  return {key, member};
}

// Inside an argument struct: its keys, in the order they are read.
#define SORVEL_ARGS(Struct, ...)                \
  static constexpr auto fields() {              \
    using Self = Struct;                        \
    return std::tuple{__VA_ARGS__};             \
  }
// One member, whose name is the page's key.
#define SORVEL_ARG(member) ::sorvel_desktop_lib::router::field(#member, &Self::member)

// For commands that take nothing.
struct NoArgs {
  static constexpr auto fields() { return std::tuple<>{}; }
};

template <class S>
std::vector<ArgSpec> arg_specs() {
  std::vector<ArgSpec> out;
  std::apply([&](auto... f) { (out.push_back({f.key, ArgTypeOf<typename decltype(f)::type>::value}), ...); },
             S::fields());
  return out;
}

// The struct from arguments read by arg_specs<S>() (same order).
template <class S>
S unpack(const Args& args) {
  S out{};
  std::size_t i = 0;
  std::apply([&](auto... f) { ((out.*(f.member) = args.template get<typename decltype(f)::type>(i++)), ...); },
             S::fields());
  return out;
}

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
Result<Args> read_args(AppHandle& app, const Command& command, const Json& args, std::string_view window);

// invoke_router over any table.
void dispatch(AppHandle& app, const CommandTable& table, shell::Invocation call);

std::string not_found_text(std::string_view name);

}  // namespace sorvel_desktop_lib::router
