#include "shell/store/file_store.h"

#include "core/json_size.h"
#include "platform/atomic_file.h"
#include "shell/runtime/quoting.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>

namespace sorvel_desktop_lib::shell::store {

namespace fs = std::filesystem;

Result<fs::path> confined_path(const fs::path& dir, std::string_view name) {
  if (name.empty()) return coded_err(error_code::kNotAllowed, "store name is empty");
  if (name.find('\0') != std::string_view::npos || name.find('\\') != std::string_view::npos)
    return coded_err(error_code::kNotAllowed, fmt::format("store name \"{}\" is not allowed", shell::cut_text(name)));
  fs::path relative(name);
  if (relative.is_absolute() || relative.has_root_name() || relative.has_root_directory())
    return coded_err(error_code::kNotAllowed, fmt::format("store name \"{}\" must be relative to the application-data folder", shell::cut_text(name)));
  for (const auto& part : relative) {
    if (part == ".." || part == "." || part.empty()) return coded_err(error_code::kNotAllowed, fmt::format("store name \"{}\" leaves the application-data folder", shell::cut_text(name)));
  }
  if (name.back() == '/') return coded_err(error_code::kNotAllowed, fmt::format("store name \"{}\" names a folder", shell::cut_text(name)));
  fs::path full = dir / relative;
  // A symbolic link inside the folder must not lead out of it either.
  std::error_code ec;
  auto root = fs::weakly_canonical(dir, ec);
  if (ec) return errf("store folder: {}", ec.message());
  auto resolved = fs::weakly_canonical(full, ec);
  if (ec) return errf("store \"{}\": {}", shell::cut_text(name), ec.message());
  auto rel = resolved.lexically_relative(root);
  if (rel.empty() || *rel.begin() == "..") return coded_err(error_code::kNotAllowed, fmt::format("store name \"{}\" leaves the application-data folder", shell::cut_text(name)));
  return full;
}

namespace {

std::string errno_text() { return std::strerror(errno); }

// Containers nested inside `value` (a scalar is 0), counted without recursion.
std::size_t nesting(const Json& value) {
  std::size_t deepest = 0;
  std::vector<std::pair<const Json*, std::size_t>> todo{{&value, 0}};
  while (!todo.empty()) {
    auto [node, depth] = todo.back();
    todo.pop_back();
    if (!node->is_structured()) continue;
    deepest = std::max(deepest, depth + 1);
    for (const auto& child : *node) todo.emplace_back(&child, depth + 1);
  }
  return deepest;
}

// Our temporary files are "<store file>.<8 lowercase hex digits>.tmp"; the
// store file's name, or nothing when `name` is not one of them.
std::optional<std::string_view> temp_of(std::string_view name) {
  constexpr std::string_view suffix = ".tmp";
  constexpr std::size_t hex = 8;
  if (name.size() <= 1 + hex + suffix.size() || !name.ends_with(suffix)) return std::nullopt;
  auto dot = name.size() - suffix.size() - hex - 1;
  if (name[dot] != '.') return std::nullopt;
  for (char c : name.substr(dot + 1, hex))
    if (!std::isdigit(static_cast<unsigned char>(c)) && (c < 'a' || c > 'f')) return std::nullopt;
  return name.substr(0, dot);
}

}  // namespace


Status check_value(std::string_view key, const Json& value) {
  // Every read of the store copies its keys and values to a page, so their
  // size is what one read can cost the host.
  if (key.size() > kMaxKeyBytes)
    return errf("store key is {} bytes long; at most {} bytes are allowed", key.size(), kMaxKeyBytes);
  if (auto size = json_size(value, kMaxValueBytes); size > kMaxValueBytes)
    return errf("store value \"{}\" is more than {} bytes; at most {} bytes are allowed", key, kMaxValueBytes,
                kMaxValueBytes);
  // The file adds one level around every value; anything deeper would not
  // load again.
  if (nesting(value) > static_cast<std::size_t>(kMaxJsonDepth))
    return errf("store value \"{}\" is nested deeper than {} levels", key.substr(0, 200), kMaxJsonDepth);
  return ok_status();
}

fs::path stores_dir(const fs::path& app_data) { return app_data / "stores"; }

void prepare_stores(const fs::path& app_data) {
  auto dir = stores_dir(app_data);
  std::error_code ec;
  fs::create_directories(dir, ec);
  // Preferences once lived beside the other facilities' files; move them in
  // once, unless the folder already has its own copy.
  for (const char* legacy : {"preferences.json"}) {
    auto old_path = app_data / legacy;
    auto new_path = dir / legacy;
    if (fs::symlink_status(old_path, ec).type() == fs::file_type::regular && !fs::exists(new_path, ec)) {
      fs::rename(old_path, new_path, ec);
      if (ec) fmt::print(stderr, "[store] could not move \"{}\" into the stores folder: {}\n", legacy, ec.message());
    }
    for (auto it = fs::directory_iterator(app_data, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      auto file = it->path().filename().string();
      auto base = temp_of(file);
      std::error_code entry;
      if (base == std::string_view(legacy) && !it->is_symlink(entry) && it->is_regular_file(entry))
        fs::remove(it->path(), entry);
    }
  }
  // A crash between creating a temporary file and renaming it leaves the
  // temporary behind; nothing else is writing before the first store opens.
  for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code entry;
    auto file = it->path().filename().string();
    if (!it->is_symlink(entry) && it->is_regular_file(entry) && temp_of(file))
      fs::remove(it->path(), entry);
  }
}

Result<std::shared_ptr<Store>> Store::open(const fs::path& dir, std::string_view name) {
  auto path = confined_path(dir, name);
  if (!path) return std::move(path).take_error();
  std::shared_ptr<Store> store(new Store(std::move(path).value(), std::string(name)));
  std::lock_guard guard(store->mutex_);
  if (auto ok = store->load_locked(); !ok) return std::move(ok).take_error();
  return store;
}

Status Store::load_locked() {
  std::error_code ec;
  auto status = fs::status(path_, ec);
  if (status.type() == fs::file_type::not_found) {
    data_ = defaults_;
    return ok_status();
  }
  if (ec) return errf("store \"{}\": {}", name_, ec.message());
  // Folders and special files are never ours to read or move aside.
  if (status.type() != fs::file_type::regular) return errf("store \"{}\" is not a file", name_);
  std::ifstream in(path_, std::ios::binary);
  if (!in) return errf("read store \"{}\": {}", name_, errno_text());
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return errf("read store \"{}\": {}", name_, errno_text());
  auto parsed = parse_json(text.str());
  if (!parsed || !parsed->is_object()) {
    // Keep the unreadable file for the user and start afresh, rather than
    // failing every later write.
    auto aside = path_;
    aside += ".corrupt";
    fs::rename(path_, aside, ec);
    if (ec) return errf("move store \"{}\" aside: {}", name_, ec.message());
    data_ = defaults_;
    return ok_status();
  }
  data_ = defaults_;
  for (auto& [key, value] : parsed->items()) data_[key] = std::move(value);
  return ok_status();
}

Status Store::set_defaults(Json defaults) {
  if (!defaults.is_object()) defaults = Json::object();
  for (auto& [key, value] : defaults.items())
    if (auto ok = check_value(key, value); !ok) return ok;
  std::lock_guard guard(mutex_);
  defaults_ = std::move(defaults);
  return ok_status();
}

std::optional<Json> Store::get(std::string_view key) const {
  std::lock_guard guard(mutex_);
  auto it = data_.find(key);
  if (it == data_.end()) return std::nullopt;
  return *it;
}

Status Store::set(std::string key, Json value) {
  if (auto ok = check_value(key, value); !ok) return ok;
  std::lock_guard guard(mutex_);
  data_[std::move(key)] = std::move(value);
  return ok_status();
}

bool Store::has(std::string_view key) const {
  std::lock_guard guard(mutex_);
  return data_.contains(key);
}

bool Store::remove(std::string_view key) {
  std::lock_guard guard(mutex_);
  return data_.erase(std::string(key)) > 0;
}

void Store::clear() {
  std::lock_guard guard(mutex_);
  data_ = Json::object();
}

void Store::reset() {
  std::lock_guard guard(mutex_);
  data_ = defaults_;
}

std::vector<std::string> Store::keys() const {
  std::lock_guard guard(mutex_);
  std::vector<std::string> out;
  for (auto& [key, value] : data_.items()) out.push_back(key);
  return out;
}

std::vector<Json> Store::values() const {
  std::lock_guard guard(mutex_);
  std::vector<Json> out;
  for (auto& [key, value] : data_.items()) out.push_back(value);
  return out;
}

Json Store::entries() const {
  std::lock_guard guard(mutex_);
  Json out = Json::array();
  for (auto& [key, value] : data_.items()) out.push_back(Json::array({key, value}));
  return out;
}

std::size_t Store::length() const {
  std::lock_guard guard(mutex_);
  return data_.size();
}

Json Store::snapshot() const {
  std::lock_guard guard(mutex_);
  return data_;
}

Status Store::save() const {
  // Serialises writers, and snapshots under the same lock, so the last
  // write to land always carries the newest data.
  std::lock_guard writing(write_mutex_);
  std::string text = snapshot().dump(2, ' ', false, Json::error_handler_t::replace);
  return platform::write_file_atomic(path_, text).context("save store");
}

Status Store::reload() {
  std::lock_guard guard(mutex_);
  return load_locked().context("reload store");
}

Result<std::shared_ptr<Store>> SharedStores::open(const fs::path& app_data, std::string_view name) {
  auto dir = stores_dir(app_data);
  std::lock_guard guard(mutex_);
  if (prepared_.insert(app_data).second) prepare_stores(app_data);
  auto path = confined_path(dir, name);
  if (!path) return std::move(path).take_error();
  if (auto it = stores_.find(*path); it != stores_.end()) return it->second;
  auto opened = Store::open(dir, name);
  if (!opened) return opened;
  stores_.emplace(*path, *opened);
  return opened;
}

Result<std::optional<Json>> SharedStores::read_value(const fs::path& app_data, std::string_view name,
                                                     std::string_view key) {
  auto store = open(app_data, name);
  if (!store) return std::move(store).take_error();
  return (*store)->get(key);
}

SharedStores& shared_stores(ShellHandle& app) { return app.state_registry().get<SharedStores>(); }

Result<std::shared_ptr<Store>> shared_store(ShellHandle& app, std::string_view name) {
  return shared_stores(app).open(app.app_data_dir(), name);
}

Result<std::optional<Json>> read_value(ShellHandle& app, std::string_view name, std::string_view key) {
  return shared_stores(app).read_value(app.app_data_dir(), name, key);
}

}  // namespace sorvel_desktop_lib::shell::store
