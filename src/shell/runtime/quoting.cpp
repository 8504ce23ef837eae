#include "shell/runtime/quoting.h"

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

std::string bounded_error(std::string_view text) {
  if (text.size() <= kQuotedLimit) return std::string(text);
  std::string out;
  out.reserve(std::min(text.size(), kErrorLimit + 64));
  std::size_t i = 0;
  while (i < text.size()) {
    char quote = text[i];
    out += quote;
    ++i;
    if (quote != '"' && quote != '`') continue;
    // The run up to the closing quote (a backslash escapes in JSON literals),
    // or to the end when it never closes.
    std::size_t end = i;
    while (end < text.size() && text[end] != quote) end += (quote == '"' && text[end] == '\\') ? 2 : 1;
    end = std::min(end, text.size());
    std::string_view inner = text.substr(i, end - i);
    if (inner.size() > kQuotedLimit) {
      std::string_view part = head(inner, kQuotedLimit);
      // Never end on half an escape.
      std::size_t slashes = 0;
      while (slashes < part.size() && part[part.size() - 1 - slashes] == '\\') ++slashes;
      if (slashes % 2) part.remove_suffix(1);
      out += part;
      if (end < text.size()) out += quote;
      out += tail_note(inner.size());
      i = end + 1;
      continue;
    }
    out += inner;
    if (end < text.size()) out += quote;
    i = end + 1;
  }
  if (out.size() > kErrorLimit) return cut_text(out, kErrorLimit);
  return out;
}

}  // namespace sorvel_desktop_lib::shell
