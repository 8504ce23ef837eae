#include "shell/http/key_store.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace sorvel_desktop_lib::shell::http {
namespace {

std::string to_base64(const std::string& bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

std::optional<std::string> from_base64(const std::string& text) {
  std::string out(text.size(), '\0');
  size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.c_str(), text.size(),
                        " \n", &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

class SecretServiceKeyStore : public KeyStore {
 public:
  SecretServiceKeyStore(std::string identifier, platform::SecretStore& store)
      : app_(std::move(identifier)), service_(app_ + ".cookie-jar"), store_(store) {}

  Result<std::optional<std::string>> load() override {
    auto reply = store_.read(service_, kAccount);
    if (reply.kind == platform::SecretReply::kFailed) return errf("secret service: {}", reply.text);
    if (reply.kind == platform::SecretReply::kNotFound) {
      reply = store_.read_legacy(legacy());
      if (reply.kind == platform::SecretReply::kFailed) return errf("secret service: {}", reply.text);
      if (reply.kind == platform::SecretReply::kNotFound) return std::optional<std::string>{};
      // Filed by an earlier version: keep it under the one schema from now on.
      if (store_.write(service_, kAccount, reply.text).kind == platform::SecretReply::kOk) (void)store_.remove_legacy(legacy());
    }
    auto key = from_base64(reply.text);
    sodium_memzero(reply.text.data(), reply.text.size());
    if (!key) return err("secret service: stored key is not valid");
    return std::optional<std::string>{std::move(*key)};
  }

  Status save(const std::string& key) override {
    std::string encoded = to_base64(key);
    auto reply = store_.write(service_, kAccount, encoded);
    sodium_memzero(encoded.data(), encoded.size());
    if (reply.kind == platform::SecretReply::kFailed) return errf("secret service: {}", reply.text);
    if (reply.kind != platform::SecretReply::kOk) return err("secret service: not stored");
    return ok_status();
  }

  void erase() override {
    (void)store_.remove(service_, kAccount);
    (void)store_.remove_legacy(legacy());
  }

  const char* name() const override { return "secret service"; }

 private:
  static constexpr std::string_view kAccount = "key";
  // How versions before the one schema filed the key.
  platform::SecretStore::LegacyEntry legacy() const { return {"app.sorvel.desktop.CookieJarKey", "app", app_}; }

  std::string app_;
  std::string service_;
  platform::SecretStore& store_;
};

class FileKeyStore : public KeyStore {
 public:
  explicit FileKeyStore(std::filesystem::path file) : file_(std::move(file)) {}

  Result<std::optional<std::string>> load() override {
    std::ifstream in(file_, std::ios::binary);
    if (!in) return std::optional<std::string>{};
    std::stringstream text;
    text << in.rdbuf();
    auto key = from_base64(text.str());
    if (!key) return err("key file: not valid");
    return std::optional<std::string>{std::move(*key)};
  }

  Status save(const std::string& key) override {
    std::string encoded = to_base64(key);
    std::string tmp = file_.string() + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return errf("key file: {}", std::strerror(errno));
    bool ok = ::write(fd, encoded.data(), encoded.size()) == static_cast<ssize_t>(encoded.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(tmp.c_str(), file_.c_str()) != 0) {
      ::unlink(tmp.c_str());
      return err("key file: write failed");
    }
    return ok_status();
  }

  void erase() override {
    std::error_code ignored;
    std::filesystem::remove(file_, ignored);
  }

  const char* name() const override { return "key file"; }

 private:
  std::filesystem::path file_;
};

}  // namespace

std::unique_ptr<KeyStore> secret_service_key_store(std::string identifier) {
  return secret_service_key_store(std::move(identifier), platform::system_secret_store());
}

std::unique_ptr<KeyStore> secret_service_key_store(std::string identifier, platform::SecretStore& store) {
  return std::make_unique<SecretServiceKeyStore>(std::move(identifier), store);
}

std::unique_ptr<KeyStore> file_key_store(std::filesystem::path file) {
  return std::make_unique<FileKeyStore>(std::move(file));
}

Result<std::string> JarKeys::key(std::size_t size, bool data_exists) {
  std::optional<std::string> from_primary;
  bool primary_ok = false;
  if (primary_) {
    auto loaded = primary_->load();
    if (loaded) {
      primary_ok = true;
      from_primary = std::move(loaded).value();
    }
  }
  if (from_primary && from_primary->size() == size) return *from_primary;

  std::optional<std::string> from_fallback;
  if (fallback_) {
    auto loaded = fallback_->load();
    if (loaded && *loaded && (*loaded)->size() == size) from_fallback = **loaded;
  }
  if (from_fallback) {
    // Move a key kept on disk into the credential store once it answers.
    if (primary_ok && primary_->save(*from_fallback)) fallback_->erase();
    return *from_fallback;
  }

  if (primary_ && !primary_ok && data_exists) return err("credential store unavailable");

  std::string fresh(size, '\0');
  randombytes_buf(fresh.data(), fresh.size());
  if (primary_ok && primary_->save(fresh)) return fresh;
  if (fallback_) {
    if (auto saved = fallback_->save(fresh); !saved) return std::move(saved).take_error();
    return fresh;
  }
  return err("no key store available");
}

}  // namespace sorvel_desktop_lib::shell::http
