/*
 * Captures the microphone and sends its audio out as "capture:chunk" events of one fixed-size
 * frame each. Bytes flow from the worker's on_chunk callback into a ByteQueue, from there to the
 * framing thread in audio_mix_loop, and through a Framer to the event sink. Start waits for the
 * worker's acknowledgement before it creates the framing thread, and stores the Mix in the slot
 * only once both run. Ending a Mix sets the shared stop flag, tells the worker to stop, then waits
 * for both threads. A start without microphone_only brings the worker up, ends it again and
 * returns an error.
 */
#include "audio_mix/audio_mix.h"

#include "microphone/processing.h"
#include "microphone/worker.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace sorvel_desktop_lib::audio_mix {

namespace {

using namespace std::chrono_literals;
using microphone::WorkerCommand;
using microphone::WorkerQueue;

constexpr auto kMixWait = 50ms;
constexpr char kSystemAudioUnsupported[] = "unsupported: system audio capture is macOS only";

// Byte vectors from the mix's microphone worker to the framing thread. The
// worker's end marks itself gone when the worker ends; what is queued is
// still read first.
class ByteQueue {
 public:
  enum class Got { Bytes, Timeout, End };

  void send(std::span<const std::uint8_t> bytes) {
    {
      std::lock_guard lock(mutex_);
      // With no reader left the queue would only grow, for instance under a worker that outlives
      // its mix, so later chunks are dropped here.
      if (receiver_gone_) return;
      items_.emplace_back(bytes.begin(), bytes.end());
    }
    wake_.notify_one();
  }
  void senders_gone() {
    {
      std::lock_guard lock(mutex_);
      senders_gone_ = true;
    }
    wake_.notify_all();
  }
  void receiver_gone() {
    std::lock_guard lock(mutex_);
    receiver_gone_ = true;
    items_.clear();
  }
  // Waits at most `limit` for one vector. Queued items win over the end mark, so End is answered
  // only once the queue is empty; Timeout leaves `out` untouched.
  Got receive_for(std::chrono::milliseconds limit, std::vector<std::uint8_t>& out) {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, limit, [&] { return !items_.empty() || senders_gone_; });
    if (!items_.empty()) {
      out = std::move(items_.front());
      items_.pop_front();
      return Got::Bytes;
    }
    return senders_gone_ ? Got::End : Got::Timeout;
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::vector<std::uint8_t>> items_;
  bool senders_gone_ = false;
  bool receiver_gone_ = false;
};

// The frame becomes a JSON array of numbers, one per byte: 3200 elements for a frame of 1600
// samples.
Json frame_payload(std::span<const std::uint8_t> frame) {
  Json array = Json::array();
  array.get_ref<Json::array_t&>().reserve(frame.size());
  for (std::uint8_t b : frame) array.push_back(b);
  return array;
}

void audio_mix_loop(std::shared_ptr<ByteQueue> data, std::shared_ptr<std::atomic<bool>> stop,
                    shell::EventSink* events) {
  Framer framer;
  std::vector<std::uint8_t> bytes;
  auto emit = [events](std::span<const std::uint8_t> frame) {
    events->emit_all("capture:chunk", frame_payload(frame));
  };
  // The wait is bounded so that a silent worker cannot hide the stop flag: it is looked at again
  // after at most about 50 ms. Once it is set, vectors still queued are discarded rather than
  // framed.
  while (!stop->load()) {
    auto got = data->receive_for(kMixWait, bytes);
    if (got == ByteQueue::Got::End) break;
    if (got == ByteQueue::Got::Bytes) framer.push(bytes, emit);
  }
  data->receiver_gone();
}

}  // namespace

// Both threads emit through the runtime's event sink, so a mix is never let
// go of while they run: ending it stops both and waits for them.
class Mix {
 public:
  Mix(microphone::MicrophoneState& mic, microphone::WorkerThread worker, std::shared_ptr<WorkerQueue> commands,
      microphone::OneShotReceiver<bool> done, std::chrono::milliseconds limit)
      : mic(mic), mic_worker(std::move(worker)), mic_commands(std::move(commands)), worker_done(std::move(done)),
        wait_limit(limit) {}
  ~Mix() { finish(); }
  Mix(const Mix&) = delete;
  Mix& operator=(const Mix&) = delete;

  void finish() {
    // Set before the wait for the worker, so the framing thread can already wind down even if the
    // worker is stuck.
    stop->store(true);
    mic_commands->send(WorkerCommand::stop());
    // A worker stuck in the audio server past the limit is joined by the
    // microphone's state instead, which outlives this one.
    if (worker_done.wait_for(wait_limit) == microphone::WaitOutcome::TimedOut)
      mic.keep_until_ended(std::move(mic_worker));
    else
      mic_worker.stop_and_join();
    // Not joinable when the thread was never started or an earlier finish joined it; the
    // destructor calls finish again after an explicit one.
    if (framing.joinable()) framing.join();
  }

  microphone::MicrophoneState& mic;
  microphone::WorkerThread mic_worker;
  std::shared_ptr<WorkerQueue> mic_commands;
  microphone::OneShotReceiver<bool> worker_done;
  std::chrono::milliseconds wait_limit;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::thread framing;
};

// Samples before `head_` have already gone out, and what follows waits for the next call. Pushing
// 2000 samples emits one frame and keeps 400; 1200 more complete the second frame and empty the
// buffer.
void Framer::push(std::span<const std::uint8_t> bytes,
                  const std::function<void(std::span<const std::uint8_t>)>& emit) {
  // The low byte comes first: 0x34, 0x12 gives 0x1234. The bound `i + 1` skips an odd last byte,
  // which is not carried over to the next vector.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    samples_.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[i] | (bytes[i + 1] << 8))));
  while (samples_.size() - head_ >= kFrameSamples) {
    frame_.resize(kFrameSamples * 2);
    for (std::size_t i = 0; i < kFrameSamples; ++i) {
      auto v = static_cast<std::uint16_t>(samples_[head_ + i]);
      frame_[2 * i] = static_cast<std::uint8_t>(v & 0xff);
      frame_[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
    }
    head_ += kFrameSamples;
    // The span points into `frame_`, which the next frame overwrites, so `emit` must copy whatever
    // it wants to keep.
    emit(frame_);
  }
  if (head_ > 0 && head_ == samples_.size()) {
    samples_.clear();
    head_ = 0;
  } else if (head_ >= 4 * kFrameSamples) {
    // Moving the remainder down only after four frames (6400 samples) spares an erase on every
    // push while still bounding the sent samples kept in front.
    samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
}

Status start_capture_mix(ShellHandle& app, AudioMixState& state, microphone::MicrophoneState& mic,
                         bool microphone_only) {
  return state.slot.with([&](MixSlot& slot) -> Status {
    if (slot.mix) return coded_err(error_code::kAlreadyRunning, "already running");
    // This flag belongs to the microphone's state and is shared with the worker through its
    // config, so a mute left from before would silence the mix.
    mic.muted->store(false);

    auto data = std::make_shared<ByteQueue>();
    auto clock = mic.clock();
    auto commands = std::make_shared<WorkerQueue>(clock);
    auto enabled = std::make_shared<std::atomic<bool>>(true);
    auto reset = std::make_shared<std::atomic<bool>>(false);
    auto [ack_tx, ack_rx] = microphone::make_one_shot<std::string>();
    auto [done_tx, done_rx] = microphone::make_one_shot<bool>();

    microphone::WorkerSpec spec;
    spec.backend = mic.backend();
    spec.config = microphone::CaptureConfig{std::nullopt, 16000, microphone::CaptureFlags{mic.muted, enabled, reset}};
    spec.clock = clock;
    spec.keep_warm = mic.options().keep_warm;
    shell::EventSink* events = &app.events();
    spec.callbacks.on_chunk = [data, enabled](std::span<const std::uint8_t> bytes) {
      if (enabled->load(std::memory_order_acquire)) data->send(bytes);
    };
    spec.callbacks.on_level = [events](microphone::MicLevel level) {
      events->emit_to("island", "island:mic-level", Json{{"rms", level.rms}, {"peak", level.peak}});
    };
    spec.callbacks.on_error = [events](std::string text) { events->emit_all("capture:error", Json(text)); };

    microphone::WorkerLinks links;
    links.commands = commands;
    links.ack = std::move(ack_tx);
    links.done = std::move(done_tx);
    // Lets the framing thread drain the queue and end by itself when the worker exits without a
    // stop.
    links.on_exit = [data] { data->senders_gone(); };
    auto spawned = microphone::spawn_worker(std::move(spec), std::move(links));
    if (!spawned) return err("microphone start failed: " + spawned.error());
    microphone::WorkerThread worker = std::move(spawned).value();

    std::string ack;
    switch (ack_rx.wait_for(mic.options().wait_limit, &ack)) {
      case microphone::WaitOutcome::TimedOut:
        mic.keep_until_ended(std::move(worker));
        return err("microphone start failed: microphone worker did not start in time");
      case microphone::WaitOutcome::Dropped:
        mic.keep_until_ended(std::move(worker));
        return err("microphone worker died before ack");
      case microphone::WaitOutcome::Value:
        break;
    }
    // An empty acknowledgement means the capture started; any other text is the reason it did not.
    if (!ack.empty()) {
      mic.keep_until_ended(std::move(worker));
      return err("microphone start failed: " + ack);
    }

    auto mix = std::make_shared<Mix>(mic, std::move(worker), commands, std::move(done_rx), mic.options().wait_limit);
    if (!microphone_only) {
      // No framing thread will read this queue, so it is closed first and chunks arriving while
      // the worker stops are not piled up.
      data->receiver_gone();
      mix->finish();
      return err(kSystemAudioUnsupported);
    }

    try {
      // The thread gets its own shared references to the queue and the stop flag, but only a plain
      // pointer to the event sink, which must therefore outlive it.
      mix->framing = std::thread(audio_mix_loop, data, mix->stop, events);
    } catch (const std::system_error& e) {
      mix->finish();
      return errf("spawn mix thread failed: {}", e.what());
    }
    // From here another start is refused until stop_capture_mix empties the slot; a worker ending
    // by itself does not empty it.
    slot.mix = std::move(mix);
    return ok_status();
  });
}

// Succeeds when no mix is running. Otherwise it blocks until the framing thread has ended and the
// worker has ended or exceeded the wait limit.
Status stop_capture_mix(AudioMixState& state) {
  std::shared_ptr<Mix> mix;
  auto taken = state.slot.with([&](MixSlot& slot) -> Status {
    mix = std::move(slot.mix);
    slot.mix.reset();
    return ok_status();
  });
  if (!taken) return taken;
  // Outside the state's lock: the wait is for threads that never take it.
  if (mix) mix->finish();
  return ok_status();
}

}  // namespace sorvel_desktop_lib::audio_mix
