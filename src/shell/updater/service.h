// What the updater facility calls: checks and installs on the updater's own
// threads (a slow feed must not hold the shared pool), releases found by a
// check kept under a handle until installed, and progress thinned to a pace a
// page can draw.
#pragma once

#include "core/json.h"
#include "core/result.h"
#include "core/thread_pool.h"
#include "shell/updater/install.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace sorvel_desktop_lib::shell::updater {

class UpdaterService {
 public:
  using Reply = std::function<void(Result<Json>)>;
  using Emit = std::function<void(const Json& event)>;
  // Whatever the install left to do once it returned (the process must end on Windows).
  using Installed = std::function<void(platform::InstallOutcome)>;

  explicit UpdaterService(UpdaterSettings settings, Installed installed = {});
  ~UpdaterService();

  // null, or {rid, currentVersion, version, date, body, rawJson}. `done` runs on an updater thread.
  void check(Reply done);

  // Downloads, verifies and installs the release behind `rid`; `on_event`
  // gets {event: "Started"|"Progress"|"Finished", data} in order, then `done` null.
  void download_and_install(std::int64_t rid, Emit on_event, Reply done);

  const UpdaterSettings& settings() const { return settings_; }

 private:
  UpdaterSettings settings_;
  Installed installed_;
  std::mutex mutex_;
  std::map<std::int64_t, Release> releases_;
  std::int64_t next_rid_ = 1;
  bool installing_ = false;
  std::atomic<bool> closing_{false};
  ThreadPool workers_{2};
};

// Progress events at most this often (bytes or time, whichever comes first).
inline constexpr std::uint64_t kProgressStepBytes = 256u << 10;
inline constexpr int kProgressStepMs = 100;

}  // namespace sorvel_desktop_lib::shell::updater
