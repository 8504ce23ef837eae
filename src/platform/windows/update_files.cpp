// The download is staged in a fresh folder under the user's temporary folder
// (private to the user), named by us; installing starts it as an unattended
// installer, which replaces the program, so this process must end next.
#include "platform/update_files.h"

#include "platform/unicode.h"

#include <windows.h>

#include <string>

namespace sorvel_desktop_lib::platform {
namespace {

std::string describe(DWORD code) {
  char* text = nullptr;
  DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = n && text ? std::string(text, n) : std::string();
  if (text) LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) message.pop_back();
  return fmt::format("{} (error {})", message, static_cast<unsigned long>(code));
}

class WindowsStagedUpdate final : public StagedUpdate {
 public:
  WindowsStagedUpdate(std::filesystem::path folder, std::filesystem::path file, HANDLE handle)
      : folder_(std::move(folder)), file_(std::move(file)), handle_(handle) {}
  ~WindowsStagedUpdate() override {
    close();
    if (!started_) {
      DeleteFileW(file_.c_str());
      RemoveDirectoryW(folder_.c_str());
    }
  }

  Status append(std::string_view bytes) override {
    while (!bytes.empty()) {
      DWORD chunk = static_cast<DWORD>(bytes.size() > (1u << 30) ? (1u << 30) : bytes.size());
      DWORD written = 0;
      if (!WriteFile(handle_, bytes.data(), chunk, &written, nullptr)) return errf("write the download: {}", describe(GetLastError()));
      bytes.remove_prefix(written);
    }
    return ok_status();
  }

  Result<std::string> read_back() override {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle_, &size)) return errf("read the download: {}", describe(GetLastError()));
    std::string out(static_cast<std::size_t>(size.QuadPart), '\0');
    std::size_t at = 0;
    while (at < out.size()) {
      OVERLAPPED where{};
      where.Offset = static_cast<DWORD>(at & 0xffffffffu);
      where.OffsetHigh = static_cast<DWORD>(static_cast<unsigned long long>(at) >> 32);
      DWORD chunk = static_cast<DWORD>(out.size() - at > (1u << 30) ? (1u << 30) : out.size() - at);
      DWORD got = 0;
      if (!ReadFile(handle_, out.data() + at, chunk, &got, &where) || got == 0)
        return errf("read the download: {}", describe(GetLastError()));
      at += got;
    }
    return out;
  }

  Result<InstallOutcome> install_over(const std::filesystem::path&) override {
    close();
    std::wstring command = L"\"" + file_.wstring() + L"\" /S";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(file_.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
      return errf("install: start the installer: {}", describe(GetLastError()));
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    started_ = true;
    // The installer replaces our files; the caller ends this process through its normal exit.
    return InstallOutcome::process_exits;
  }

  const std::filesystem::path& file() const override { return file_; }
  const std::filesystem::path& folder() const override { return folder_; }

 private:
  void close() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }
  std::filesystem::path folder_;
  std::filesystem::path file_;
  HANDLE handle_;
  bool started_ = false;
};

// One argument as the program's command-line parser reads it back: quoted
// when it is empty or holds a blank or a quote, a quote escaped by a
// backslash, and the backslashes before a quote or the closing quote doubled.
std::wstring command_line_argument(std::wstring_view arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) return std::wstring(arg);
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

}  // namespace

Result<std::unique_ptr<StagedUpdate>> StagedUpdate::create_beside(const std::filesystem::path&) {
  wchar_t temp[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, temp);
  if (n == 0 || n > MAX_PATH) return errf("stage the download: {}", describe(GetLastError()));
  LARGE_INTEGER tick{};
  QueryPerformanceCounter(&tick);
  std::filesystem::path folder = std::filesystem::path(temp) /
                                 fmt::format("sorvel-update-{}-{}", GetCurrentProcessId(), static_cast<long long>(tick.QuadPart));
  if (!CreateDirectoryW(folder.c_str(), nullptr)) return errf("stage the download: {}", describe(GetLastError()));
  auto file = folder / L"sorvel-update.exe";
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    auto why = describe(GetLastError());
    RemoveDirectoryW(folder.c_str());
    return errf("stage the download: {}", why);
  }
  return std::unique_ptr<StagedUpdate>(new WindowsStagedUpdate(folder, file, handle));
}

int StagedUpdate::remove_leftovers_beside(const std::filesystem::path&) {
  wchar_t temp[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, temp);
  if (n == 0 || n > MAX_PATH) return 0;
  std::error_code ec;
  int removed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(temp), ec)) {
    if (entry.path().filename().wstring().rfind(L"sorvel-update-", 0) != 0 || !entry.is_directory(ec)) continue;
    // A running installer keeps its file open; that folder stays until the next start.
    if (std::filesystem::remove_all(entry.path(), ec) > 0 && !ec) ++removed;
  }
  return removed;
}

Result<std::filesystem::path> running_executable() {
  std::wstring buffer(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  if (n == 0 || n >= buffer.size()) return errf("find the running program: {}", describe(GetLastError()));
  buffer.resize(n);
  return std::filesystem::path(buffer);
}

Status replace_process(const std::filesystem::path& program, const std::vector<std::string>& args) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // The program's own path stands for args[0], which may be relative.
  std::wstring command = L"\"" + program.wstring() + L"\"";
  for (std::size_t i = 1; i < args.size(); ++i) {
    auto wide_arg = utf8_to_utf16(args[i]);
    command += L' ';
    command += command_line_argument(std::wstring_view(reinterpret_cast<const wchar_t*>(wide_arg.data()), wide_arg.size()));
  }
  if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return errf("start {}: {}", utf16_to_utf8(program.u16string()), describe(GetLastError()));
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  ExitProcess(0);
}

}  // namespace sorvel_desktop_lib::platform
