// The foreground window and the executable of its process.
#include "platform/foreground_window.h"

#include <windows.h>

#include <psapi.h>

#include <vector>

namespace sorvel_desktop_lib::platform {
namespace {

std::string utf8(const wchar_t* units, int n) {
  if (n <= 0) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, units, n, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) WideCharToMultiByte(CP_UTF8, 0, units, n, out.data(), size, nullptr, nullptr);
  return out;
}

// Long paths exceed MAX_PATH; a name cut to a short buffer would name
// another file, so the buffer holds the longest path the system allows.
constexpr DWORD kPathUnits = 32768;

std::string image_path(HANDLE process) {
  std::vector<wchar_t> buf(kPathUnits, L'\0');
  DWORD size = kPathUnits;
  if (QueryFullProcessImageNameW(process, 0, buf.data(), &size)) return utf8(buf.data(), static_cast<int>(size));
  // Needs more than limited query rights and usually fails; a cut name is no name.
  DWORD n = GetModuleFileNameExW(process, nullptr, buf.data(), kPathUnits);
  if (n == 0 || n >= kPathUnits) return {};
  return utf8(buf.data(), static_cast<int>(n));
}

}  // namespace

std::optional<ForegroundWindow> foreground_window() {
  HWND window = GetForegroundWindow();
  if (!window) return std::nullopt;
  wchar_t title[512] = {};
  int length = GetWindowTextW(window, title, 512);
  if (length < 0) length = 0;
  if (length > 512) length = 512;
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid == 0) return std::nullopt;
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return std::nullopt;
  ForegroundWindow out;
  out.title.assign(reinterpret_cast<const char16_t*>(title), static_cast<std::size_t>(length));
  out.exe_path = image_path(process);
  CloseHandle(process);
  return out;
}

}  // namespace sorvel_desktop_lib::platform
