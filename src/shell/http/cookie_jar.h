// The HTTP facility's cookie store: libcurl's cookie engine shared by every
// transfer to the API base, persisted encrypted (secretbox) in a 0600 file of
// a 0700 folder. The web view never sees these cookies.
#pragma once

#include "core/result.h"
#include "platform/linux/curl_owners.h"
#include "shell/http/key_store.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sorvel_desktop_lib::shell::http {

class CookieJar {
 public:
  // `dir` is created 0700 when missing; the jar is `dir`/cookies.jar.
  CookieJar(std::filesystem::path dir, std::unique_ptr<JarKeys> keys);
  ~CookieJar();
  CookieJar(const CookieJar&) = delete;
  CookieJar& operator=(const CookieJar&) = delete;

  // Reads the stored cookies into the engine. A jar that cannot be read
  // (other key, damaged file) is dropped: the user signs in again.
  Status load();
  // Writes the engine's cookies out, atomically.
  Status save();
  // Forgets every cookie, in memory and on disk: signing out locally works
  // even when the server cannot be told.
  Status clear();

  // Makes `easy` use the shared cookies.
  void attach(CURL* easy);

  // Netscape cookie lines currently held (tests).
  std::vector<std::string> lines();
  const std::filesystem::path& file() const { return file_; }

 private:
  static void lock_cb(CURL*, curl_lock_data data, curl_lock_access, void* self);
  static void unlock_cb(CURL*, curl_lock_data data, void* self);
  Result<std::string> key();

  std::filesystem::path dir_;
  std::filesystem::path file_;
  std::unique_ptr<JarKeys> keys_;
  std::string key_;
  platform::ShareOwner share_;
  std::mutex locks_[CURL_LOCK_DATA_LAST];
  std::mutex save_mutex_;
};

}  // namespace sorvel_desktop_lib::shell::http
