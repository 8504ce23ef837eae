// The key-value JSON store: one file per store name in the stores folder of
// the application-data folder, pretty-printed, written atomically. Stores have
// a folder of their own so a name can never reach another facility's files.
#pragma once

#include "core/json.h"
#include "core/result.h"
#include "shell/handle.h"

#include <functional>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace sorvel_desktop_lib::shell::store {

// The file of store `name` inside `dir`; refuses names that would leave it
// (absolute paths, "..", empty names).
Result<std::filesystem::path> confined_path(const std::filesystem::path& dir, std::string_view name);

// The longest key, and the largest value as JSON text, a store takes.
inline constexpr std::size_t kMaxKeyBytes = 1024;
inline constexpr std::size_t kMaxValueBytes = 2 * 1024 * 1024;

// Refuses a key or value over those bounds, and a value that would make the
// store file too deep to load again.
Status check_value(std::string_view key, const Json& value);

// Where the stores of `app_data` live.
std::filesystem::path stores_dir(const std::filesystem::path& app_data);

// Creates the stores folder, moves the preferences of the old layout into it
// and removes temporary files a crash left behind. Run before any store in it
// is opened (the shared stores do it once per folder).
void prepare_stores(const std::filesystem::path& app_data);

class Store {
 public:
  // Loads `name` from the folder `dir` if present. A regular file that does
  // not parse (or nests too deep) is moved aside to "<name>.corrupt" and the
  // store starts empty; a folder or special file under the name is refused.
  static Result<std::shared_ptr<Store>> open(const std::filesystem::path& dir, std::string_view name);

  std::optional<Json> get(std::string_view key) const;
  Status set(std::string key, Json value);
  bool has(std::string_view key) const;
  bool remove(std::string_view key);
  void clear();
  // Back to the defaults given at load (empty when none were given).
  void reset();
  Status set_defaults(Json defaults);
  std::vector<std::string> keys() const;
  std::vector<Json> values() const;
  Json entries() const;  // [[key, value], ...]
  std::size_t length() const;
  Json snapshot() const;  // the whole object

  Status save() const;
  Status reload();  // re-reads the file (missing file → empty)
  const std::filesystem::path& path() const { return path_; }

 private:
  Store(std::filesystem::path path, std::string name) : path_(std::move(path)), name_(std::move(name)) {}
  Status load_locked();

  std::filesystem::path path_;
  std::string name_;
  mutable std::mutex mutex_;
  mutable std::mutex write_mutex_;
  Json data_ = Json::object();
  Json defaults_ = Json::object();
};

// Open stores of application-data folders, shared by path so every caller in
// the runtime sees one copy. The runtime's is in its state registry.
class SharedStores {
 public:
  Result<std::shared_ptr<Store>> open(const std::filesystem::path& app_data, std::string_view name);
  // One value from a store file, read through the shared store; nothing if the
  // key or the file is absent.
  Result<std::optional<Json>> read_value(const std::filesystem::path& app_data, std::string_view name,
                                         std::string_view key);

 private:
  std::mutex mutex_;
  std::map<std::filesystem::path, std::shared_ptr<Store>> stores_;
  std::set<std::filesystem::path> prepared_;
};

// The runtime's shared stores, and the same two calls over its application-data folder.
SharedStores& shared_stores(ShellHandle& app);
Result<std::shared_ptr<Store>> shared_store(ShellHandle& app, std::string_view name);
Result<std::optional<Json>> read_value(ShellHandle& app, std::string_view name, std::string_view key);

}  // namespace sorvel_desktop_lib::shell::store
