#include "shell/runtime/args.h"

#include <fmt/format.h>

namespace sorvel_desktop_lib::shell {
namespace {

// The longest prefix of at most `limit` bytes that ends on a character boundary.
std::string_view head(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string tail_note(std::size_t size) { return fmt::format("… ({} bytes)", size); }

}  // namespace

std::string cut_text(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  return std::string(head(text, limit)) + tail_note(text.size());
}

std::string quoted(std::string_view text, std::size_t limit) {
  std::string_view part = head(text, limit);
  std::string out = Json(std::string(part)).dump(-1, ' ', false, Json::error_handler_t::replace);
  if (part.size() < text.size()) out += tail_note(text.size());
  return out;
}

}  // namespace sorvel_desktop_lib::shell
