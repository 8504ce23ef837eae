#include "audio_ducking/audio_ducking.h"
#include "platform/atomic_file.h"

#include "core/json.h"
#include "shell/store/store.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

namespace sorvel_desktop_lib::audio_ducking {

namespace {

constexpr auto kExitWaitLimit = std::chrono::seconds(2);

// The next command may go once this one has answered, whoever still holds a copy of its place.
struct Released {
  std::shared_ptr<Turnstile::Place> place;
  ~Released() { place->release(); }
};

platform::MasterVolume& volume_of(DuckingState& state) {
  if (!state.volume) state.volume = platform::system_master_volume();
  return *state.volume;
}

void save(AppHandle& app, const PersistedState& content) {
  // A failed write only costs the crash repair.
  (void)platform::write_file_atomic(state_path(app), serialize_state(content));
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

// Takes the snapshot out only after the volume is back, so a failed restore
// keeps the original level for the next try.
Status restore_locked_out(AppHandle& app, DuckingState& state) {
  std::optional<platform::VolumeReading> reading;
  {
    std::lock_guard guard(state.lock);
    state.applied = false;
    state.last_target = 0.0f;
    if (state.has_snapshot) reading = state.reading;
  }
  if (reading) {
    if (auto ok = volume_of(state).put_back(*reading); !ok) {
      // Unplugged headphones have no volume to put back; forgetting them
      // keeps every later dictation from failing on them.
      auto present = volume_of(state).has_device(reading->device);
      if (!present || present.value()) return ok;
    }
    std::lock_guard guard(state.lock);
    state.has_snapshot = false;
    state.snapshot = 0.0f;
    state.reading.reset();
  }
  save(app, PersistedState{std::nullopt, false});
  return ok_status();
}

}  // namespace

std::string serialize_state(const PersistedState& state) {
  std::string snapshot = "null";
  if (state.snapshot) {
    char buffer[32];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, *state.snapshot).ptr;
    snapshot.assign(buffer, end);
  }
  std::string device;
  if (!state.device.empty()) device = ",\"device\":" + Json(state.device).dump();
  return "{\"snapshot\":" + snapshot + ",\"active\":" + (state.active ? "true" : "false") + device + "}";
}

std::optional<PersistedState> parse_state(std::string_view text) {
  bool repeated = false;
  std::set<std::string> keys;
  Json value;
  try {
    value = Json::parse(text.begin(), text.end(), [&](int depth, Json::parse_event_t event, Json& parsed) {
      if (depth > kMaxJsonDepth) return false;
      if (event == Json::parse_event_t::key && depth == 1 && !keys.insert(parsed.get<std::string>()).second)
        repeated = true;
      return true;
    });
  } catch (const Json::exception&) {
    return std::nullopt;
  }
  if (repeated || !value.is_object()) return std::nullopt;
  auto active = value.find("active");
  if (active == value.end() || !active->is_boolean()) return std::nullopt;
  PersistedState out;
  out.active = active->get<bool>();
  auto snapshot = value.find("snapshot");
  if (snapshot != value.end() && !snapshot->is_null()) {
    if (!snapshot->is_number()) return std::nullopt;
    out.snapshot = static_cast<float>(snapshot->get<double>());
  }
  auto device = value.find("device");
  if (device != value.end() && !device->is_null()) {
    if (!device->is_string()) return std::nullopt;
    out.device = device->get<std::string>();
  }
  return out;
}

std::filesystem::path state_path(AppHandle& app) { return app.app_data_dir() / kStateFileName; }

std::shared_ptr<Turnstile::Place> take_turn(DuckingState& state) { return state.turns->take(); }

Status audio_ducking_apply(AppHandle& app, DuckingState& state, float percent, std::shared_ptr<Turnstile::Place> turn) {
  if (!turn) turn = take_turn(state);
  turn->wait();
  Released done{turn};

  // A volume an earlier run left lowered comes back before this dictation
  // reads the level it will later restore.
  bool repair;
  {
    std::lock_guard guard(state.lock);
    repair = state.repair_pending;
  }
  if (repair && repair_at_start_with(app, volume_of(state))) {
    std::lock_guard guard(state.lock);
    state.repair_pending = false;
  }

  for (int attempt = 0;; ++attempt) {
    bool need_reading;
    {
      std::lock_guard guard(state.lock);
      need_reading = !state.has_snapshot;
    }
    std::optional<platform::VolumeReading> fresh;
    if (need_reading) {
      auto read = volume_of(state).read();
      if (!read) return std::move(read).take_error();
      fresh = std::move(read).value();
    }

    float target;
    platform::VolumeReading base;
    float snapshot;
    {
      std::lock_guard guard(state.lock);
      if (fresh) {
        state.has_snapshot = true;
        state.snapshot = fresh->level;
        state.reading = *fresh;
      }
      float p = std::clamp(percent, 0.0f, 100.0f);
      target = state.snapshot * (1.0f - p / 100.0f);
      bool changed = !state.applied || state.last_target != target;
      if (!changed) return ok_status();
      state.applied = true;
      state.last_target = target;
      base = *state.reading;
      snapshot = state.snapshot;
    }
    if (auto ok = volume_of(state).set_level(base, std::clamp(target, 0.0f, 1.0f)); !ok) {
      // The device the snapshot came from is gone: forget it and duck the
      // new default afresh, once.
      auto present = volume_of(state).has_device(base.device);
      if (attempt == 0 && present && !present.value()) {
        std::lock_guard guard(state.lock);
        state.has_snapshot = false;
        state.snapshot = 0.0f;
        state.reading.reset();
        state.applied = false;
        state.last_target = 0.0f;
        continue;
      }
      // A failed set keeps the recorded target: the same percent is not
      // retried until a restore clears it.
      return ok;
    }
    save(app, PersistedState{snapshot, true, base.device});
    return ok_status();
  }
}

Status audio_ducking_restore(AppHandle& app, DuckingState& state, std::shared_ptr<Turnstile::Place> turn) {
  if (!turn) turn = take_turn(state);
  turn->wait();
  Released done{turn};
  return restore_locked_out(app, state);
}

bool repair_at_start_with(AppHandle& app, platform::MasterVolume& volume) {
  auto text = read_file(state_path(app));
  if (!text) return true;
  auto content = parse_state(*text);
  if (!content || !content->active) return true;
  if (content->snapshot) {
    const float level = std::clamp(*content->snapshot, 0.0f, 1.0f);
    if (content->device.empty()) {
      // A file of an earlier version: it named no device.
      if (!volume.set_default_level(level)) return false;
    } else {
      // Only the device that was ducked; while it is unplugged the file waits for it.
      auto present = volume.has_device(content->device);
      if (!present || !present.value()) return false;
      if (!volume.set_device_level(content->device, level)) return false;
    }
  }
  save(app, PersistedState{std::nullopt, false});
  return true;
}

void repair_at_start(AppHandle& app, DuckingState& state) {
  if (repair_at_start_with(app, volume_of(state))) return;
  std::lock_guard guard(state.lock);
  state.repair_pending = true;
  if (state.repair_retries.joinable() || state.stopping) return;
  // The sound server often comes up after the program at login: ask again,
  // less and less often, for a few minutes.
  state.repair_retries = std::thread([&app, &state] {
    auto delay = std::chrono::seconds(1);
    auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    std::unique_lock lock(state.lock);
    while (!state.stopping && state.repair_pending && std::chrono::steady_clock::now() < give_up) {
      state.repair_wake.wait_for(lock, delay, [&] { return state.stopping; });
      if (state.stopping) break;
      lock.unlock();
      {
        // In line with the commands, so a dictation's snapshot is never
        // taken halfway through the repair.
        auto turn = take_turn(state);
        turn->wait();
        Released done{turn};
        bool pending;
        {
          std::lock_guard guard(state.lock);
          pending = state.repair_pending;
        }
        if (pending && repair_at_start_with(app, volume_of(state))) {
          std::lock_guard guard(state.lock);
          state.repair_pending = false;
        }
      }
      lock.lock();
      delay = std::min<std::chrono::seconds>(delay * 2, std::chrono::seconds(30));
    }
  });
}

void follow_pages(AppHandle& app, DuckingState& state) {
  app.facilities().on_page_replaced([&app, &state](std::string_view window) {
    if (window != "main") return;
    bool ducked;
    {
      std::lock_guard guard(state.lock);
      ducked = state.has_snapshot || state.applied;
    }
    if (!ducked) return;
    // The page that would have restored it is gone; its successor knows nothing of it.
    auto turn = take_turn(state);
    app.pool().submit([&app, &state, turn] {
      if (auto restored = audio_ducking_restore(app, state, turn); !restored)
        std::fprintf(stderr, "[audio_ducking] restore after the page went away failed: %s\n", restored.error().c_str());
    });
  });
}

static void stop_repair_retries(DuckingState& state) {
  {
    std::lock_guard guard(state.lock);
    state.stopping = true;
  }
  state.repair_wake.notify_all();
  if (state.repair_retries.joinable() && state.repair_retries.get_id() != std::this_thread::get_id())
    state.repair_retries.join();
}

DuckingState::~DuckingState() { stop_repair_retries(*this); }

void restore_at_exit(AppHandle& app, DuckingState& state) {
  stop_repair_retries(state);
  // A command still holding the line must not keep the process from ending.
  auto turn = take_turn(state);
  (void)turn->wait(std::chrono::duration_cast<std::chrono::milliseconds>(kExitWaitLimit));
  (void)restore_locked_out(app, state);
  turn->release();
}

}  // namespace sorvel_desktop_lib::audio_ducking
