#include "secrets/secrets.h"

#include "core/json.h"

#include <cstdint>

namespace sorvel_desktop_lib::secrets {
namespace {

constexpr std::string_view kPrefix = "keyring: ";

Error keyring_error(std::string_view cause) { return err(std::string(kPrefix) + std::string(cause)); }

Error keyring_error(const platform::SecretReply& reply) {
  Error error = keyring_error(reply.text);
  if (reply.locked) {
    error.code = error_code::kKeyringLocked;
    error.data = Json{{"entry", reply.entry_locked}};
  }
  return error;
}

// UTF-16 length of UTF-8 text; nullopt when the text is not valid UTF-8.
std::optional<std::size_t> utf16_units(std::string_view text) {
  std::size_t units = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<std::uint8_t>(text[i]);
    std::size_t len;
    std::uint32_t cp;
    if (lead < 0x80) {
      len = 1, cp = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      len = 2, cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      len = 3, cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      len = 4, cp = lead & 0x07;
    } else {
      return std::nullopt;
    }
    if (i + len > text.size()) return std::nullopt;
    for (std::size_t k = 1; k < len; ++k) {
      const auto next = static_cast<std::uint8_t>(text[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (next & 0x3F);
    }
    static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    units += cp >= 0x10000 ? 2 : 1;
    i += len;
  }
  return units;
}

Status check_provider(const std::string& provider) {
  if (provider.size() > kMaxProviderBytes) {
    return keyring_error("provider name is longer than " + std::to_string(kMaxProviderBytes) + " bytes");
  }
  // The store takes C strings: an embedded NUL would address another entry.
  if (provider.find('\0') != std::string::npos) return keyring_error("provider name contains a NUL character");
  return ok_status();
}

const std::string& service_of(ShellHandle& app) { return app.context().identifier; }

}  // namespace

Result<std::optional<std::string>> get_secret(platform::SecretStore& store, std::string_view service,
                                              const std::string& provider) {
  if (auto checked = check_provider(provider); !checked) return std::move(checked).take_error();
  auto reply = store.read(service, provider);
  switch (reply.kind) {
    case platform::SecretReply::kOk:
      if (!utf16_units(reply.text)) return keyring_error("the stored secret is not valid UTF-8 text");
      return std::optional<std::string>(std::move(reply.text));
    case platform::SecretReply::kNotFound:
      return std::optional<std::string>();
    case platform::SecretReply::kFailed:
      break;
  }
  return keyring_error(reply);
}

Status set_secret(platform::SecretStore& store, std::string_view service, const std::string& provider,
                  const std::string& value) {
  if (auto checked = check_provider(provider); !checked) return checked;
  const auto units = utf16_units(value);
  if (!units) return keyring_error("the secret is not valid UTF-8 text");
  if (value.find('\0') != std::string::npos) return keyring_error("the secret contains a NUL character");
  // Checked before writing so an over-long value leaves the old secret in place.
  if (*units > kMaxValueUtf16Units) {
    return keyring_error("the secret is longer than " + std::to_string(kMaxValueUtf16Units) + " UTF-16 units");
  }
  auto reply = store.write(service, provider, value);
  if (reply.kind == platform::SecretReply::kFailed) return keyring_error(reply);
  return ok_status();
}

Status delete_secret(platform::SecretStore& store, std::string_view service, const std::string& provider) {
  if (auto checked = check_provider(provider); !checked) return checked;
  auto reply = store.remove(service, provider);
  if (reply.kind == platform::SecretReply::kFailed) return keyring_error(reply);
  return ok_status();
}

Result<std::optional<std::string>> secrets_get(ShellHandle& app, const std::string& provider) {
  return get_secret(platform::system_secret_store(), service_of(app), provider);
}

Status secrets_set(ShellHandle& app, const std::string& provider, const std::string& value) {
  return set_secret(platform::system_secret_store(), service_of(app), provider, value);
}

Status secrets_delete(ShellHandle& app, const std::string& provider) {
  return delete_secret(platform::system_secret_store(), service_of(app), provider);
}

}  // namespace sorvel_desktop_lib::secrets
