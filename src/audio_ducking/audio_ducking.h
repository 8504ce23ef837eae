#pragma once

#include "core/result.h"
#include "core/turnstile.h"
#include "lib/app.h"
#include "platform/master_volume.h"

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace sorvel_desktop_lib::audio_ducking {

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
  std::shared_ptr<Turnstile> turns = Turnstile::create();
  // Null: the system's volume.
  std::shared_ptr<platform::MasterVolume> volume;

  // A repair the start could not finish (the sound server was not up yet):
  // tried again in the background and before the next ducking.
  bool repair_pending = false;
  std::thread repair_retries;
  std::condition_variable repair_wake;
  bool stopping = false;

  DuckingState() = default;
  ~DuckingState();  // stops the retries
  DuckingState(const DuckingState&) = delete;
  DuckingState& operator=(const DuckingState&) = delete;
};

// The state file's content. `device` names the output that was ducked, so a
// repair never sets another one; files of earlier versions have none.
struct PersistedState {
  std::optional<float> snapshot;
  bool active = false;
  std::string device;
};

inline constexpr std::string_view kStateFileName = "audio-ducking.state.json";

// Compact JSON, `snapshot`, `active`, then `device` when one is named; the
// float in its shortest form that reads back as the same 32-bit value.
std::string serialize_state(const PersistedState& state);
// Any key order, unknown keys ignored, a missing `snapshot` is null; a missing
// `active`, a repeated key, a wrong type or text that is not JSON is unreadable.
std::optional<PersistedState> parse_state(std::string_view text);

std::filesystem::path state_path(AppHandle& app);

// A place in line for one command, taken when it arrives.
std::shared_ptr<Turnstile::Place> take_turn(DuckingState& state);

// Pool commands. Without a place they take one when they are called.
Status audio_ducking_apply(AppHandle& app, DuckingState& state, float percent,
                           std::shared_ptr<Turnstile::Place> turn = nullptr);
Status audio_ducking_restore(AppHandle& app, DuckingState& state, std::shared_ptr<Turnstile::Place> turn = nullptr);

// Start-up repair of a volume left ducked by an earlier run. The file stays
// active until the volume is back; a repair that could not reach the sound
// server is retried in the background and before the next ducking.
void repair_at_start(AppHandle& app, DuckingState& state);
// One attempt; true when nothing is left to repair.
bool repair_at_start_with(AppHandle& app, platform::MasterVolume& volume);
// Puts a ducked volume back when the main window's page that ducked it goes away.
void follow_pages(AppHandle& app, DuckingState& state);
// Exit hook: restore a ducked volume. A failed restore leaves the file active,
// so the next start repairs it.
void restore_at_exit(AppHandle& app, DuckingState& state);

}  // namespace sorvel_desktop_lib::audio_ducking
