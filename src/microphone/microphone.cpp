#include "microphone/microphone.h"

#include "core/turnstile.h"

#include "microphone/processing.h"
#include "microphone/sync.h"
#include "microphone/worker.h"
#include "platform/audio_input.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <vector>

namespace sorvel_desktop_lib::microphone {

namespace {

using ChunkSink = std::function<void(std::span<const std::uint8_t>)>;

// The channel of the latest successful start; swapped when a parked worker resumes.
struct SinkSlot {
  std::shared_mutex mutex;
  ChunkSink sink;
  shell::ChannelPtr channel;  // the page end of `sink`
};

ChunkSink channel_sink(shell::ChannelPtr channel) {
  return [channel = std::move(channel)](std::span<const std::uint8_t> bytes) {
    if (!channel || channel->closed()) return;
    channel->send_serialized(pcm_chunk_json(bytes));
  };
}

// Called once delivery is off: the write lock waits for a chunk being sent,
// and later chunks see `enabled` false under the read lock, so the marker is
// the channel's last message.
void send_end(SinkSlot& slot) {
  std::unique_lock write(slot.mutex);
  if (slot.channel && !slot.channel->closed()) slot.channel->send_serialized(std::string(kPcmEndMessage));
}

}  // namespace

struct WorkerHandle {
  WorkerThread thread;
  OneShotReceiver<bool> worker_done;
  std::shared_ptr<WorkerQueue> commands;
  std::optional<std::string> device_label;
  std::uint32_t sample_rate_hz = 0;
  std::shared_ptr<std::atomic<bool>> enabled;  // the worker's identity
  std::shared_ptr<std::atomic<bool>> reset;
  std::shared_ptr<SinkSlot> chunk_sink;
  std::shared_ptr<FlushGate> flush;
  std::shared_ptr<OpenedDevice> opened;
};

struct MicrophoneShared {
  std::mutex slot_mutex;
  std::optional<WorkerHandle> slot;
  // Workers told to stop that had not ended when their caller stopped
  // waiting; joined once they have, and at the latest when this goes.
  std::vector<WorkerThread> retired;
  MicrophoneOptions options;
  // Stops with a tail whose turn comes before this one end it at the next
  // buffer: a stop without a tail arrived after them (slot_mutex).
  std::uint64_t cut_before = 0;

  MicrophoneShared() = default;
  MicrophoneShared(const MicrophoneShared&) = delete;
  MicrophoneShared& operator=(const MicrophoneShared&) = delete;
  ~MicrophoneShared() { join_all(); }

  void retire(WorkerThread thread) {
    if (!thread.running()) return;
    thread.stop();
    std::lock_guard guard(slot_mutex);
    retired.push_back(std::move(thread));
  }
  // Joins the retired workers that have ended; never waits for one that has not.
  void reap() {
    std::vector<WorkerThread> ended;
    {
      std::lock_guard guard(slot_mutex);
      for (auto it = retired.begin(); it != retired.end();) {
        if (it->finished()) {
          ended.push_back(std::move(*it));
          it = retired.erase(it);
        } else {
          ++it;
        }
      }
    }
    // Outside the lock: a worker's last step takes it.
  }
  // Every worker told to stop first, then waited for: the waits overlap.
  void join_all() {
    std::vector<WorkerThread> all;
    {
      std::lock_guard guard(slot_mutex);
      all.swap(retired);
    }
    for (auto& worker : all) worker.stop();
    all.clear();
  }
};

namespace {

std::optional<WorkerHandle> take_handle(MicrophoneShared& shared) {
  std::lock_guard guard(shared.slot_mutex);
  std::optional<WorkerHandle> taken = std::move(shared.slot);
  shared.slot.reset();
  return taken;
}

// Stops a worker that is no longer in the slot and waits until its device is
// closed; one that takes longer is left to the shared state to join.
Status stop_and_wait(MicrophoneShared& shared, WorkerHandle& handle, std::chrono::milliseconds limit) {
  handle.reset->store(true);
  handle.enabled->store(false);
  handle.commands->send(WorkerCommand::stop());
  if (handle.worker_done.wait_for(limit) == WaitOutcome::TimedOut) {
    shared.retire(std::move(handle.thread));
    return err("microphone worker did not stop in time");
  }
  // Past "done" the worker only drops its slot, if still there, and ends.
  handle.thread.stop_and_join();
  return ok_status();
}

// A parked stream stays on the device it opened (streams are pinned), so a
// user who picked another default input, or whose label now names another
// device, gets a fresh start. One question to the sound server.
bool parked_device_still_meant(const OpenedDevice& opened, const std::optional<std::string>& label) {
  auto session = opened.session.lock();
  if (!session) return false;
  if (!label) {
    auto name = session->default_input_name();
    return name && name.value() == opened.default_at_open;
  }
  auto listed = session->devices();
  if (!listed) return false;
  for (const auto& device : listed.value())
    if (device.name && *device.name == *label) return device.id == opened.device_id;
  return false;
}

// Called by the worker itself as it ends, too: its own thread goes to the
// retired list rather than being joined from within.
void drop_if_current(MicrophoneShared& shared, const std::shared_ptr<std::atomic<bool>>& enabled) {
  std::lock_guard guard(shared.slot_mutex);
  if (!shared.slot || shared.slot->enabled != enabled) return;
  if (shared.slot->thread.running()) shared.retired.push_back(std::move(shared.slot->thread));
  shared.slot.reset();
}

}  // namespace

MicrophoneState::MicrophoneState() : shared(std::make_shared<MicrophoneShared>()) {}

MicrophoneState::~MicrophoneState() {
  if (!shared) return;
  // Every worker is told to stop before any is waited for, and all are joined
  // here: their callbacks reach the runtime, which goes after us.
  if (auto handle = take_handle(*shared)) {
    handle->reset->store(true);
    handle->enabled->store(false);
    shared->retire(std::move(handle->thread));
  }
  shared->join_all();
}

void MicrophoneState::keep_until_ended(WorkerThread worker) { shared->retire(std::move(worker)); }

void MicrophoneState::configure(MicrophoneOptions options) { shared->options = std::move(options); }

const MicrophoneOptions& MicrophoneState::options() const { return shared->options; }

std::shared_ptr<platform::AudioInputBackend> MicrophoneState::backend() const {
  if (shared->options.backend) return shared->options.backend;
  return platform::system_audio_input();
}

std::shared_ptr<Clock> MicrophoneState::clock() const {
  return shared->options.clock ? shared->options.clock : system_clock();
}

bool MicrophoneState::has_worker() const {
  std::lock_guard guard(shared->slot_mutex);
  return shared->slot.has_value();
}

bool MicrophoneState::delivering() const {
  std::lock_guard guard(shared->slot_mutex);
  return shared->slot && shared->slot->enabled->load();
}

Status microphone_start(ShellHandle& app, MicrophoneState& state, std::uint32_t sample_rate,
                        std::optional<std::string> device_label, shell::ChannelPtr channel) {
  std::shared_ptr<MicrophoneShared> shared = state.shared;
  ChunkSink sink = channel_sink(channel);
  const MicrophoneOptions& options = shared->options;

  {
    std::unique_lock slot(shared->slot_mutex);
    if (shared->slot && shared->slot->sample_rate_hz == sample_rate && shared->slot->device_label == device_label) {
      WorkerHandle& handle = *shared->slot;
      if (handle.enabled->load()) {
        // A page that reloaded mid-capture left its worker delivering into a
        // closed channel; the new page takes that capture over.
        std::unique_lock write(handle.chunk_sink->mutex);
        if (handle.chunk_sink->channel && handle.chunk_sink->channel->closed()) {
          handle.chunk_sink->sink = sink;
          handle.chunk_sink->channel = channel;
          handle.reset->store(true);
          return ok_status();
        }
        return coded_err(error_code::kAlreadyRunning, "already running");
      }
      auto opened = handle.opened;
      auto identity = handle.enabled;
      slot.unlock();
      // No other command runs meanwhile (we hold the turn); the worker may
      // only end, which the check below sees.
      const bool same_device = !opened || parked_device_still_meant(*opened, device_label);
      slot.lock();
      if (same_device && shared->slot && shared->slot->enabled == identity) {
        WorkerHandle& parked = *shared->slot;
        {
          std::unique_lock write(parked.chunk_sink->mutex);
          parked.chunk_sink->sink = sink;
          parked.chunk_sink->channel = channel;
        }
        auto commands = parked.commands;
        slot.unlock();
        // The worker confirms; if it ended meanwhile the reply is dropped and we
        // open the device afresh instead of "resuming" into silence.
        auto [reply, resumed] = make_one_shot<bool>();
        if (commands->send(WorkerCommand::resume(std::move(reply))) &&
            resumed.wait_for(options.wait_limit) == WaitOutcome::Value)
          return ok_status();
      }
    }
  }

  shared->reap();
  if (auto old = take_handle(*shared)) {
    if (auto stopped = stop_and_wait(*shared, *old, options.wait_limit); !stopped) return stopped;
  }

  auto enabled = std::make_shared<std::atomic<bool>>(true);
  auto reset = std::make_shared<std::atomic<bool>>(false);
  auto sink_slot = std::make_shared<SinkSlot>();
  sink_slot->sink = sink;
  sink_slot->channel = channel;
  auto clock = state.clock();
  auto commands = std::make_shared<WorkerQueue>(clock);
  auto flush = std::make_shared<FlushGate>();
  auto [ack_tx, ack_rx] = make_one_shot<std::string>();
  auto [done_tx, done_rx] = make_one_shot<bool>();

  state.muted->store(false);

  WorkerSpec spec;
  spec.backend = state.backend();
  spec.config = CaptureConfig{device_label, sample_rate, CaptureFlags{state.muted, enabled, reset}};
  spec.flush = flush;
  spec.clock = clock;
  spec.keep_warm = options.keep_warm;
  auto opened = std::make_shared<OpenedDevice>();
  spec.opened = opened;
  shell::EventSink* events = &app.events();
  spec.callbacks.on_chunk = [enabled, sink_slot](std::span<const std::uint8_t> bytes) {
    std::shared_lock read(sink_slot->mutex);
    if (!enabled->load(std::memory_order_acquire)) return;
    if (sink_slot->sink) sink_slot->sink(bytes);
  };
  spec.callbacks.on_level = [events](MicLevel level) {
    events->emit_to("island", "island:mic-level", Json{{"rms", level.rms}, {"peak", level.peak}});
  };
  spec.callbacks.on_error = [events](std::string text) { events->emit_all("microphone:error", Json(text)); };

  WorkerLinks links;
  links.commands = commands;
  links.ack = std::move(ack_tx);
  links.done = std::move(done_tx);
  std::weak_ptr<MicrophoneShared> weak = shared;
  links.on_exit = [weak, enabled] {
    if (auto alive = weak.lock()) drop_if_current(*alive, enabled);
  };

  auto spawned = spawn_worker(std::move(spec), std::move(links));
  if (!spawned) return std::move(spawned).take_error();
  WorkerThread thread = std::move(spawned).value();

  std::string ack;
  switch (ack_rx.wait_for(options.wait_limit, &ack)) {
    case WaitOutcome::TimedOut:
      // Still opening the device: it closes it again once it finds nobody waiting.
      shared->retire(std::move(thread));
      return err("microphone worker did not start in time");
    case WaitOutcome::Dropped:
      shared->retire(std::move(thread));
      return err("worker thread died before ack");
    case WaitOutcome::Value:
      break;
  }
  if (!ack.empty()) {
    shared->retire(std::move(thread));
    return err(ack);
  }

  std::lock_guard slot(shared->slot_mutex);
  shared->slot = WorkerHandle{std::move(thread), std::move(done_rx), commands, std::move(device_label), sample_rate,
                              enabled, reset, sink_slot, flush, std::move(opened)};
  return ok_status();
}

void end_tails_ahead(MicrophoneState& state, std::uint64_t place) {
  MicrophoneShared& shared = *state.shared;
  std::lock_guard slot(shared.slot_mutex);
  shared.cut_before = std::max(shared.cut_before, place);
  if (shared.slot && shared.slot->flush) shared.slot->flush->hurry();
}

Status microphone_stop(ShellHandle&, MicrophoneState& state, bool keep_warm,
                       std::optional<std::chrono::system_clock::time_point> tail_until) {
  std::shared_ptr<MicrophoneShared> shared = state.shared;
  // In our turn the line serves our own place.
  const std::uint64_t place = state.turns->serving();
  const MicrophoneOptions& options = shared->options;

  // The tail's end by the capture's clock, counted once it is our turn.
  std::chrono::nanoseconds tail{0};
  if (tail_until) {
    auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(*tail_until - std::chrono::system_clock::now());
    tail = std::clamp<std::chrono::nanoseconds>(left, std::chrono::nanoseconds(0), options.longest_tail);
  }
  const MonoTime tail_end = state.clock()->now() + tail;

  std::shared_ptr<std::atomic<bool>> enabled;
  std::shared_ptr<std::atomic<bool>> reset;
  std::shared_ptr<WorkerQueue> commands;
  std::shared_ptr<FlushGate> flush;
  std::shared_ptr<SinkSlot> sink;
  std::optional<std::uint64_t> flushing;
  bool with_tail = false;
  {
    std::lock_guard slot(shared->slot_mutex);
    if (!shared->slot) return ok_status();
    enabled = shared->slot->enabled;
    reset = shared->slot->reset;
    commands = shared->slot->commands;
    flush = shared->slot->flush;
    sink = shared->slot->chunk_sink;
    // Let the driver thread hand over what it still holds before delivery
    // stops; asked under the lock, so a stop that comes later can hurry it.
    with_tail = tail_until && shared->cut_before <= place && tail.count() > 0;
    if (enabled->load() && flush) flushing = flush->request(with_tail ? std::optional<MonoTime>(tail_end) : std::nullopt);
  }
  if (flushing) {
    // The end is known moments after it comes, not a whole usual buffer later.
    if (with_tail) commands->send(WorkerCommand::short_buffers());
    flush->wait(*flushing, std::chrono::steady_clock::now() + (with_tail ? tail : std::chrono::nanoseconds(0)) +
                               options.flush_limit);
  }

  if (keep_warm) {
    if (enabled->exchange(false)) {
      reset->store(true);
      send_end(*sink);
      if (!commands->send(WorkerCommand::park())) drop_if_current(*shared, enabled);
    }
    return ok_status();
  }

  shared->reap();
  auto handle = take_handle(*shared);
  if (!handle) return ok_status();  // the worker ended on its own meanwhile
  const bool was_delivering = handle->enabled->load();
  Status stopped = stop_and_wait(*shared, *handle, options.wait_limit);
  if (was_delivering) send_end(*handle->chunk_sink);
  return stopped;
}

Result<std::string> microphone_request_permission(ShellHandle&) {
  // PulseAudio has no per-application microphone permission.
  return std::string("granted");
}

}  // namespace sorvel_desktop_lib::microphone
