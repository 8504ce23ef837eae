#pragma once

#include "core/result.h"
#include "core/turnstile.h"
#include "shell/handle.h"
#include "platform/master_volume.h"

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace sorvel_desktop_lib::audio_ducking {

// An output owed its level: the reading to give back, and the level it was
// lowered to where that is known (files of earlier versions do not say).
struct OwedLevel {
  platform::VolumeReading reading;
  std::optional<float> ducked;
};

// A plain lock that does not poison; it guards the fields only and is never
// held across a volume call or a file write. Apply and restore run one after
// another in the order they arrived (`turns`), so a restore cannot finish
// before an apply asked earlier.
struct DuckingState {
  std::mutex lock;
  bool has_snapshot = false;
  float snapshot = 0.0f;
  bool applied = false;
  float last_target = 0.0f;
  // Where the snapshot was read and its channels, for an exact restore.
  std::optional<platform::VolumeReading> reading;
  // A set to the snapshot's device succeeded since it was taken, and the
  // level it set.
  bool lowered = false;
  float lowered_to = 0.0f;
  std::shared_ptr<Turnstile> turns = Turnstile::create();
  // Null: the system's volume.
  std::shared_ptr<platform::MasterVolume> volume;

  // Outputs still owed their level, other than the one being ducked now: one
  // an earlier run left lowered, or one that went away while lowered (the
  // sound server gives it back its lowered level when it returns). Each is
  // kept until that output itself has its level back, across restarts, or is
  // found at a level other than the one it was lowered to (the user set it
  // since); tried again in the background and before every ducking.
  std::vector<OwedLevel> owed;
  bool retrying = false;
  std::thread repair_retries;
  std::condition_variable repair_wake;
  bool stopping = false;

  DuckingState() = default;
  ~DuckingState();  // stops the retries
  DuckingState(const DuckingState&) = delete;
  DuckingState& operator=(const DuckingState&) = delete;
};

// One more output owed its level, beside the one the state file names first.
struct OwedOutput {
  float snapshot = 0.0f;
  std::string device;
  std::optional<float> ducked;
};

// The state file's content. `device` names the output that was ducked, so a
// repair never sets another one; files of earlier versions have none.
// `ducked` is the level a named output was lowered to. `others` are further
// outputs still owed their level (earlier versions read only the first).
struct PersistedState {
  std::optional<float> snapshot;
  bool active = false;
  std::string device;
  std::vector<OwedOutput> others;
  std::optional<float> ducked;
};

inline constexpr std::string_view kStateFileName = "audio-ducking.state.json";

// Compact JSON, `snapshot`, `active`, then `device` when one is named,
// `ducked` when known and `others` when there are any; the floats in their shortest form that reads
// back as the same 32-bit value.
std::string serialize_state(const PersistedState& state);
// Any key order, unknown keys ignored, a missing `snapshot` is null; a missing
// `active`, a repeated key, a wrong type or text that is not JSON is unreadable.
std::optional<PersistedState> parse_state(std::string_view text);

std::filesystem::path state_path(ShellHandle& app);

// Pool commands, each in its turn in `state.turns`.
Status audio_ducking_apply(ShellHandle& app, DuckingState& state, float percent);
Status audio_ducking_restore(ShellHandle& app, DuckingState& state);

// Start-up repair of a volume left ducked by an earlier run. The file stays
// active until the volume is back; what could not be repaired yet (the sound
// server was not up, the output is unplugged) is retried in the background
// and before every ducking.
void repair_at_start(ShellHandle& app, DuckingState& state);
// One attempt from the file alone; true when nothing is left to repair.
bool repair_at_start_with(ShellHandle& app, platform::MasterVolume& volume);
// Puts a ducked volume back when the main window's page that ducked it goes away.
void follow_pages(ShellHandle& app, DuckingState& state);
// Exit hook: restore a ducked volume. A failed restore leaves the file active,
// so the next start repairs it.
void restore_at_exit(ShellHandle& app, DuckingState& state);

}  // namespace sorvel_desktop_lib::audio_ducking
