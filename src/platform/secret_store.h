// The OS credential store, one entry per (service, account). Kept free of the
// rest of the core so the Windows body compiles on its own.
#pragma once

#include <string>
#include <string_view>

namespace sorvel_desktop_lib::platform {

struct SecretReply {
  enum Kind { kOk, kNotFound, kFailed };
  Kind kind = kOk;
  // The secret after a successful read; the client's message after a failure.
  // Callers must never log it.
  std::string text;
  // A failure because a keyring is locked; `entry_locked`: the entry itself
  // is seen there, locked (else one may be hidden in a locked keyring).
  bool locked = false;
  bool entry_locked = false;

  static SecretReply ok(std::string secret = {}) { return {kOk, std::move(secret)}; }
  static SecretReply not_found() { return {kNotFound, {}}; }
  static SecretReply failed(std::string message) { return {kFailed, std::move(message)}; }
  static SecretReply locked_out(std::string message, bool entry_locked = false) {
    return {kFailed, std::move(message), true, entry_locked};
  }
};

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The secret as stored; the caller checks that it is UTF-8 text. A missing
  // entry is kNotFound, never kFailed.
  virtual SecretReply read(std::string_view service, std::string_view account) = 0;
  // Replaces any earlier secret of the entry.
  virtual SecretReply write(std::string_view service, std::string_view account, std::string_view secret) = 0;
  // kNotFound when there was nothing to delete.
  virtual SecretReply remove(std::string_view service, std::string_view account) = 0;

  // An entry an earlier version kept outside (service, account), found by the
  // name it was filed under and one attribute; read so it can be moved, then
  // removed. Platforms that never had such entries find none.
  struct LegacyEntry {
    std::string_view filed_as;
    std::string_view attribute;
    std::string_view value;
  };
  virtual SecretReply read_legacy(const LegacyEntry&) { return SecretReply::not_found(); }
  virtual SecretReply remove_legacy(const LegacyEntry&) { return SecretReply::not_found(); }
};

// The platform's store (Secret Service on Linux, Credential Manager on Windows).
SecretStore& system_secret_store();

}  // namespace sorvel_desktop_lib::platform
