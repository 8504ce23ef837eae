// MachineGuid from the registry, read through the 64-bit view also under
// 32-bit emulation.
#include "platform/machine_id.h"

#include <windows.h>

#include <string>

namespace sorvel_desktop_lib::platform {

namespace {

std::string utf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::string describe(LONG code) {
  wchar_t* text = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = n && text ? std::wstring(text, n) : std::wstring();
  if (text) LocalFree(text);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ')) message.pop_back();
  return fmt::format("{} (error {})", utf8(message), static_cast<long>(code));
}

}  // namespace

Result<std::string> read_machine_id() {
  HKEY key = nullptr;
  LONG rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", 0, KEY_READ | KEY_WOW64_64KEY, &key);
  if (rc != ERROR_SUCCESS) return err("open SOFTWARE\\Microsoft\\Cryptography: " + describe(rc));
  DWORD bytes = 0;
  rc = RegGetValueW(key, nullptr, L"MachineGuid", RRF_RT_REG_SZ, nullptr, nullptr, &bytes);
  std::wstring value;
  if (rc == ERROR_SUCCESS) {
    value.resize(bytes / sizeof(wchar_t) + 1);
    rc = RegGetValueW(key, nullptr, L"MachineGuid", RRF_RT_REG_SZ, nullptr, value.data(), &bytes);
  }
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return err("read MachineGuid: " + describe(rc));
  value.resize(bytes / sizeof(wchar_t));
  while (!value.empty() && value.back() == L'\0') value.pop_back();
  return utf8(value);
}

}  // namespace sorvel_desktop_lib::platform
