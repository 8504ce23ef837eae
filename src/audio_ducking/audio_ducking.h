#pragma once

#include "core/result.h"
#include "core/turnstile.h"
#include "lib/app.h"
#include "platform/master_volume.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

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
};

// The state file's content.
struct PersistedState {
  std::optional<float> snapshot;
  bool active = false;
};

inline constexpr std::string_view kStateFileName = "audio-ducking.state.json";

// Compact JSON, `snapshot` then `active`; the float in its shortest form that
// reads back as the same 32-bit value.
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

// Start-up repair of a volume left ducked by an earlier run; failures ignored.
void repair_at_start(AppHandle& app);
void repair_at_start_with(AppHandle& app, platform::MasterVolume& volume);
// Exit hook: restore a ducked volume. A failed restore leaves the file active,
// so the next start repairs it.
void restore_at_exit(AppHandle& app, DuckingState& state);

}  // namespace sorvel_desktop_lib::audio_ducking
