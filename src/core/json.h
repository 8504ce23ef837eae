#pragma once

#include <nlohmann/json.hpp>

#include "core/json_object.h"

#include <string>
#include <string_view>

#include "core/result.h"

namespace sorvel_desktop_lib {
// Objects keep their keys in insertion order, on the wire as in memory: the
// pages and the records the program writes list their fields in a set order.
// (Equality of two objects compares that order too.) Keys are found through an
// index, so building or parsing an object takes time in line with its size.
using Json = nlohmann::basic_json<IndexedObject>;

// Copies and comparisons of a Json value recurse, so a document nested a few
// thousand levels deep overflows the stack long after it was parsed. Anything
// that parses outside input refuses such nesting up front.
inline constexpr int kMaxJsonDepth = 128;

namespace detail {
// nlohmann's own tree builder, refusing any event inside more than
// `max_depth` open containers (as a parse callback that refused events
// deeper than that would, without a callback's copy of every key).
class BoundedTreeBuilder {
 public:
  BoundedTreeBuilder(Json& out, int max_depth) : tree_(out, false), max_depth_(max_depth) {}
  bool too_deep() const { return too_deep_; }

  bool null() { return fits() && tree_.null(); }
  bool boolean(bool value) { return fits() && tree_.boolean(value); }
  bool number_integer(Json::number_integer_t value) { return fits() && tree_.number_integer(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return fits() && tree_.number_unsigned(value); }
  bool number_float(Json::number_float_t value, const Json::string_t& text) {
    return fits() && tree_.number_float(value, text);
  }
  bool string(Json::string_t& value) { return fits() && tree_.string(value); }
  bool binary(Json::binary_t& value) { return fits() && tree_.binary(value); }
  bool key(Json::string_t& value) { return fits() && tree_.key(value); }
  bool start_object(std::size_t size) { return fits() && (++open_, tree_.start_object(size)); }
  bool start_array(std::size_t size) { return fits() && (++open_, tree_.start_array(size)); }
  bool end_object() { return --open_, tree_.end_object(); }
  bool end_array() { return --open_, tree_.end_array(); }
  template <class Exception>
  bool parse_error(std::size_t position, const std::string& token, const Exception& error) {
    return tree_.parse_error(position, token, error);
  }

 private:
  bool fits() {
    if (open_ > max_depth_) too_deep_ = true;
    return !too_deep_;
  }

  nlohmann::detail::json_sax_dom_parser<Json> tree_;
  int max_depth_;
  int open_ = 0;
  bool too_deep_ = false;
};
}  // namespace detail

// Parses `text`; the error names the cause ("not valid JSON" or the depth).
inline Result<Json> parse_json(std::string_view text, int max_depth = kMaxJsonDepth) {
  Json value;
  detail::BoundedTreeBuilder builder(value, max_depth);
  bool parsed = Json::sax_parse(text.begin(), text.end(), &builder);
  if (builder.too_deep()) return errf("nested deeper than {} levels", max_depth);
  if (!parsed) return err("not valid JSON");
  return value;
}
}  // namespace sorvel_desktop_lib
