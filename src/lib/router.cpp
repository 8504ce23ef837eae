#include "lib/router.h"

#include "lib/command_table.h"
#include "lib/config.h"
#include "shell/permissions/command_grants.h"
#include "shell/permissions/permissions.h"
#include "shell/runtime/args.h"

#include <cmath>
#include <exception>
#include <limits>
#include <unordered_map>

namespace sorvel_desktop_lib {

namespace router {

namespace {

std::string shown(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

// How the reader names what it found.
std::string unexpected(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", shown(v));
    case Json::value_t::number_float: return fmt::format("floating point `{}`", shown(v));
    case Json::value_t::string: return fmt::format("string {}", shell::quoted(v.get_ref<const std::string&>()));
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

std::string invalid_type(const Json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", unexpected(v), expected);
}

// A whole number in [0, 2^32): integers of either sign, or a float with no fraction.
Result<std::uint32_t> read_u32(const Json& v) {
  constexpr double kLimit = 4294967296.0;
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > std::numeric_limits<std::uint32_t>::max()) return err(fmt::format("invalid value: integer `{}`, expected u32", n));
    return static_cast<std::uint32_t>(n);
  }
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    if (n < 0 || n > std::numeric_limits<std::uint32_t>::max())
      return err(fmt::format("invalid value: integer `{}`, expected u32", n));
    return static_cast<std::uint32_t>(n);
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (!std::isfinite(d) || d != std::floor(d)) return err(invalid_type(v, "u32"));
    if (d < 0 || d >= kLimit) return err(fmt::format("invalid value: floating point `{}`, expected u32", shown(v)));
    return static_cast<std::uint32_t>(d);
  }
  return err(invalid_type(v, "u32"));
}

Result<ArgValue> read_one(AppHandle& app, ArgType type, const Json* v, std::string_view window) {
  switch (type) {
    case ArgType::boolean:
      if (!v->is_boolean()) return err(invalid_type(*v, "a boolean"));
      return ArgValue(v->get<bool>());
    case ArgType::f32: {
      if (!v->is_number()) return err(invalid_type(*v, "f32"));
      double d = v->get<double>();
      if (!std::isfinite(d) || std::fabs(d) > std::numeric_limits<float>::max())
        return err(fmt::format("invalid value: {}, expected f32", unexpected(*v)));
      return ArgValue(static_cast<float>(d));
    }
    case ArgType::f64:
      if (!v->is_number()) return err(invalid_type(*v, "f64"));
      return ArgValue(v->get<double>());
    case ArgType::optional_f64:
      if (!v || v->is_null()) return ArgValue(std::optional<double>());
      if (!v->is_number()) return err(invalid_type(*v, "f64"));
      return ArgValue(std::optional<double>(v->get<double>()));
    case ArgType::u32: {
      auto n = read_u32(*v);
      if (!n) return std::move(n).take_error();
      return ArgValue(*n);
    }
    case ArgType::optional_u32: {
      if (!v || v->is_null()) return ArgValue(std::optional<std::uint32_t>());
      auto n = read_u32(*v);
      if (!n) return std::move(n).take_error();
      return ArgValue(std::optional<std::uint32_t>(*n));
    }
    case ArgType::text:
      if (!v->is_string()) return err(invalid_type(*v, "a string"));
      return ArgValue(v->get<std::string>());
    case ArgType::optional_text:
      if (!v || v->is_null()) return ArgValue(std::optional<std::string>());
      if (!v->is_string()) return err(invalid_type(*v, "a string"));
      return ArgValue(std::optional<std::string>(v->get<std::string>()));
    case ArgType::channel: {
      auto channel = app.resolve_channel(window, *v);
      if (!channel) return err(invalid_type(*v, "a channel"));
      return ArgValue(std::move(channel));
    }
  }
  return err("unknown argument type");
}

bool optional(ArgType type) {
  return type == ArgType::optional_f64 || type == ArgType::optional_u32 || type == ArgType::optional_text;
}

const char* type_name(ArgType type) {
  switch (type) {
    case ArgType::boolean: return "bool";
    case ArgType::f32:
    case ArgType::f64:
    case ArgType::optional_f64: return "number";
    case ArgType::u32:
    case ArgType::optional_u32: return "unsigned";
    case ArgType::text: return "text";
    case ArgType::optional_text: return "text-or-null";
    case ArgType::channel: return "channel";
  }
  return "unknown";
}

void settle(const shell::ReplyPtr& reply, Result<Json> result) {
  if (result)
    reply->resolve(std::move(result).value());
  else
    reply->reject(result.error());
}

// No exception leaves a body: it becomes the command's error text.
Result<Json> run_body(AppHandle& app, std::string_view name, const Body& body, const Args& args) {
  try {
    return body(app, args);
  } catch (const std::exception& e) {
    return errf("{}: {}", name, e.what());
  } catch (...) {
    return errf("{}: unexpected failure", name);
  }
}

Result<Body> admitted_body(AppHandle& app, const Command& command) {
  if (!command.admit) return command.body;
  try {
    return command.admit(app);
  } catch (const std::exception& e) {
    return errf("{}: {}", command.name, e.what());
  } catch (...) {
    return errf("{}: unexpected failure", command.name);
  }
}

void dispatch_facility(AppHandle& app, shell::Invocation call) {
  auto allowed = permissions::check(permissions::capability(app.context()), call.name, call.window, call.local_origin);
  if (!allowed) return call.reply->reject(allowed.error());
  const auto* handler = app.facilities().find(call.name);
  if (!handler) return call.reply->reject(not_found_text(call.name));
  shell::FacilityCall facility_call{call.name, std::move(call.args), call.window, std::move(allowed).value()};
  try {
    (*handler)(app, facility_call, call.reply);
  } catch (const std::exception& e) {
    call.reply->reject(fmt::format("{}: {}", call.name, e.what()));
  } catch (...) {
    call.reply->reject(fmt::format("{}: unexpected failure", call.name));
  }
}

}  // namespace

std::string not_found_text(std::string_view name) { return fmt::format("Command {} not found", shell::cut_text(name)); }

Result<Args> read_args(AppHandle& app, const Command& command, const Json& args, std::string_view window) {
  static const Json kEmpty = Json::object();
  const Json& object = args.is_object() ? args : kEmpty;
  std::vector<ArgValue> values;
  values.reserve(command.args.size());
  for (const auto& spec : command.args) {
    auto it = object.find(spec.key);
    const Json* value = it == object.end() ? nullptr : &*it;
    if (!value && !optional(spec.type)) {
      return errf("invalid args `{}` for command `{}`: command {} missing required key {}", spec.key, command.name,
                  command.name, spec.key);
    }
    auto read = read_one(app, spec.type, value, window);
    if (!read) return errf("invalid args `{}` for command `{}`: {}", spec.key, command.name, read.error());
    values.push_back(std::move(read).value());
  }
  return Args(std::move(values));
}

void dispatch(AppHandle& app, const CommandTable& table, shell::Invocation call) {
  if (!call.reply) return;
  // No command or facility key is this long; the capability check would echo it whole.
  if (call.name.size() > shell::kQuotedLimit) return call.reply->reject(not_found_text(call.name));
  if (call.name.find('|') != std::string::npos) return dispatch_facility(app, std::move(call));
  const Command* command = nullptr;
  for (const auto& c : table)
    if (c.name == call.name) {
      command = &c;
      break;
    }
  if (!command) return call.reply->reject(not_found_text(call.name));
  if (!call.local_origin) return call.reply->reject(fmt::format("{} not allowed outside the application's pages", call.name));
  if (auto allowed = permissions::check_command(command->name, call.window); !allowed)
    return call.reply->reject(allowed.error());
  auto args = read_args(app, *command, call.args, call.window);
  if (!args) return call.reply->reject(args.error());
  if (command->runs == Runs::ui) return settle(call.reply, run_body(app, command->name, command->body, *args));
  auto body = admitted_body(app, *command);
  if (!body) return call.reply->reject(body.error());
  app.pool().submit([&app, name = command->name, body = std::move(body).value(), args = std::move(args).value(),
                     reply = call.reply] { settle(reply, run_body(app, name, body, args)); });
}

}  // namespace router

void invoke_router(AppHandle& app, shell::Invocation call) { router::dispatch(app, router::default_commands(), std::move(call)); }

Json command_table_json() {
  Json out = Json::array();
  for (const auto& c : router::default_commands()) {
    Json args = Json::array();
    for (const auto& a : c.args)
      args.push_back({{"key", a.key}, {"type", router::type_name(a.type)}, {"optional", router::optional(a.type)}});
    out.push_back({{"name", c.name}, {"runs", c.runs == router::Runs::ui ? "ui" : "pool"}, {"args", std::move(args)}});
  }
  return out;
}

}  // namespace sorvel_desktop_lib
