// The cookie jar's key in the credential store: under its own entry, and a
// key an earlier version filed under its own schema is found and moved.
#include <gtest/gtest.h>

#include "shell/http/key_store.h"

#include <map>
#include <utility>

using namespace sorvel_desktop_lib;
using platform::SecretReply;

namespace {

struct MemoryStore : platform::SecretStore {
  std::map<std::pair<std::string, std::string>, std::string> entries;
  std::map<std::string, std::string> legacy;  // "<filed as>/<attribute>=<value>" -> secret
  bool refuse_writes = false;

  static std::string legacy_key(const LegacyEntry& e) {
    return std::string(e.filed_as) + "/" + std::string(e.attribute) + "=" + std::string(e.value);
  }
  SecretReply read(std::string_view s, std::string_view a) override {
    auto it = entries.find({std::string(s), std::string(a)});
    return it == entries.end() ? SecretReply::not_found() : SecretReply::ok(it->second);
  }
  SecretReply write(std::string_view s, std::string_view a, std::string_view secret) override {
    if (refuse_writes) return SecretReply::failed("read-only");
    entries[{std::string(s), std::string(a)}] = std::string(secret);
    return SecretReply::ok();
  }
  SecretReply remove(std::string_view s, std::string_view a) override {
    return entries.erase({std::string(s), std::string(a)}) ? SecretReply::ok() : SecretReply::not_found();
  }
  SecretReply read_legacy(const LegacyEntry& e) override {
    auto it = legacy.find(legacy_key(e));
    return it == legacy.end() ? SecretReply::not_found() : SecretReply::ok(it->second);
  }
  SecretReply remove_legacy(const LegacyEntry& e) override {
    return legacy.erase(legacy_key(e)) ? SecretReply::ok() : SecretReply::not_found();
  }
};

// base64 of 32 bytes 0x01.
const std::string kOldKeyText = "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=";

}  // namespace

TEST(JarKeyStore, AKeyFiledByAnEarlierVersionIsFoundAndMoved) {
  MemoryStore store;
  store.legacy["app.sorvel.desktop.CookieJarKey/app=app.sorvel.desktop"] = kOldKeyText;
  auto keys = shell::http::secret_service_key_store("app.sorvel.desktop", store);
  auto loaded = keys->load();
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  ASSERT_TRUE(loaded->has_value());
  EXPECT_EQ(**loaded, std::string(32, '\x01'));
  EXPECT_TRUE(store.legacy.empty());
  auto moved = keys->load();
  ASSERT_TRUE(moved.ok());
  EXPECT_EQ(moved->value_or(""), std::string(32, '\x01'));
}

TEST(JarKeyStore, TheOldEntryStaysWhenTheMoveCannotBeWritten) {
  MemoryStore store;
  store.legacy["app.sorvel.desktop.CookieJarKey/app=app.sorvel.desktop"] = kOldKeyText;
  store.refuse_writes = true;
  auto keys = shell::http::secret_service_key_store("app.sorvel.desktop", store);
  auto loaded = keys->load();
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded->value_or(""), std::string(32, '\x01'));
  EXPECT_EQ(store.legacy.size(), 1u);
}

TEST(JarKeyStore, TheKeyIsNotAnEntryThePagesSecretsCanName) {
  MemoryStore store;
  auto keys = shell::http::secret_service_key_store("app.sorvel.desktop", store);
  ASSERT_TRUE(keys->save(std::string(32, '\x02')).ok());
  ASSERT_EQ(store.entries.size(), 1u);
  // The secrets commands use the service "app.sorvel.desktop" with the provider as account.
  EXPECT_NE(store.entries.begin()->first.first, "app.sorvel.desktop");
  keys->erase();
  EXPECT_TRUE(store.entries.empty());
  auto after = keys->load();
  ASSERT_TRUE(after.ok());
  EXPECT_FALSE(after->has_value());
}
