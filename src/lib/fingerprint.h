// The machine fingerprint: SHA-256 of the OS machine identifier, never sent anywhere.
#pragma once

#include "core/result.h"

#include <functional>
#include <string>
#include <string_view>

namespace sorvel_desktop_lib {

// 64 lower-case hexadecimal characters of SHA-256(id bytes, as given); empty
// when the digest cannot be made (libsodium missing).
std::string fingerprint_of(std::string_view id);

// Reads the identifier with `read` (the platform reader by default).
Result<std::string> machine_fingerprint(const std::function<Result<std::string>()>& read = {});

}  // namespace sorvel_desktop_lib
