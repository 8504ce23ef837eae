// Files of a self-update: a private staging place for the download, the step
// that puts a verified file in place of the installed program, and starting
// the program again.
#pragma once

#include "core/result.h"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sorvel_desktop_lib::platform {

enum class InstallOutcome {
  replaced,       // the program file now holds the update; a restart runs it
  process_exits,  // an installer was started and this process must end now
};

// A download under a name of our own in a folder only this user can enter.
// Dropping it removes both, unless it was installed.
class StagedUpdate {
 public:
  // Staged beside `installed`, so putting it in place is one rename on the same file system.
  static Result<std::unique_ptr<StagedUpdate>> create_beside(const std::filesystem::path& installed);
  // Removes what an earlier run left staged (it ended mid-download); how many were removed.
  static int remove_leftovers_beside(const std::filesystem::path& installed);
  virtual ~StagedUpdate() = default;

  virtual Status append(std::string_view bytes) = 0;
  // Everything written so far, read back from the file itself.
  virtual Result<std::string> read_back() = 0;
  // Only after the bytes were verified: makes the file runnable and puts it
  // in place of `installed` in one step (or starts it as the installer).
  virtual Result<InstallOutcome> install_over(const std::filesystem::path& installed) = 0;
  virtual const std::filesystem::path& file() const = 0;
  virtual const std::filesystem::path& folder() const = 0;
};

// The running program's file by name: once an update replaced it, the name
// (its " (deleted)" mark stripped) is where the new program lies.
Result<std::filesystem::path> running_executable();

// Replaces this process with `program` started with `args` (its own name first).
// Returns only when that failed.
Status replace_process(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace sorvel_desktop_lib::platform
