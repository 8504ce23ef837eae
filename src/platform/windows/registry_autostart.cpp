// Launch at login on Windows: the per-user Run value and its approval in the
// system's list of start-up applications.
#include "platform/autostart.h"

#include <fmt/format.h>

#include <windows.h>

#include <string>
#include <vector>

namespace sorvel_desktop_lib::platform {

namespace {

constexpr const wchar_t* kRunKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* kApprovedKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

std::string system_text(LONG code) {
  wchar_t* buffer = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string out;
  if (n > 0 && buffer) {
    while (n > 0 && (buffer[n - 1] == L'\r' || buffer[n - 1] == L'\n' || buffer[n - 1] == L' ')) --n;
    int size = WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    if (size > 0) {
      out.resize(static_cast<std::size_t>(size));
      WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(n), out.data(), size, nullptr, nullptr);
    }
  }
  if (buffer) LocalFree(buffer);
  return out.empty() ? fmt::format("error {}", code) : out;
}

// UTF-8 to UTF-16, refusing text that is not UTF-8 rather than pointing the
// entry at a path that does not exist.
Result<std::wstring> wide(const std::string& text) {
  if (text.empty()) return std::wstring();
  int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (size <= 0) return err("the program path is not valid text");
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

class Key {
 public:
  ~Key() {
    if (key_) RegCloseKey(key_);
  }
  LONG open(const wchar_t* path, REGSAM access) { return RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, access, &key_); }
  LONG create(const wchar_t* path) {
    return RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key_, nullptr);
  }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

class RegistryAutostart : public Autostart {
 public:
  explicit RegistryAutostart(AutostartEntry entry) : entry_(std::move(entry)) {}

  Status enable() override {
    auto name = wide(entry_.name);
    if (!name) return std::move(name).take_error();
    std::wstring path = entry_.executable.wstring();
    std::wstring data = run_value_data(path);
    Key run;
    if (LONG rc = run.create(kRunKey); rc != ERROR_SUCCESS) return err(system_text(rc));
    if (LONG rc = RegSetValueExW(run.get(), name->c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                                 static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
        rc != ERROR_SUCCESS)
      return err(system_text(rc));
    // Rewriting the approval clears a "disabled" left in the start-up list.
    Key approved;
    if (LONG rc = approved.create(kApprovedKey); rc != ERROR_SUCCESS) return err(system_text(rc));
    const BYTE approval[12] = {0x02};
    if (LONG rc = RegSetValueExW(approved.get(), name->c_str(), 0, REG_BINARY, approval, sizeof approval);
        rc != ERROR_SUCCESS)
      return err(system_text(rc));
    return ok_status();
  }

  Status disable() override {
    auto name = wide(entry_.name);
    if (!name) return std::move(name).take_error();
    Key run;
    LONG rc = run.open(kRunKey, KEY_SET_VALUE);
    if (rc == ERROR_FILE_NOT_FOUND) return ok_status();
    if (rc != ERROR_SUCCESS) return err(system_text(rc));
    rc = RegDeleteValueW(run.get(), name->c_str());
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return err(system_text(rc));
    return ok_status();
  }

  Result<bool> is_enabled() override {
    auto name = wide(entry_.name);
    if (!name) return std::move(name).take_error();
    Key run;
    if (LONG rc = run.open(kRunKey, KEY_QUERY_VALUE); rc != ERROR_SUCCESS) return err(system_text(rc));
    DWORD type = 0, size = 0;
    LONG rc = RegQueryValueExW(run.get(), name->c_str(), nullptr, &type, nullptr, &size);
    bool present = rc == ERROR_SUCCESS;
    bool is_string = present && (type == REG_SZ || type == REG_EXPAND_SZ);
    std::optional<std::vector<std::uint8_t>> approval;
    Key approved;
    if (approved.open(kApprovedKey, KEY_QUERY_VALUE) == ERROR_SUCCESS) {
      DWORD bytes = 0;
      if (RegQueryValueExW(approved.get(), name->c_str(), nullptr, nullptr, nullptr, &bytes) == ERROR_SUCCESS) {
        std::vector<std::uint8_t> data(bytes);
        if (RegQueryValueExW(approved.get(), name->c_str(), nullptr, nullptr, data.data(), &bytes) == ERROR_SUCCESS) {
          data.resize(bytes);
          approval = std::move(data);
        }
      }
    }
    return run_entry_enabled(present, is_string, approval);
  }

 private:
  AutostartEntry entry_;
};

}  // namespace

std::unique_ptr<Autostart> system_autostart(AutostartEntry entry) {
  return std::make_unique<RegistryAutostart>(std::move(entry));
}

}  // namespace sorvel_desktop_lib::platform
