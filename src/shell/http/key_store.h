// Where the cookie jar's encryption key lives: the Secret Service when one
// answers, else a 0600 file beside the jar.
#pragma once

#include "core/result.h"
#include "platform/secret_store.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace sorvel_desktop_lib::shell::http {

class KeyStore {
 public:
  virtual ~KeyStore() = default;
  // The stored key, nullopt when none is stored; an error when the store cannot answer.
  virtual Result<std::optional<std::string>> load() = 0;
  virtual Status save(const std::string& key) = 0;
  virtual void erase() {}
  virtual const char* name() const = 0;
};

// The credential store's entry (service "<identifier>.cookie-jar", account
// "key"), which no page can name through the secrets commands. A key an
// earlier version filed under its own schema is moved into it when first read.
std::unique_ptr<KeyStore> secret_service_key_store(std::string identifier);
std::unique_ptr<KeyStore> secret_service_key_store(std::string identifier, platform::SecretStore& store);
// A 0600 file.
std::unique_ptr<KeyStore> file_key_store(std::filesystem::path file);

// Finds or makes the jar key: the Secret Service first; a key file left from
// a run without one is moved into it when it answers again.
class JarKeys {
 public:
  JarKeys(std::unique_ptr<KeyStore> primary, std::unique_ptr<KeyStore> fallback)
      : primary_(std::move(primary)), fallback_(std::move(fallback)) {}
  // `data_exists`: something was already encrypted under the stored key. Then
  // a credential store that fails to answer gives an error rather than a new
  // key, so a passing failure does not orphan the stored data.
  Result<std::string> key(std::size_t size, bool data_exists);

 private:
  std::unique_ptr<KeyStore> primary_;
  std::unique_ptr<KeyStore> fallback_;
};

}  // namespace sorvel_desktop_lib::shell::http
