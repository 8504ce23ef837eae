#include "lib/fingerprint.h"

#include "platform/machine_id.h"

#include <sodium.h>

namespace sorvel_desktop_lib {

std::string fingerprint_of(std::string_view id) {
  // libsodium's SHA-256 needs no sodium_init(); libcrypto is not linked for one digest.
  unsigned char digest[crypto_hash_sha256_BYTES];
  if (crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(id.data()), id.size()) != 0) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * sizeof digest);
  for (unsigned char byte : digest) {
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0x0f]);
  }
  return out;
}

Result<std::string> machine_fingerprint(const std::function<Result<std::string>()>& read) {
  auto id = read ? read() : platform::read_machine_id();
  if (!id) return std::move(id).context("read machine id");
  auto digest = fingerprint_of(*id);
  // Empty only when libsodium, loaded on first use, is missing.
  if (digest.empty()) return err("hash the machine id: libsodium is not available");
  return digest;
}

}  // namespace sorvel_desktop_lib
