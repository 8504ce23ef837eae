#pragma once

#include "core/result.h"
#include "shell/handle.h"
#include "platform/secret_store.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace sorvel_desktop_lib::secrets {

// The credential store's limits, applied on every platform so a key that
// works on one works on all: the user name and the secret blob.
inline constexpr std::size_t kMaxProviderBytes = 513;
inline constexpr std::size_t kMaxValueUtf16Units = 1280;

// UI-thread commands. Neither arguments nor results are ever logged.
Result<std::optional<std::string>> secrets_get(ShellHandle& app, const std::string& provider);
Status secrets_set(ShellHandle& app, const std::string& provider, const std::string& value);
Status secrets_delete(ShellHandle& app, const std::string& provider);

// The same bodies over a given store and service (the application identifier).
Result<std::optional<std::string>> get_secret(platform::SecretStore& store, std::string_view service,
                                              const std::string& provider);
Status set_secret(platform::SecretStore& store, std::string_view service, const std::string& provider,
                  const std::string& value);
Status delete_secret(platform::SecretStore& store, std::string_view service, const std::string& provider);

}  // namespace sorvel_desktop_lib::secrets
