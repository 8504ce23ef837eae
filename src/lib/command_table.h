// The table behind invoke_router: each command's name, thread, declared
// arguments and body. Exposed so tests can run the dispatcher over a table
// with bodies of their own.
#pragma once

#include "core/json.h"
#include "core/result.h"
#include "lib/app.h"
#include "shell/commands/invocation.h"

#include <cstdint>
#include <functional>
#include <optional>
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

using ArgValue = std::variant<bool, float, double, std::uint32_t, std::optional<std::uint32_t>, std::string,
                              std::optional<std::string>, shell::ChannelPtr>;

// The arguments as read, in the order the command declares them.
class Args {
 public:
  explicit Args(std::vector<ArgValue> values) : values_(std::move(values)) {}
  bool boolean(std::size_t i) const { return std::get<bool>(values_.at(i)); }
  float f32(std::size_t i) const { return std::get<float>(values_.at(i)); }
  double f64(std::size_t i) const { return std::get<double>(values_.at(i)); }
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

// The program's commands.
const CommandTable& default_commands();

// Reads the declared arguments of `command` from `args`, or the invalid-args text.
Result<Args> read_args(AppHandle& app, const Command& command, const Json& args, std::string_view window);

// invoke_router over any table.
void dispatch(AppHandle& app, const CommandTable& table, shell::Invocation call);

std::string not_found_text(std::string_view name);

}  // namespace sorvel_desktop_lib::router
