#include "shell/runtime/call.h"

#include "shell/runtime/quoting.h"

#include <fmt/format.h>

#include <cstdint>
#include <optional>

namespace sorvel_desktop_lib::shell::runtime {
namespace {

// Runs only when the bounded parse refused a call: walks the text again to
// tell which command and which argument the fault lies in. Nesting is counted
// as in parse_json, so the walk itself stays shallow.
class FaultFinder final : public Json::json_sax_t {
 public:
  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(std::int64_t) override { return value(); }
  bool number_unsigned(std::uint64_t) override { return value(); }
  bool number_float(double, const std::string&) override { return value(); }
  bool string(std::string& text) override {
    if (depth_ == 1 && top_key_ == "cmd") cmd_ = text;
    return value();
  }
  bool binary(Json::binary_t&) override { return value(); }
  bool start_object(std::size_t) override { return open(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(std::string& key) override {
    if (depth_ == 1) top_key_ = key;
    if (depth_ == 2 && top_key_ == "args") arg_ = key;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
    std::string_view what = error.what();
    reason_ = what.find("surrogate") != std::string_view::npos ? "a string holds a lone surrogate"
                                                                : "not valid JSON";
    return false;
  }

  std::string text() const {
    if (!cmd_) return "malformed call";
    std::string cmd = cut_text(*cmd_);
    if (top_key_ != "args") return fmt::format("malformed call to `{}`: {}", cmd, reason_);
    if (depth_ >= 2 && !arg_.empty())
      return fmt::format("invalid args `{}` for command `{}`: {}", cut_text(arg_), cmd, reason_);
    return fmt::format("invalid args for command `{}`: {}", cmd, reason_);
  }

 private:
  bool value() {
    if (depth_ == 1) top_key_.clear();
    if (depth_ == 2 && top_key_ == "args") arg_.clear();
    return true;
  }
  bool open() {
    if (++depth_ > kMaxJsonDepth) {
      reason_ = fmt::format("nested deeper than {} levels", kMaxJsonDepth);
      return false;
    }
    return true;
  }
  bool close() {
    --depth_;
    return value();
  }

  int depth_ = 0;
  std::string top_key_;
  std::string arg_;
  std::optional<std::string> cmd_;
  std::string reason_ = "not valid JSON";
};

}  // namespace

Result<PageCall> parse_call(std::string_view json_text) {
  auto parsed = parse_json(json_text);
  if (!parsed) {
    FaultFinder finder;
    Json::sax_parse(json_text.begin(), json_text.end(), &finder);
    return err(finder.text());
  }
  Json& message = *parsed;
  if (!message.is_object()) return err("malformed call");
  auto id = message.find("id");
  auto cmd = message.find("cmd");
  if (id == message.end() || !id->is_number() || cmd == message.end() || !cmd->is_string())
    return err("malformed call");
  PageCall call{std::move(*id), std::move(cmd->get_ref<std::string&>()), Json::object()};
  if (auto args = message.find("args"); args != message.end() && !args->is_null()) call.args = std::move(*args);
  return call;
}

}  // namespace sorvel_desktop_lib::shell::runtime
