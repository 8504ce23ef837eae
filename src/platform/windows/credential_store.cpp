// Credential Manager body of the credential store. The layout (generic
// credential, target "<account>.<service>", user name = account, UTF-16LE
// secret without terminator) must stay fixed: earlier installations find
// their keys by it.
#ifndef UNICODE
#define UNICODE
#endif
#include "platform/secret_store.h"

#include <windows.h>
#include <wincred.h>

#include <string>
#include <vector>

namespace sorvel_desktop_lib::platform {
namespace {

constexpr const wchar_t* kComment = L"Sorvel desktop credential store, version 1";

bool to_wide(std::string_view text, std::wstring& out) {
  out.clear();
  if (text.empty()) return true;
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return false;
  out.resize(static_cast<std::size_t>(n));
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), out.data(), n) == n;
}

bool to_utf8(const wchar_t* text, std::size_t units, std::string& out) {
  out.clear();
  if (units == 0) return true;
  const int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, static_cast<int>(units), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return false;
  out.resize(static_cast<std::size_t>(n));
  return WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, static_cast<int>(units), out.data(), n, nullptr, nullptr) == n;
}

std::string os_error_text(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD len = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (len > 0 && buffer) {
    std::size_t end = len;
    while (end > 0 && (buffer[end - 1] == L'\r' || buffer[end - 1] == L'\n' || buffer[end - 1] == L' ' || buffer[end - 1] == L'.')) --end;
    if (!to_utf8(buffer, end, text)) text.clear();
  }
  if (buffer) LocalFree(buffer);
  if (text.empty()) text = "credential manager call failed";
  return text + " (os error " + std::to_string(code) + ")";
}

bool target_of(std::string_view service, std::string_view account, std::wstring& target, std::wstring& user) {
  std::string joined(account);
  joined += '.';
  joined += service;
  return to_wide(joined, target) && to_wide(account, user);
}

class CredentialManagerStore final : public SecretStore {
 public:
  SecretReply read(std::string_view service, std::string_view account) override {
    std::wstring target, user;
    if (!target_of(service, account, target, user)) return SecretReply::failed("the entry name is not valid UTF-8 text");
    PCREDENTIALW credential = nullptr;
    if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
      const DWORD code = GetLastError();
      if (code == ERROR_NOT_FOUND) return SecretReply::not_found();
      return SecretReply::failed(os_error_text(code));
    }
    SecretReply reply;
    const DWORD size = credential->CredentialBlobSize;
    if (size % 2 != 0) {
      reply = SecretReply::failed("the stored secret is not UTF-16 text");
    } else {
      std::vector<wchar_t> units(size / 2);
      if (size > 0) CopyMemory(units.data(), credential->CredentialBlob, size);
      std::string value;
      reply = to_utf8(units.data(), units.size(), value) ? SecretReply::ok(std::move(value))
                                                         : SecretReply::failed("the stored secret is not UTF-16 text");
      if (!units.empty()) SecureZeroMemory(units.data(), units.size() * sizeof(wchar_t));
    }
    CredFree(credential);
    return reply;
  }

  SecretReply write(std::string_view service, std::string_view account, std::string_view secret) override {
    std::wstring target, user, value;
    if (!target_of(service, account, target, user)) return SecretReply::failed("the entry name is not valid UTF-8 text");
    if (!to_wide(secret, value)) return SecretReply::failed("the secret is not valid UTF-8 text");
    wchar_t empty_alias[1] = {L'\0'};
    CREDENTIALW credential{};
    credential.Flags = 0;
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target.data();
    credential.Comment = const_cast<wchar_t*>(kComment);
    credential.CredentialBlobSize = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    credential.CredentialBlob = value.empty() ? nullptr : reinterpret_cast<LPBYTE>(value.data());
    credential.Persist = CRED_PERSIST_ENTERPRISE;
    credential.AttributeCount = 0;
    credential.Attributes = nullptr;
    credential.TargetAlias = empty_alias;
    credential.UserName = user.data();
    const BOOL written = CredWriteW(&credential, 0);
    const DWORD code = written ? 0 : GetLastError();
    if (!value.empty()) SecureZeroMemory(value.data(), value.size() * sizeof(wchar_t));
    if (!written) return SecretReply::failed(os_error_text(code));
    return SecretReply::ok();
  }

  SecretReply remove(std::string_view service, std::string_view account) override {
    std::wstring target, user;
    if (!target_of(service, account, target, user)) return SecretReply::failed("the entry name is not valid UTF-8 text");
    if (!CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0)) {
      const DWORD code = GetLastError();
      if (code == ERROR_NOT_FOUND) return SecretReply::not_found();
      return SecretReply::failed(os_error_text(code));
    }
    return SecretReply::ok();
  }
};

}  // namespace

SecretStore& system_secret_store() {
  static CredentialManagerStore store;
  return store;
}

}  // namespace sorvel_desktop_lib::platform
