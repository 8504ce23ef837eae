/*
 * Turns the JSON object a page sends into typed values, one for each declared ArgSpec and in the
 * same order. read_args looks up each key, refuses a missing one unless optional() allows it, and
 * passes the rest to read_one, which checks the JSON type and picks the variant alternative that
 * Args::get later asks for by exact type. The first failure ends the read with an error naming the
 * key and the command. Strings and raw JSON are moved out of the caller's object, so it should not
 * be read again afterwards, even when the read failed.
 */
#include "shell/commands/args.h"

#include "shell/handle.h"
#include "shell/runtime/quoting.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace sorvel_desktop_lib::shell {
namespace {

// The replace handler puts a substitute character for invalid UTF-8, where the default one would
// throw while an error text is being built.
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

// For the number 5 where text was declared this gives: invalid type: integer `5`, expected a
// string.
std::string invalid_type(const Json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", unexpected(v), expected);
}

// A whole number in [lowest, highest]: integers of either sign, or a float with no fraction.
template <class N>
Result<N> read_whole(const Json& v, const char* name) {
  constexpr auto lowest = std::numeric_limits<N>::lowest();
  constexpr auto highest = std::numeric_limits<N>::max();
  auto out_of_range = [&](const auto& n) { return err(fmt::format("invalid value: integer `{}`, expected {}", n, name)); };
  // Must come before the signed branch: is_number_integer() is also true for unsigned values, and
  // one of 2^63 or more would turn negative when read as int64.
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(highest)) return out_of_range(n);
    return static_cast<N>(n);
  }
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    // For unsigned N the lowest value is 0, so -1 is refused by the first test. The n > 0 guard
    // matters for i64: without it -5 would be cast to 2^64 - 5 and refused as too large.
    if (n < static_cast<std::int64_t>(lowest) || (n > 0 && static_cast<std::uint64_t>(n) > static_cast<std::uint64_t>(highest)))
      return out_of_range(n);
    return static_cast<N>(n);
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    // 3.0 passes and 3.5 does not; infinities and NaN are refused here too, before any cast.
    if (!std::isfinite(d) || d != std::floor(d)) return err(invalid_type(v, name));
    // 2^bits as a double is exact; the highest value itself may not be.
    const double above = std::ldexp(1.0, std::numeric_limits<N>::digits);
    // For u32 the accepted range is 0 up to but not including 4294967296. For i64 it is -2^63 up
    // to but not including 2^63; the largest i64 rounds up to 2^63 as a double, so comparing
    // against it with > would let 2^63 through to an undefined cast.
    const double below = std::is_signed_v<N> ? -above : 0.0;
    if (d < below || d >= above)
      return err(fmt::format("invalid value: floating point `{}`, expected {}", shown(v), name));
    return static_cast<N>(d);
  }
  return err(invalid_type(v, name));
}

// `v` may be null only when may_be_absent is set; otherwise it is dereferenced unchecked, relying
// on read_args having refused the missing key. The flag also picks the stored alternative, N or
// std::optional<N>, even when a value is present.
template <class N>
Result<ArgValue> whole(const Json* v, const char* name, bool may_be_absent) {
  if (may_be_absent && (!v || v->is_null())) return ArgValue(std::optional<N>());
  auto n = read_whole<N>(*v, name);
  if (!n) return std::move(n).take_error();
  if (may_be_absent) return ArgValue(std::optional<N>(*n));
  return ArgValue(*n);
}

// `v` is null when the key was left out, which read_args lets through only for types that
// optional() lists. The required cases therefore dereference it at once, and a JSON null fails
// their type check.
Result<ArgValue> read_one(ShellHandle& app, ArgType type, Json* v, std::string_view window) {
  const bool absent = !v || v->is_null();
  switch (type) {
    case ArgType::boolean:
      if (!v->is_boolean()) return err(invalid_type(*v, "a boolean"));
      return ArgValue(v->get<bool>());
    case ArgType::optional_bool:
      if (absent) return ArgValue(std::optional<bool>());
      if (!v->is_boolean()) return err(invalid_type(*v, "a boolean"));
      return ArgValue(std::optional<bool>(v->get<bool>()));
    case ArgType::f32: {
      if (!v->is_number()) return err(invalid_type(*v, "f32"));
      double d = v->get<double>();
      // Checked as a double first, because casting a value beyond float's range is undefined: 1e39
      // is refused, while 0.1 is merely rounded.
      if (!std::isfinite(d) || std::fabs(d) > std::numeric_limits<float>::max())
        return err(fmt::format("invalid value: {}, expected f32", unexpected(*v)));
      return ArgValue(static_cast<float>(d));
    }
    case ArgType::f64:
      if (!v->is_number()) return err(invalid_type(*v, "f64"));
      return ArgValue(v->get<double>());
    case ArgType::optional_f64:
      if (absent) return ArgValue(std::optional<double>());
      if (!v->is_number()) return err(invalid_type(*v, "f64"));
      return ArgValue(std::optional<double>(v->get<double>()));
    case ArgType::u32: return whole<std::uint32_t>(v, "u32", false);
    case ArgType::optional_u32: return whole<std::uint32_t>(v, "u32", true);
    case ArgType::u64: return whole<std::uint64_t>(v, "u64", false);
    case ArgType::optional_u64: return whole<std::uint64_t>(v, "u64", true);
    case ArgType::i64: return whole<std::int64_t>(v, "i64", false);
    case ArgType::optional_i64: return whole<std::int64_t>(v, "i64", true);
    case ArgType::text:
      if (!v->is_string()) return err(invalid_type(*v, "a string"));
      return ArgValue(std::move(v->get_ref<std::string&>()));
    case ArgType::optional_text:
      if (absent) return ArgValue(std::optional<std::string>());
      if (!v->is_string()) return err(invalid_type(*v, "a string"));
      return ArgValue(std::optional<std::string>(std::move(v->get_ref<std::string&>())));
    case ArgType::text_or_absent:
      // Tests the pointer and not `absent`, so an explicit null goes on to the string check and is
      // refused.
      if (!v) return ArgValue(TextOrAbsent());
      if (!v->is_string()) return err(invalid_type(*v, "a string"));
      return ArgValue(TextOrAbsent(std::move(v->get_ref<std::string&>())));
    case ArgType::text_list: {
      // One string is a list of one.
      if (v->is_string()) return ArgValue(std::vector<std::string>{std::move(v->get_ref<std::string&>())});
      if (!v->is_array()) return err(invalid_type(*v, "a string or a sequence of strings"));
      std::vector<std::string> out;
      out.reserve(v->size());
      // One item that is not a string refuses the whole list; an empty array gives an empty list.
      for (auto& item : *v) {
        if (!item.is_string()) return err(invalid_type(item, "a string"));
        out.push_back(std::move(item.get_ref<std::string&>()));
      }
      return ArgValue(std::move(out));
    }
    case ArgType::json: return ArgValue(std::move(*v));
    case ArgType::optional_json: return ArgValue(v ? std::move(*v) : Json());
    case ArgType::channel:
    case ArgType::optional_channel: {
      if (type == ArgType::optional_channel && absent) return ArgValue(ChannelPtr());
      // Resolved against the calling window's label, and an empty result is refused as a wrong
      // type.
      auto channel = app.resolve_channel(window, *v);
      if (!channel) return err(invalid_type(*v, "a channel"));
      return ArgValue(std::move(channel));
    }
  }
  return err("unknown argument type");
}

}  // namespace

// Has to agree with read_one: a type listed here can reach it with a null pointer, so its case
// there must handle that before dereferencing.
bool optional(ArgType type) {
  switch (type) {
    case ArgType::optional_bool:
    case ArgType::optional_f64:
    case ArgType::optional_u32:
    case ArgType::optional_u64:
    case ArgType::optional_i64:
    case ArgType::optional_text:
    case ArgType::text_or_absent:
    case ArgType::optional_json:
    case ArgType::optional_channel: return true;
    default: return false;
  }
}

const char* type_name(ArgType type) {
  switch (type) {
    case ArgType::boolean: return "bool";
    case ArgType::optional_bool: return "bool-or-null";
    case ArgType::f32:
    case ArgType::f64:
    case ArgType::optional_f64:
    case ArgType::i64:
    case ArgType::optional_i64: return "number";
    case ArgType::u32:
    case ArgType::optional_u32:
    case ArgType::u64:
    case ArgType::optional_u64: return "unsigned";
    case ArgType::text: return "text";
    case ArgType::optional_text: return "text-or-null";
    case ArgType::text_or_absent: return "text-or-absent";
    case ArgType::text_list: return "text-list";
    case ArgType::json:
    case ArgType::optional_json: return "json";
    case ArgType::channel:
    case ArgType::optional_channel: return "channel";
  }
  return "unknown";
}

Result<Args> read_args(ShellHandle& app, std::string_view command, const std::vector<ArgSpec>& specs, Json& args,
                       std::string_view window) {
  // Arguments that are not an object count as an empty one, so a command with no required keys
  // still runs. The shared object stays empty: find never matches in it, so there is nothing to
  // move from.
  static Json kEmpty = Json::object();
  Json& object = args.is_object() ? args : kEmpty;
  std::vector<ArgValue> values;
  values.reserve(specs.size());
  for (const auto& spec : specs) {
    auto it = object.find(spec.key);
    Json* value = it == object.end() ? nullptr : &*it;
    if (!value && !optional(spec.type)) {
      return errf("invalid args `{}` for command `{}`: command {} missing required key {}", spec.key, command, command,
                  spec.key);
    }
    auto read = read_one(app, spec.type, value, window);
    if (!read) return errf("invalid args `{}` for command `{}`: {}", spec.key, command, read.error());
    // Pushed in spec order, with absent optionals taking a place too, because unpack fetches
    // values by index.
    values.push_back(std::move(read).value());
  }
  return Args(std::move(values));
}

}  // namespace sorvel_desktop_lib::shell
