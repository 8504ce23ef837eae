// Detached Ed25519 signatures in the minisign file layout: the plain "Ed"
// form signs the file itself, the prehashed "ED" form its BLAKE2b-512 digest.
// A global signature covers the signature and the trusted comment, so the
// comment can carry facts about the file that a feed cannot alter.
#pragma once

#include "core/result.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace sorvel_desktop_lib::shell::updater {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED"
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // without its "trusted comment: " label
  std::array<std::uint8_t, 64> global_signature{};
};

// The public key file's text, or the base64 of that text (the build setting's form).
Result<PublicKey> parse_public_key(std::string_view text);

// The signature file's text, or the base64 of that text (the feed's form).
Result<Signature> parse_signature(std::string_view text);

// Checks the key id, the signature over `data` and the global signature over
// the trusted comment.
Status verify(const PublicKey& key, const Signature& signature, std::string_view data);

// The trusted comment holds tab- or space-separated "name:value" fields; the
// value of `name`, or empty when it is absent.
std::string trusted_field(std::string_view comment, std::string_view name);

// Hex of a key id, most significant byte first (how the key files name it).
std::string key_id_hex(const KeyId& id);

}  // namespace sorvel_desktop_lib::shell::updater
