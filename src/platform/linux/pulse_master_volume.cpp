// Ducking on PulseAudio (and PipeWire's pulse server): the default sink's
// volume. Each call opens its own short connection, so a restarted sound
// server is picked up without keeping state here.
#include "platform/master_volume.h"

#include "platform/linux/lazy_library.h"
#include "platform/linux/pulse_owners.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <optional>

namespace sorvel_desktop_lib::platform {

namespace {

// Reads and sets sink volumes through libpulse, with PulseMasterVolume as the way in and
// Connection as the transport. Each method of PulseMasterVolume opens a Connection, which waits
// for its context to settle, and then sends requests that Connection::finish drives to their end.
// Answers arrive in callbacks that write to a local of the waiting function. Volumes are a
// pa_cvolume inside and a VolumeReading outside. This limit applies to each wait, not to a whole
// call: set_default_level can wait four times, so about 20 seconds.
constexpr auto kCallLimit = std::chrono::seconds(5);

// The calling thread drives the loop itself. Callbacks run inside run_until on that same thread,
// so the locals they fill need no lock.
class Connection {
 public:
  static Result<std::unique_ptr<Connection>> open() {
    auto conn = std::unique_ptr<Connection>(new Connection());
    // A null loop has two causes: the forwarder of pa_mainloop_new found no library, or the
    // library itself failed. Asking available() tells them apart.
    if (!conn->loop_) {
      if (!pulse_library().available())
        return errf("the sound server library cannot be loaded: {}", pulse_library().error());
      return err("pa_mainloop_new failed");
    }
    conn->context_.reset(pa_context_new(pa_mainloop_get_api(conn->loop_.get()), "Sorvel"));
    if (!conn->context_) return err("pa_context_new failed");
    // A null server name picks the default server, and the flag keeps libpulse from starting a
    // daemon when none runs. Success here means only that the attempt began.
    if (pa_context_connect(conn->context(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return err(conn->error_text());
    // A failed context ends this wait as well, so true means settled, not usable. The state check
    // further down sorts that out while the context can still give its error.
    bool ready = conn->run_until([&] {
      auto s = pa_context_get_state(conn->context());
      return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
    });
    if (!ready) return err("the sound server did not answer");
    if (pa_context_get_state(conn->context()) != PA_CONTEXT_READY) return err(conn->error_text());
    return conn;
  }

  ~Connection() {
    // open() can give up before there is a context, and then there is nothing to disconnect.
    if (context_) pa_context_disconnect(context());
    // The context goes before its loop.
    context_.reset();
  }

  pa_context* context() const { return context_.get(); }
  std::string error_text() const { return pa_strerror(pa_context_errno(context())); }

  // Iterates the loop until `done` holds, the connection breaks or the limit passes.
  bool run_until(const std::function<bool()>& done) {
    auto until = std::chrono::steady_clock::now() + kCallLimit;
    // The condition is tested before the state and the clock, so a result that has already arrived
    // counts even if the connection broke right after it.
    while (!done()) {
      auto s = pa_context_get_state(context());
      if (s != PA_CONTEXT_UNCONNECTED && !PA_CONTEXT_IS_GOOD(s)) return false;
      if (std::chrono::steady_clock::now() > until) return false;
      pa_mainloop* loop = loop_.get();
      // The timeout is in microseconds: an idle poll wakes after 100 ms, so the limit is overrun
      // by about that much at most.
      if (pa_mainloop_prepare(loop, 100'000) < 0 || pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0)
        return false;
    }
    return true;
  }

  // Runs `op` to its end; false when it could not start or did not end.
  bool finish(PulseOperationOwner op) {
    if (!op) return false;
    // A cancelled operation counts as ended too, which is why default_sink and set_sink_volume
    // also check what their callback left behind.
    bool ended = run_until([&] { return pa_operation_get_state(op.get()) != PA_OPERATION_RUNNING; });
    // After a cancel the callback is not called any more. Without it, a late answer could write to
    // a caller's local that is gone.
    if (!ended) pa_operation_cancel(op.get());
    return ended;
  }

 private:
  Connection() : loop_(pa_mainloop_new()) {}
  // Declared before context_, so that member destruction, which runs in reverse, also releases the
  // context first.
  PulseLoopOwner loop_;
  PulseContextOwner context_;
};

Result<std::string> default_sink(Connection& conn) {
  // Three outcomes: unset when the callback never ran, empty when the server named no default,
  // otherwise the name.
  std::optional<std::string> name;
  auto on_info = [](pa_context*, const pa_server_info* info, void* user) {
    auto* out = static_cast<std::optional<std::string>*>(user);
    *out = info && info->default_sink_name ? std::string(info->default_sink_name) : std::string();
  };
  if (!conn.finish(PulseOperationOwner(pa_context_get_server_info(conn.context(), on_info, &name))) || !name)
    return errf("audio ducking: reading the server's default output failed: {}", conn.error_text());
  if (name->empty()) return err("audio ducking: the sound server has no default output");
  return *name;
}

// The sink's volume, none when the server has no sink of that name.
Result<std::optional<pa_cvolume>> find_sink_volume(Connection& conn, const std::string& sink) {
  std::optional<pa_cvolume> volume;
  auto on_sink = [](pa_context*, const pa_sink_info* info, int eol, void* user) {
    if (eol == 0 && info) *static_cast<std::optional<pa_cvolume>*>(user) = info->volume;
  };
  // A name the server does not know ends the operation with an error, not
  // with an answer; that still counts as an answer here.
  if (!conn.finish(PulseOperationOwner(pa_context_get_sink_info_by_name(conn.context(), sink.c_str(), on_sink, &volume))))
    return errf("audio ducking: asking for {} failed: {}", sink, conn.error_text());
  return volume;
}

// Unlike find_sink_volume, treats an unknown sink as an error, for callers that cannot go on
// without a volume.
Result<pa_cvolume> sink_volume(Connection& conn, const std::string& sink) {
  auto found = find_sink_volume(conn, sink);
  if (found && *found) return **found;
  return errf("audio ducking: reading the volume of {} failed: {}", sink, conn.error_text());
}

VolumeReading reading_of(const std::string& sink, const pa_cvolume& volume) {
  VolumeReading reading;
  reading.device = sink;
  // The loudest channel sets the level: 32768 and 65536 give 65536 / 65536 = 1.0. A sink amplified
  // to 98304 reads as 1.5.
  reading.level = static_cast<float>(static_cast<double>(pa_cvolume_max(&volume)) / PA_VOLUME_NORM);
  reading.channels.assign(volume.values, volume.values + volume.channels);
  return reading;
}

Status set_sink_volume(Connection& conn, const std::string& sink, const pa_cvolume& volume) {
  // The server's verdict is 1 or 0; -1 remains when no verdict came, and fails the same test.
  int success = -1;
  auto on_done = [](pa_context*, int ok, void* user) { *static_cast<int*>(user) = ok; };
  if (!conn.finish(PulseOperationOwner(pa_context_set_sink_volume_by_name(conn.context(), sink.c_str(), &volume, on_done, &success))) ||
      success != 1)
    return errf("audio ducking: setting the volume of {} failed: {}", sink, conn.error_text());
  return ok_status();
}

// 0.5 becomes 32768, and 1.7 is clamped to 65536, so a level never amplifies a sink beyond normal
// volume.
pa_volume_t to_raw(float level) {
  double clamped = std::clamp(static_cast<double>(level), 0.0, 1.0);
  return static_cast<pa_volume_t>(std::lround(clamped * PA_VOLUME_NORM));
}

// No channels give a pa_cvolume that pa_cvolume_valid rejects, which sends scale_to to the sink's
// current volume. Channels past PA_CHANNELS_MAX are dropped, as the array has no room for them.
pa_cvolume from_channels(const std::vector<std::uint32_t>& channels) {
  pa_cvolume cv{};
  cv.channels = static_cast<std::uint8_t>(std::min<std::size_t>(channels.size(), PA_CHANNELS_MAX));
  for (std::size_t i = 0; i < cv.channels; ++i) cv.values[i] = channels[i];
  return cv;
}

Status scale_to(Connection& conn, const std::string& sink, pa_cvolume base, float level) {
  if (!pa_cvolume_valid(&base)) {
    auto current = sink_volume(conn, sink);
    if (!current) return std::move(current).take_error();
    base = *current;
  }
  // The target is for the loudest channel. With base 32768 / 65536 and level 0.5 it is 32768, and
  // scaling gives 16384 / 32768; a silent base gets 32768 on each channel.
  pa_volume_t target = to_raw(level);
  // pa_cvolume_scale keeps the balance but cannot scale a silent sink up.
  if (pa_cvolume_max(&base) == PA_VOLUME_MUTED)
    pa_cvolume_set(&base, base.channels, target);
  else
    pa_cvolume_scale(&base, target);
  return set_sink_volume(conn, sink, base);
}

class PulseMasterVolume : public MasterVolume {
 public:
  Result<VolumeReading> read() override {
    auto conn = Connection::open();
    if (!conn) return errf("audio ducking: connecting to the sound server failed: {}", conn.error());
    auto sink = default_sink(**conn);
    if (!sink) return std::move(sink).take_error();
    auto volume = sink_volume(**conn, *sink);
    if (!volume) return std::move(volume).take_error();
    return reading_of(*sink, *volume);
  }

  // The level is absolute, not a share of base.level. Starting from the saved channels keeps the
  // balance even after an earlier call with level 0 wiped it from the sink.
  Status set_level(const VolumeReading& base, float level) override {
    auto conn = Connection::open();
    if (!conn) return errf("audio ducking: connecting to the sound server failed: {}", conn.error());
    return scale_to(**conn, base.device, from_channels(base.channels), level);
  }

  Status put_back(const VolumeReading& reading) override {
    auto conn = Connection::open();
    if (!conn) return errf("audio ducking: connecting to the sound server failed: {}", conn.error());
    pa_cvolume cv = from_channels(reading.channels);
    // Raw channels go back unrounded and may exceed normal volume. A reading without usable
    // channels falls back to its level, which is clamped at 1.0.
    if (!pa_cvolume_valid(&cv)) return scale_to(**conn, reading.device, cv, reading.level);
    return set_sink_volume(**conn, reading.device, cv);
  }

  Status set_device_level(const std::string& device, float level) override {
    auto conn = Connection::open();
    if (!conn) return errf("audio ducking: connecting to the sound server failed: {}", conn.error());
    // The empty pa_cvolume is deliberately invalid: it makes scale_to read the sink's present
    // balance first.
    return scale_to(**conn, device, pa_cvolume{}, level);
  }

  Result<bool> has_device(const std::string& device) override {
    auto conn = Connection::open();
    if (!conn) return errf("audio ducking: connecting to the sound server failed: {}", conn.error());
    auto found = find_sink_volume(**conn, device);
    if (!found) return std::move(found).take_error();
    return found->has_value();
  }

  Result<std::optional<VolumeReading>> read_device(const std::string& device) override {
    auto conn = Connection::open();
    if (!conn) return errf("audio ducking: connecting to the sound server failed: {}", conn.error());
    auto found = find_sink_volume(**conn, device);
    if (!found) return std::move(found).take_error();
    // An absent sink is a successful answer holding nothing; an error means the question itself
    // failed.
    if (!*found) return std::optional<VolumeReading>();
    return std::optional<VolumeReading>(reading_of(device, **found));
  }

  Status set_default_level(float level) override {
    auto conn = Connection::open();
    if (!conn) return errf("audio ducking: connecting to the sound server failed: {}", conn.error());
    auto sink = default_sink(**conn);
    if (!sink) return std::move(sink).take_error();
    return scale_to(**conn, *sink, pa_cvolume{}, level);
  }
};

}  // namespace

std::shared_ptr<MasterVolume> system_master_volume() {
  // One object serves all callers. It has no fields, so calls share no connection through it.
  static auto volume = std::make_shared<PulseMasterVolume>();
  return volume;
}

}  // namespace sorvel_desktop_lib::platform
