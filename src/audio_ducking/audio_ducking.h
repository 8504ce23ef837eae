#pragma once

#include "core/result.h"
#include "lib/app.h"

#include <mutex>

namespace sorvel_desktop_lib::audio_ducking {

// A plain lock that does not poison.
struct DuckingState {
  std::mutex lock;
  bool has_snapshot = false;
  float snapshot = 0.0f;
  bool applied = false;
  float last_target = 0.0f;
};

Status audio_ducking_apply(AppHandle& app, DuckingState& state, float percent);
Status audio_ducking_restore(AppHandle& app, DuckingState& state);

// Start-up repair of a volume left ducked by an earlier run; failures ignored.
void repair_at_start(AppHandle& app);
// Exit hook: restore a ducked volume; failures ignored.
void restore_at_exit(AppHandle& app, DuckingState& state);

}  // namespace sorvel_desktop_lib::audio_ducking
