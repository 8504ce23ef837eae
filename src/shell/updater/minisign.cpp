/*
 * Reads minisign key and signature files and checks a file's bytes against them with libsodium.
 * Both parsers accept plain text or its base64, split it into lines and copy fixed byte ranges out
 * of the decoded ones. verify then needs the matching key id, a good signature over the data and a
 * good global signature over the trusted comment. Until it has succeeded, fields that
 * trusted_field reads from that comment are only claims.
 */
#include "shell/updater/minisign.h"

#include <sodium.h>

#include <cstring>
#include <optional>
#include <vector>

namespace sorvel_desktop_lib::shell::updater {
namespace {

std::optional<std::string> from_base64(std::string_view text) {
  // Every 4 characters give 3 bytes, and the extra 3 cover the rounding down: 56 characters
  // reserve 45 bytes, and the result is cut to the 42 decoded.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  // Line breaks, spaces and tabs are skipped. With no end pointer passed, libsodium fails on
  // trailing characters it cannot decode instead of stopping before them.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), " \r\n\t",
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(len);
  return out;
}

// The views point into `text`, which must outlive them. Empty lines at the end are dropped, those
// in between still count: "a\r\n\nb\n\n" gives "a", "" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// A file's text as given, or decoded once when it was handed over in base64.
std::string file_text(std::string_view text) {
  if (text.rfind("untrusted comment:", 0) == 0) return std::string(text);
  if (auto decoded = from_base64(text)) return *decoded;
  // Text that is neither form is passed on unchanged, so the caller's line check reports it.
  return std::string(text);
}

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view text) {
  // Verifying refuses then anyway; saying so here keeps a missing library
  // from reading as a malformed key.
  if (!sodium_ready()) return err("public key: libsodium did not start");
  auto whole = file_text(text);
  auto lines = lines_of(whole);
  if (lines.size() != 2 || lines[0].rfind("untrusted comment:", 0) != 0)
    return err("public key: not a two-line key file");
  auto raw = from_base64(lines[1]);
  // The 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key, hence the offsets 2
  // and 10 below.
  if (!raw || raw->size() != 42) return err("public key: the key line is not 42 bytes of base64");
  if (raw->compare(0, 2, "Ed") != 0) return err("public key: not an Ed25519 key");
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

Result<Signature> parse_signature(std::string_view text) {
  auto whole = file_text(text);
  auto lines = lines_of(whole);
  if (lines.size() != 4 || lines[0].rfind("untrusted comment:", 0) != 0)
    return err("signature: not a four-line signature file");
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (lines[2].rfind(kTrusted, 0) != 0) return err("signature: the trusted comment is missing");
  auto sig = from_base64(lines[1]);
  // Laid out like the key line, with 64 signature bytes after the algorithm and key id: 2 + 8 + 64
  // = 74.
  if (!sig || sig->size() != 74) return err("signature: the signature line is not 74 bytes of base64");
  Signature out;
  if (sig->compare(0, 2, "ED") == 0)
    out.prehashed = true;
  else if (sig->compare(0, 2, "Ed") != 0)
    return err("signature: unknown signature algorithm");
  std::memcpy(out.key_id.data(), sig->data() + 2, 8);
  std::memcpy(out.signature.data(), sig->data() + 10, 64);
  // Kept exactly as it stands after the label, because verify rebuilds the signed bytes from it;
  // trimming spaces here would break the global signature.
  out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = from_base64(lines[3]);
  if (!global || global->size() != 64) return err("signature: the global signature is not 64 bytes of base64");
  std::memcpy(out.global_signature.data(), global->data(), 64);
  return out;
}

Status verify(const PublicKey& key, const Signature& signature, std::string_view data) {
  if (!sodium_ready()) return err("verify: libsodium did not start");
  // The id only picks out a wrong key early, with a clearer message; it proves nothing about the
  // data.
  if (signature.key_id != key.key_id)
    return errf("verify: signed with key {}, expected {}", key_id_hex(signature.key_id), key_id_hex(key.key_id));
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  int bad;
  if (signature.prehashed) {
    // The digest length is part of what was signed: the maximum is 64 bytes, which is BLAKE2b-512.
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, bytes, data.size(), nullptr, 0);
    bad = crypto_sign_verify_detached(signature.signature.data(), digest, sizeof digest, key.key.data());
  } else {
    bad = crypto_sign_verify_detached(signature.signature.data(), bytes, data.size(), key.key.data());
  }
  if (bad != 0) return err("verify: the signature does not match the file");
  // The global signature covers the 64 raw signature bytes followed directly by the comment
  // without its label, so neither can be exchanged for one from another file.
  std::string covered(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
  covered += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(), reinterpret_cast<const unsigned char*>(covered.data()),
                                  covered.size(), key.key.data()) != 0)
    return err("verify: the trusted comment is not the one that was signed");
  return ok_status();
}

std::string trusted_field(std::string_view comment, std::string_view name) {
  std::size_t at = 0;
  while (at < comment.size()) {
    auto end = comment.find_first_of(" \t", at);
    auto field = comment.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    // The colon must follow the name directly, so "file" does not match "filename:x". In
    // "timestamp:1 file:app.bin" it yields "app.bin". The first match wins, and an empty value
    // looks the same as an absent field.
    if (field.size() > name.size() && field.substr(0, name.size()) == name && field[name.size()] == ':')
      return std::string(field.substr(name.size() + 1));
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return {};
}

std::string key_id_hex(const KeyId& id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Walks from the last byte to the first, as the id is stored least significant byte first: 01 02
  // up to 08 prints as 0807060504030201.
  for (auto it = id.rbegin(); it != id.rend(); ++it) {
    out += kHex[*it >> 4];
    out += kHex[*it & 15];
  }
  return out;
}

}  // namespace sorvel_desktop_lib::shell::updater
