#include "platform/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace sorvel_desktop_lib::platform {

namespace fs = std::filesystem;

namespace {

std::string errno_text() { return std::strerror(errno); }

Status fsync_dir(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errf("open {}: {}", dir.filename().string(), errno_text());
  int rc = ::fsync(fd);
  int e = errno;
  ::close(fd);
  if (rc != 0) return errf("fsync {}: {}", dir.filename().string(), std::strerror(e));
  return ok_status();
}

}  // namespace

Status write_file_atomic(const fs::path& path, std::string_view text) {
  std::error_code ec;
  auto dir = path.parent_path();
  if (!dir.empty()) {
    fs::create_directories(dir, ec);
    if (ec) return errf("create {}: {}", dir.filename().string(), ec.message());
  }
  std::random_device random;
  auto temp = path;
  temp += fmt::format(".{:08x}.tmp", random());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errf("create {}: {}", temp.filename().string(), errno_text());
  auto fail = [&](std::string step) -> Status {
    int e = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return errf("{} {}: {}", step, temp.filename().string(), std::strerror(e));
  };
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write");
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail("fsync");
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(temp.c_str());
    return errf("close {}: {}", temp.filename().string(), std::strerror(e));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(temp.c_str());
    return errf("rename {} to {}: {}", temp.filename().string(), path.filename().string(), std::strerror(e));
  }
  return fsync_dir(dir.empty() ? fs::path(".") : dir);
}

}  // namespace sorvel_desktop_lib::platform
