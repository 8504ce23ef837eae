#include "platform/update_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sorvel_desktop_lib::platform {
namespace {

std::string cause() { return std::strerror(errno); }

class LinuxStagedUpdate final : public StagedUpdate {
 public:
  LinuxStagedUpdate(std::filesystem::path folder, std::filesystem::path file, int fd)
      : folder_(std::move(folder)), file_(std::move(file)), fd_(fd) {}
  ~LinuxStagedUpdate() override {
    if (fd_ >= 0) ::close(fd_);
    if (!installed_) ::unlink(file_.c_str());
    ::rmdir(folder_.c_str());
  }

  Status append(std::string_view bytes) override {
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errf("write the download: {}", cause());
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return ok_status();
  }

  Result<std::string> read_back() override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return errf("read the download: {}", cause());
    std::string out(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t at = 0;
    while (at < out.size()) {
      ssize_t n = ::pread(fd_, out.data() + at, out.size() - at, static_cast<off_t>(at));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return errf("read the download: {}", n < 0 ? cause() : "the file ended early");
      at += static_cast<std::size_t>(n);
    }
    return out;
  }

  Result<InstallOutcome> install_over(const std::filesystem::path& installed) override {
    if (::fchmod(fd_, 0755) != 0) return errf("install: make the update runnable: {}", cause());
    if (::fsync(fd_) != 0) return errf("install: write the update to disk: {}", cause());
    if (::rename(file_.c_str(), installed.c_str()) != 0) return errf("install: replace {}: {}", installed.filename().string(), cause());
    installed_ = true;
    // The rename itself must reach the disk before we report success.
    int dir = ::open(installed.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
    return InstallOutcome::replaced;
  }

  const std::filesystem::path& file() const override { return file_; }
  const std::filesystem::path& folder() const override { return folder_; }

 private:
  std::filesystem::path folder_;
  std::filesystem::path file_;
  int fd_;
  bool installed_ = false;
};

}  // namespace

Result<std::unique_ptr<StagedUpdate>> StagedUpdate::create_beside(const std::filesystem::path& installed) {
  auto parent = installed.parent_path();
  if (parent.empty()) parent = ".";
  std::string folder = (parent / ".sorvel-update-XXXXXX").string();
  // mkdtemp makes the folder 0700.
  if (!::mkdtemp(folder.data())) return errf("stage the download in {}: {}", parent.string(), cause());
  std::string file = folder + "/download-XXXXXX";
  int fd = ::mkostemp(file.data(), O_CLOEXEC);
  if (fd < 0) {
    auto why = cause();
    ::rmdir(folder.c_str());
    return errf("stage the download: {}", why);
  }
  return std::unique_ptr<StagedUpdate>(new LinuxStagedUpdate(folder, file, fd));
}

int StagedUpdate::remove_leftovers_beside(const std::filesystem::path& installed) {
  auto parent = installed.parent_path();
  if (parent.empty()) parent = ".";
  std::error_code ec;
  int removed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(parent, ec)) {
    auto name = entry.path().filename().string();
    // Only our own pattern, and only real folders (never a link to elsewhere).
    if (name.size() != std::string_view(".sorvel-update-XXXXXX").size() || name.rfind(".sorvel-update-", 0) != 0) continue;
    if (!entry.is_directory(ec) || entry.is_symlink(ec)) continue;
    bool ours = true;
    for (const auto& inner : std::filesystem::directory_iterator(entry.path(), ec))
      if (inner.path().filename().string().rfind("download-", 0) != 0 || !inner.is_regular_file(ec)) ours = false;
    if (!ours) continue;
    if (std::filesystem::remove_all(entry.path(), ec) > 0 && !ec) ++removed;
  }
  return removed;
}

Result<std::filesystem::path> running_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return errf("find the running program: {}", ec.message());
  std::string text = path.string();
  constexpr std::string_view kDeleted = " (deleted)";
  if (text.size() > kDeleted.size() && text.compare(text.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
    text.resize(text.size() - kDeleted.size());
  return std::filesystem::path(text);
}

Status replace_process(const std::filesystem::path& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  if (argv.empty()) argv.push_back(const_cast<char*>(program.c_str()));
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  return errf("start {}: {}", program.string(), cause());
}

}  // namespace sorvel_desktop_lib::platform
