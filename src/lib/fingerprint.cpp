#include "lib/fingerprint.h"

#include "platform/machine_id.h"

#include <openssl/sha.h>

namespace sorvel_desktop_lib {

std::string fingerprint_of(std::string_view id) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(id.data()), id.size(), digest);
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
  return fingerprint_of(*id);
}

}  // namespace sorvel_desktop_lib
