// A command's arguments, declared once as a struct whose members are named
// after the keys the page sends:
//
//   struct Position {
//     double x;
//     double y;
//     SORVEL_ARGS(Position, SORVEL_ARG(x), SORVEL_ARG(y))
//   };
//
// The struct gives the reader its keys and types (a missing or mistyped key is
// refused, in one wording, before the body runs), the body its values, and the
// generated command table (hence web/shell/commands.ts) its entry. Program
// commands (src/lib/command_table.h) and facility calls (facility.h) both
// declare their arguments this way.
#pragma once

#include "core/json.h"
#include "core/result.h"
#include "shell/host.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

namespace sorvel_desktop_lib {
class ShellHandle;
}

namespace sorvel_desktop_lib::shell {

// A string, or the key left out; unlike std::optional<std::string>, null is
// refused (a window call given `label: null` must not fall back to the caller).
struct TextOrAbsent : std::optional<std::string> {
  using std::optional<std::string>::optional;
  using std::optional<std::string>::operator=;
};

enum class ArgType {
  boolean,          // JSON bool
  optional_bool,    // the same, or null, or left out
  f32,              // number, read as a 32-bit float
  f64,              // number, read as a 64-bit float
  optional_f64,     // the same, or null, or left out
  u32,              // non-negative whole number below 2^32
  optional_u32,     // the same, or null, or left out
  u64,              // non-negative whole number below 2^64 (ids)
  optional_u64,     // the same, or null, or left out
  i64,              // whole number, either sign
  optional_i64,     // the same, or null, or left out
  text,             // JSON string
  optional_text,    // string, or null, or left out
  text_or_absent,   // string, or left out
  text_list,        // array of strings, or one string
  json,             // any value, null included; the key must be there
  optional_json,    // any value; null when left out
  channel,          // a page channel handle
  optional_channel, // the same, or null, or left out
};

struct ArgSpec {
  std::string_view key;
  ArgType type;
};

using ArgValue = std::variant<bool, std::optional<bool>, float, double, std::optional<double>, std::uint32_t,
                              std::optional<std::uint32_t>, std::uint64_t, std::optional<std::uint64_t>, std::int64_t,
                              std::optional<std::int64_t>, std::string, std::optional<std::string>, TextOrAbsent,
                              std::vector<std::string>, Json, ChannelPtr>;

// The arguments as read, in the order the command declares them; a body
// sees them as its struct (unpack below).
class Args {
 public:
  explicit Args(std::vector<ArgValue> values) : values_(std::move(values)) {}
  template <class T>
  T& get(std::size_t i) {
    return std::get<T>(values_.at(i));
  }

 private:
  std::vector<ArgValue> values_;
};

// ---- declaring arguments by name

template <class T>
struct ArgTypeOf;
template <ArgType A>
struct ArgTypeIs : std::integral_constant<ArgType, A> {};
template <> struct ArgTypeOf<bool> : ArgTypeIs<ArgType::boolean> {};
template <> struct ArgTypeOf<std::optional<bool>> : ArgTypeIs<ArgType::optional_bool> {};
template <> struct ArgTypeOf<float> : ArgTypeIs<ArgType::f32> {};
template <> struct ArgTypeOf<double> : ArgTypeIs<ArgType::f64> {};
template <> struct ArgTypeOf<std::optional<double>> : ArgTypeIs<ArgType::optional_f64> {};
template <> struct ArgTypeOf<std::uint32_t> : ArgTypeIs<ArgType::u32> {};
template <> struct ArgTypeOf<std::optional<std::uint32_t>> : ArgTypeIs<ArgType::optional_u32> {};
template <> struct ArgTypeOf<std::uint64_t> : ArgTypeIs<ArgType::u64> {};
template <> struct ArgTypeOf<std::optional<std::uint64_t>> : ArgTypeIs<ArgType::optional_u64> {};
template <> struct ArgTypeOf<std::int64_t> : ArgTypeIs<ArgType::i64> {};
template <> struct ArgTypeOf<std::optional<std::int64_t>> : ArgTypeIs<ArgType::optional_i64> {};
template <> struct ArgTypeOf<std::string> : ArgTypeIs<ArgType::text> {};
template <> struct ArgTypeOf<std::optional<std::string>> : ArgTypeIs<ArgType::optional_text> {};
template <> struct ArgTypeOf<TextOrAbsent> : ArgTypeIs<ArgType::text_or_absent> {};
template <> struct ArgTypeOf<std::vector<std::string>> : ArgTypeIs<ArgType::text_list> {};
template <> struct ArgTypeOf<Json> : ArgTypeIs<ArgType::json> {};
template <> struct ArgTypeOf<ChannelPtr> : ArgTypeIs<ArgType::channel> {};

// Raw JSON that may be left out, and a channel that may be.
struct OptionalJson {
  Json value;  // null when left out
};
struct OptionalChannel {
  ChannelPtr value;  // null when left out
};
template <> struct ArgTypeOf<OptionalJson> : ArgTypeIs<ArgType::optional_json> {};
template <> struct ArgTypeOf<OptionalChannel> : ArgTypeIs<ArgType::optional_channel> {};

// The variant alternative each member type is read into.
template <class T>
struct StoredAs {
  using type = T;
};
template <> struct StoredAs<OptionalJson> { using type = Json; };
template <> struct StoredAs<OptionalChannel> { using type = ChannelPtr; };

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
#define SORVEL_ARGS(Struct, ...)   \
  static constexpr auto fields() { \
    using Self = Struct;           \
    return std::tuple{__VA_ARGS__}; \
  }
// One member, whose name is the page's key.
#define SORVEL_ARG(member) ::sorvel_desktop_lib::shell::field(#member, &Self::member)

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

template <class M>
M take_arg(Args& args, std::size_t i) {
  auto& stored = args.template get<typename StoredAs<M>::type>(i);
  if constexpr (std::is_same_v<M, typename StoredAs<M>::type>)
    return std::move(stored);
  else
    return M{std::move(stored)};
}

// The struct from arguments read by arg_specs<S>() (same order); takes the values.
template <class S>
S unpack(Args& args) {
  S out{};
  std::size_t i = 0;
  std::apply([&](auto... f) { ((out.*(f.member) = take_arg<typename decltype(f)::type>(args, i++)), ...); },
             S::fields());
  return out;
}
template <class S>
S unpack(const Args& args) {
  Args copy = args;
  return unpack<S>(copy);
}

// Reads `specs` from `args` (taking the values it reads), or the invalid-args
// text naming the key and the command.
Result<Args> read_args(ShellHandle& app, std::string_view command, const std::vector<ArgSpec>& specs, Json& args,
                       std::string_view window);

bool optional(ArgType type);
// The name the generated page types know it by.
const char* type_name(ArgType type);

}  // namespace sorvel_desktop_lib::shell
