// How a COM failure is written in error texts. Pure, so it is tested on Linux
// although only the Windows bodies use it.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace sorvel_desktop_lib::platform {

// "0x8000FFFF": eight upper-case hexadecimal digits.
inline std::string hresult_hex(std::uint32_t code) { return fmt::format("0x{:08X}", code); }

// "HRESULT(0x80010106)", for failures before COM can describe itself.
inline std::string hresult_code_text(std::uint32_t code) { return fmt::format("HRESULT({})", hresult_hex(code)); }

// The system's message for the code (without the line break the message table
// ends it with), a blank and the code in parentheses; the code alone when the
// system has no message.
inline std::string hresult_text(std::string_view system_message, std::uint32_t code) {
  auto end = system_message.find_last_not_of(" \t\r\n");
  std::string_view message = end == std::string_view::npos ? std::string_view() : system_message.substr(0, end + 1);
  auto start = message.find_first_not_of(" \t\r\n");
  message = start == std::string_view::npos ? std::string_view() : message.substr(start);
  if (message.empty()) return hresult_hex(code);
  return fmt::format("{} ({})", message, hresult_hex(code));
}

}  // namespace sorvel_desktop_lib::platform
