#include "audio_ducking/audio_ducking.h"
#include "platform/atomic_file.h"

#include "core/json.h"
#include "shell/commands/facility.h"

#include <algorithm>
#include <charconv>
#include <cmath>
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

void write(ShellHandle& app, const PersistedState& content) {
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

// The lowered level only serves to judge a named output when it returns;
// where outputs have no names the file stays as it always was.
std::optional<float> ducked_of(const OwedLevel& output) {
  if (output.reading.device.empty()) return std::nullopt;
  return output.ducked;
}

PersistedState content_of(const std::vector<OwedLevel>& outputs) {
  PersistedState out;
  if (outputs.empty()) return out;
  out.active = true;
  out.snapshot = outputs.front().reading.level;
  out.device = outputs.front().reading.device;
  out.ducked = ducked_of(outputs.front());
  for (std::size_t i = 1; i < outputs.size(); ++i)
    out.others.push_back({outputs[i].reading.level, outputs[i].reading.device, ducked_of(outputs[i])});
  return out;
}

// The outputs an active file says are owed their level, the first one first.
std::vector<OwedLevel> outputs_of(const PersistedState& content) {
  std::vector<OwedLevel> out;
  if (!content.active) return out;
  if (content.snapshot) out.push_back({{*content.snapshot, content.device, {}}, content.ducked});
  for (const auto& other : content.others) out.push_back({{other.snapshot, other.device, {}}, other.ducked});
  return out;
}

// The file for the state: the output lowered now, then the ones still owed.
void save_state(ShellHandle& app, DuckingState& state) {
  std::vector<OwedLevel> outputs;
  {
    std::lock_guard guard(state.lock);
    if (state.has_snapshot && state.lowered && state.reading) outputs.push_back({*state.reading, state.lowered_to});
    outputs.insert(outputs.end(), state.owed.begin(), state.owed.end());
  }
  write(app, content_of(outputs));
}

// Within this of the level an output was lowered to, it is still at that
// level: more than the server's rounding of a level we set, less than any
// step a user takes.
constexpr float kSameLevel = 0.005f;

// Gives each output its own level back; answers those still owed (unplugged,
// or the sound server did not take it). Never sets any other output, and
// leaves one the user has set since it was lowered.
std::vector<OwedLevel> repay(platform::MasterVolume& volume, const std::vector<OwedLevel>& owed) {
  std::vector<OwedLevel> left;
  for (const auto& output : owed) {
    const auto& reading = output.reading;
    const float level = std::clamp(reading.level, 0.0f, 1.0f);
    Status done = ok_status();
    if (reading.device.empty()) {
      // A file of an earlier version: it named no device.
      done = volume.set_default_level(level);
    } else {
      auto now = volume.read_device(reading.device);
      if (!now || !now.value()) {
        left.push_back(output);
        continue;
      }
      if (output.ducked && std::fabs(now.value()->level - *output.ducked) > kSameLevel) {
        // Back at another level than it was lowered to: the user's level, which stands.
        std::fprintf(stderr, "[audio_ducking] %s is at a level the user set since it was lowered: it is left there\n",
                     reading.device.c_str());
        continue;
      }
      done = reading.channels.empty() ? volume.set_device_level(reading.device, level) : volume.put_back(reading);
    }
    if (!done) left.push_back(output);
  }
  return left;
}

// The outputs the file names, after one attempt to repay them; the file is
// rewritten only when that changed something. Nothing when there is nothing to do.
std::optional<std::vector<OwedLevel>> repair_file(ShellHandle& app, platform::MasterVolume& volume) {
  auto text = read_file(state_path(app));
  if (!text) return std::nullopt;
  auto content = parse_state(*text);
  if (!content || !content->active) return std::nullopt;
  auto owed = outputs_of(*content);
  auto left = repay(volume, owed);
  if (owed.empty() || left.size() != owed.size()) write(app, content_of(left));
  return left;
}

void retry_in_background_locked(ShellHandle& app, DuckingState& state);

// With the command's turn held.
void repay_owed(ShellHandle& app, DuckingState& state) {
  std::vector<OwedLevel> owed;
  {
    std::lock_guard guard(state.lock);
    owed = state.owed;
  }
  if (owed.empty()) return;
  auto left = repay(volume_of(state), owed);
  if (left.size() == owed.size()) return;
  {
    std::lock_guard guard(state.lock);
    state.owed = std::move(left);
  }
  save_state(app, state);
}

// The sound server often comes up after the program at login, and headphones
// come back when they are plugged in: ask again, less and less often, while
// an output is owed its level.
void retry_in_background_locked(ShellHandle& app, DuckingState& state) {
  if (state.retrying || state.stopping || state.owed.empty()) return;
  // One that ended: it no longer needs the lock.
  if (state.repair_retries.joinable()) state.repair_retries.join();
  state.retrying = true;
  state.repair_retries = std::thread([&app, &state] {
    auto delay = std::chrono::seconds(1);
    std::unique_lock lock(state.lock);
    while (!state.stopping && !state.owed.empty()) {
      state.repair_wake.wait_for(lock, delay, [&] { return state.stopping; });
      if (state.stopping) break;
      lock.unlock();
      {
        // In line with the commands, so a dictation's snapshot is never
        // taken halfway through the repair.
        auto turn = state.turns->take();
        turn->wait();
        Released done{turn};
        repay_owed(app, state);
      }
      lock.lock();
      delay = std::min<std::chrono::seconds>(delay * 2, std::chrono::seconds(30));
    }
    state.retrying = false;
  });
}

// Takes the snapshot out only after the volume is back, so a failed restore
// keeps the original level for the next try.
Status restore_locked_out(ShellHandle& app, DuckingState& state) {
  std::optional<platform::VolumeReading> reading;
  {
    std::lock_guard guard(state.lock);
    state.applied = false;
    state.last_target = 0.0f;
    if (state.has_snapshot) reading = state.reading;
  }
  if (reading) {
    if (auto ok = volume_of(state).put_back(*reading); !ok) {
      auto present = volume_of(state).has_device(reading->device);
      if (!present || present.value()) return ok;
      // Unplugged while lowered: owed its level until it comes back, so
      // every later dictation goes on without failing on it.
      std::lock_guard guard(state.lock);
      if (state.lowered) state.owed.push_back({*reading, state.lowered_to});
      retry_in_background_locked(app, state);
    }
    std::lock_guard guard(state.lock);
    state.has_snapshot = false;
    state.snapshot = 0.0f;
    state.reading.reset();
    state.lowered = false;
  }
  repay_owed(app, state);
  save_state(app, state);
  return ok_status();
}

// The shortest decimal that reads back as the same 32-bit float.
std::string shortest(float value) {
  char buffer[32];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  return std::string(buffer, end);
}

}  // namespace

std::string serialize_state(const PersistedState& state) {
  std::string snapshot = state.snapshot ? shortest(*state.snapshot) : "null";
  std::string device;
  if (!state.device.empty()) device = ",\"device\":" + Json(state.device).dump();
  if (state.ducked) device += ",\"ducked\":" + shortest(*state.ducked);
  std::string others;
  for (const auto& other : state.others) {
    others += std::string(others.empty() ? "" : ",") + "{\"snapshot\":" + shortest(other.snapshot) +
              ",\"device\":" + Json(other.device).dump() +
              (other.ducked ? ",\"ducked\":" + shortest(*other.ducked) : std::string()) + "}";
  }
  if (!others.empty()) others = ",\"others\":[" + others + "]";
  return "{\"snapshot\":" + snapshot + ",\"active\":" + (state.active ? "true" : "false") + device + others + "}";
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
  auto ducked = value.find("ducked");
  if (ducked != value.end() && !ducked->is_null()) {
    if (!ducked->is_number()) return std::nullopt;
    out.ducked = static_cast<float>(ducked->get<double>());
  }
  auto others = value.find("others");
  if (others != value.end() && !others->is_null()) {
    if (!others->is_array()) return std::nullopt;
    for (const auto& other : *others) {
      auto level = other.is_object() ? other.find("snapshot") : other.end();
      auto name = other.is_object() ? other.find("device") : other.end();
      if (!other.is_object() || level == other.end() || !level->is_number() || name == other.end() ||
          !name->is_string())
        return std::nullopt;
      std::optional<float> lowered;
      auto at = other.find("ducked");
      if (at != other.end() && !at->is_null()) {
        if (!at->is_number()) return std::nullopt;
        lowered = static_cast<float>(at->get<double>());
      }
      out.others.push_back({static_cast<float>(level->get<double>()), name->get<std::string>(), lowered});
    }
  }
  return out;
}

std::filesystem::path state_path(ShellHandle& app) { return app.app_data_dir() / kStateFileName; }

Status audio_ducking_apply(ShellHandle& app, DuckingState& state, float percent) {
  // Outputs owed their level get it back before this dictation reads the
  // level it will later restore; each only its own.
  repay_owed(app, state);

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
    }
    const float lowered_to = std::clamp(target, 0.0f, 1.0f);
    if (auto ok = volume_of(state).set_level(base, lowered_to); !ok) {
      // The device the snapshot came from is gone: it is owed its level
      // until it comes back, and the new default is ducked afresh, once.
      auto present = volume_of(state).has_device(base.device);
      if (attempt == 0 && present && !present.value()) {
        {
          std::lock_guard guard(state.lock);
          if (state.lowered && state.reading) state.owed.push_back({*state.reading, state.lowered_to});
          state.has_snapshot = false;
          state.snapshot = 0.0f;
          state.reading.reset();
          state.lowered = false;
          state.applied = false;
          state.last_target = 0.0f;
          retry_in_background_locked(app, state);
        }
        save_state(app, state);
        continue;
      }
      // A failed set keeps the recorded target: the same percent is not
      // retried until a restore clears it.
      return ok;
    }
    {
      std::lock_guard guard(state.lock);
      state.lowered = true;
      state.lowered_to = lowered_to;
    }
    save_state(app, state);
    return ok_status();
  }
}

Status audio_ducking_restore(ShellHandle& app, DuckingState& state) { return restore_locked_out(app, state); }

bool repair_at_start_with(ShellHandle& app, platform::MasterVolume& volume) {
  auto left = repair_file(app, volume);
  return !left || left->empty();
}

void repair_at_start(ShellHandle& app, DuckingState& state) {
  auto left = repair_file(app, volume_of(state));
  if (!left || left->empty()) return;
  std::lock_guard guard(state.lock);
  state.owed = std::move(*left);
  retry_in_background_locked(app, state);
}

void follow_pages(ShellHandle& app, DuckingState& state) {
  app.facilities().on_page_replaced([&app, &state](ShellHandle&, std::string_view window) {
    if (window != "main") return;
    bool ducked;
    {
      std::lock_guard guard(state.lock);
      ducked = state.has_snapshot || state.applied;
    }
    if (!ducked) return;
    // The page that would have restored it is gone; its successor knows nothing of it.
    // In line with the commands: one that arrived earlier goes first.
    auto turn = state.turns->take();
    app.pool().submit([&app, &state, turn] {
      turn->wait();
      Released done{turn};
      if (auto restored = audio_ducking_restore(app, state); !restored)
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

void restore_at_exit(ShellHandle& app, DuckingState& state) {
  stop_repair_retries(state);
  // A command still holding the line must not keep the process from ending.
  auto turn = state.turns->take();
  (void)turn->wait(std::chrono::duration_cast<std::chrono::milliseconds>(kExitWaitLimit));
  (void)restore_locked_out(app, state);
  turn->release();
}

}  // namespace sorvel_desktop_lib::audio_ducking
