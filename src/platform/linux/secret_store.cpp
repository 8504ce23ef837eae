// Secret Service (libsecret) body of the credential store.
#include "platform/secret_store.h"

#include "platform/linux/glib_owners.h"

#include <libsecret/secret.h>

namespace sorvel_desktop_lib::platform {
namespace {

// Secrets come in memory of libsecret's own, wiped when freed.
using SecretTextOwner = FreeOwner<gchar, secret_password_free>;

const SecretSchema* schema() {
  static const SecretSchema kSchema = {
      "app.sorvel.desktop.Credential",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      }};
  return &kSchema;
}

SecretReply failure(ErrorOwner error) {
  std::string message = error && error->message && *error->message ? error->message : "secret service call failed";
  if (error && g_error_matches(error.get(), SECRET_ERROR, SECRET_ERROR_IS_LOCKED))
    return SecretReply::locked_out(std::move(message));
  return SecretReply::failed(std::move(message));
}

// A keyring locked on disk hides its items from searches too, so a locked
// default collection (where entries are written) also counts.
bool default_collection_locked() {
  ErrorOwner error;
  auto service = ObjectOwner<SecretService>::adopt(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, out(error)));
  if (!service) return false;
  auto collection = ObjectOwner<SecretCollection>::adopt(secret_collection_for_alias_sync(
      service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, out(error)));
  return collection && secret_collection_get_locked(collection.get());
}

enum class Lock { kNone, kEntry, kKeyring };

// A locked collection answers a lookup with "nothing" instead of an error;
// tell that apart so a locked keyring is not mistaken for a missing key.
// kEntry: the entry is there, locked. kKeyring: none is seen, but the default
// collection is locked, and one there may be hidden; a write still goes
// through, as the Secret Service asks the user to unlock it.
Lock lock_state(const std::string& service, const std::string& account) {
  auto attributes = HashTableOwner::adopt(
      secret_attributes_build(schema(), "service", service.c_str(), "account", account.c_str(), nullptr));
  if (!attributes) return Lock::kNone;
  ErrorOwner error;
  ObjectListOwner items(
      secret_service_search_sync(nullptr, schema(), attributes.get(), SECRET_SEARCH_ALL, nullptr, out(error)));
  if (error) return Lock::kNone;
  bool locked = false;
  for (GList* it = items.get(); it; it = it->next) {
    if (secret_item_get_locked(SECRET_ITEM(it->data))) locked = true;
  }
  if (locked) return Lock::kEntry;
  return default_collection_locked() ? Lock::kKeyring : Lock::kNone;
}

SecretReply locked_or_missing(const std::string& service, const std::string& account) {
  switch (lock_state(service, account)) {
    case Lock::kEntry:
      return SecretReply::locked_out("the keyring holding the secret is locked", true);
    case Lock::kKeyring:
      return SecretReply::locked_out("the keyring is locked");
    case Lock::kNone:
      break;
  }
  return SecretReply::not_found();
}

class LibsecretStore final : public SecretStore {
 public:
  SecretReply read(std::string_view service_view, std::string_view account_view) override {
    const std::string service(service_view), account(account_view);
    ErrorOwner error;
    SecretTextOwner secret(secret_password_lookup_sync(schema(), nullptr, out(error), "service", service.c_str(),
                                                       "account", account.c_str(), nullptr));
    if (error) return failure(std::move(error));
    if (!secret) return locked_or_missing(service, account);
    return SecretReply::ok(std::string(secret.get()));
  }

  SecretReply write(std::string_view service_view, std::string_view account_view, std::string_view secret) override {
    const std::string service(service_view), account(account_view), value(secret);
    const std::string label = account + "." + service;
    ErrorOwner error;
    gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                                                 nullptr, out(error), "service", service.c_str(), "account",
                                                 account.c_str(), nullptr);
    if (error) return failure(std::move(error));
    if (!stored) return SecretReply::failed("the secret service did not store the secret");
    return SecretReply::ok();
  }

  SecretReply remove(std::string_view service_view, std::string_view account_view) override {
    const std::string service(service_view), account(account_view);
    ErrorOwner error;
    gboolean removed = secret_password_clear_sync(schema(), nullptr, out(error), "service", service.c_str(), "account",
                                                  account.c_str(), nullptr);
    if (error) return failure(std::move(error));
    if (!removed) return locked_or_missing(service, account);
    return SecretReply::ok();
  }

  SecretReply read_legacy(const LegacyEntry& entry) override {
    const std::string name(entry.filed_as), attribute(entry.attribute), value(entry.value);
    const SecretSchema legacy = legacy_schema(name, attribute);
    ErrorOwner error;
    SecretTextOwner secret(
        secret_password_lookup_sync(&legacy, nullptr, out(error), attribute.c_str(), value.c_str(), nullptr));
    if (error) return failure(std::move(error));
    if (!secret) return SecretReply::not_found();
    return SecretReply::ok(std::string(secret.get()));
  }

  SecretReply remove_legacy(const LegacyEntry& entry) override {
    const std::string name(entry.filed_as), attribute(entry.attribute), value(entry.value);
    const SecretSchema legacy = legacy_schema(name, attribute);
    ErrorOwner error;
    gboolean removed =
        secret_password_clear_sync(&legacy, nullptr, out(error), attribute.c_str(), value.c_str(), nullptr);
    if (error) return failure(std::move(error));
    return removed ? SecretReply::ok() : SecretReply::not_found();
  }

 private:
  // Only to find entries filed by earlier versions; new ones use schema().
  static SecretSchema legacy_schema(const std::string& name, const std::string& attribute) {
    SecretSchema legacy{};
    legacy.name = name.c_str();
    legacy.flags = SECRET_SCHEMA_NONE;
    legacy.attributes[0] = {attribute.c_str(), SECRET_SCHEMA_ATTRIBUTE_STRING};
    legacy.attributes[1] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return legacy;
  }
};

}  // namespace

SecretStore& system_secret_store() {
  static LibsecretStore store;
  return store;
}

}  // namespace sorvel_desktop_lib::platform
