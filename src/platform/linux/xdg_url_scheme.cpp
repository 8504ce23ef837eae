// The link registration in this user's XDG folders.
#include "platform/url_scheme.h"

#include "platform/atomic_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace sorvel_desktop_lib::platform {

namespace {

namespace fs = std::filesystem;

// $NAME when it is an absolute path, else $HOME/<fallback>.
Result<fs::path> base_dir(const char* name, const char* fallback) {
  const char* set = std::getenv(name);
  if (set && *set == '/') return fs::path(set);
  const char* home = std::getenv("HOME");
  if (!home || *home != '/') return errf("neither {} nor HOME is set", name);
  return fs::path(home) / fallback;
}

class DiskFiles final : public TextFiles {
 public:
  Result<std::optional<std::string>> read(const fs::path& path) override {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      if (errno == ENOENT) return std::optional<std::string>();
      return errf("read {}: {}", path.string(), std::strerror(errno));
    }
    std::ostringstream text;
    text << in.rdbuf();
    return std::optional<std::string>(text.str());
  }
  Status write(const fs::path& path, std::string_view text) override {
    std::error_code ec, missing;
    // A mimeapps.list kept elsewhere behind a link stays linked: its target is replaced.
    fs::path target = path;
    if (fs::is_symlink(path, missing)) {
      target = fs::weakly_canonical(path, ec);
      if (ec) return errf("follow {}: {}", path.string(), ec.message());
    }
    fs::create_directories(target.parent_path(), ec);
    if (ec) return errf("create {}: {}", target.parent_path().string(), ec.message());
    return platform::write_file_atomic(target, text);
  }
};

}  // namespace

Status register_scheme_handler(const SchemeHandler& handler) {
  auto data = base_dir("XDG_DATA_HOME", ".local/share");
  if (!data) return std::move(data).take_error();
  auto config = base_dir("XDG_CONFIG_HOME", ".config");
  if (!config) return std::move(config).take_error();
  DiskFiles files;
  return ensure_scheme_handler(files, {*data / "applications" / desktop_file_id(handler.identifier), *config / "mimeapps.list"},
                               handler);
}

}  // namespace sorvel_desktop_lib::platform
