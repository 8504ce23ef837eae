// The capture worker thread shared by dictation and the capture mix: opens the
// input stream, acknowledges, then obeys Stop / Park / Resume / StreamError
// while the driver's thread delivers samples.
#pragma once

#include "core/result.h"
#include "microphone/processing.h"
#include "microphone/sync.h"
#include "platform/audio_input.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace sorvel_desktop_lib::microphone {

struct WorkerCommand {
  // ShortBuffers: a stop waits for a tail's end; the usual buffers come back at the park.
  enum class Kind { Stop, Park, Resume, StreamError, ShortBuffers };
  Kind kind = Kind::Stop;
  std::string text;                         // StreamError
  std::optional<OneShotSender<bool>> resumed;  // Resume: answered once delivery is back on

  static WorkerCommand stop() { return {Kind::Stop, {}, std::nullopt}; }
  static WorkerCommand park() { return {Kind::Park, {}, std::nullopt}; }
  static WorkerCommand short_buffers() { return {Kind::ShortBuffers, {}, std::nullopt}; }
  static WorkerCommand stream_error(std::string t) { return {Kind::StreamError, std::move(t), std::nullopt}; }
  static WorkerCommand resume(OneShotSender<bool> reply) { return {Kind::Resume, {}, std::move(reply)}; }
};

using WorkerQueue = CommandQueue<WorkerCommand>;

struct CaptureConfig {
  std::optional<std::string> device_label;
  std::uint32_t sample_rate_hz = 16000;
  CaptureFlags flags;
};

// Which device a worker opened, so that a parked stream is resumed only while
// it is still the one a new start means. Filled by the worker thread before it
// acknowledges; the session is the worker's and goes away with it.
struct OpenedDevice {
  std::weak_ptr<platform::AudioSession> session;
  std::string device_id;
  std::string default_at_open;  // the system's default input then (starts without a label)
};

struct WorkerSpec {
  std::shared_ptr<platform::AudioInputBackend> backend;
  CaptureConfig config;
  CaptureCallbacks callbacks;
  std::shared_ptr<FlushGate> flush;  // may be null
  std::shared_ptr<Clock> clock;
  std::chrono::nanoseconds keep_warm{std::chrono::seconds(15)};
  std::shared_ptr<OpenedDevice> opened;  // may be null
};

struct WorkerLinks {
  std::shared_ptr<WorkerQueue> commands;
  // Empty text: the stream is open and playing; otherwise the set-up failure.
  OneShotSender<std::string> ack;
  OneShotSender<bool> done;
  // Runs last on the worker thread, after `done`.
  std::function<void()> on_exit;
};

// The input stream set-up: device by label or default, native configuration,
// converter, processor and stream. Errors are the texts the page classifies.
struct OpenStream {
  std::shared_ptr<platform::AudioSession> session;
  std::unique_ptr<platform::InputStream> stream;
  // Turns delivery back on after a park, starting with the latest parked buffer.
  std::function<void()> resume;
  std::string device_id;
  std::string default_at_open;
};
Result<OpenStream> mic_stream_setup(const WorkerSpec& spec, std::shared_ptr<WorkerQueue> commands);

// A worker's thread, owned: ending the owner asks the worker to stop, then
// waits for its thread. Whoever gives up waiting for a worker hands this on
// to someone who can still wait, never lets the thread run loose: its
// callbacks reach objects its owner's owner destroys.
class WorkerThread {
 public:
  WorkerThread() = default;
  WorkerThread(std::thread thread, std::shared_ptr<WorkerQueue> commands, std::shared_ptr<std::atomic<bool>> finished)
      : thread_(std::move(thread)), commands_(std::move(commands)), finished_(std::move(finished)) {}
  WorkerThread(WorkerThread&&) noexcept = default;
  WorkerThread& operator=(WorkerThread&& other) noexcept;
  ~WorkerThread() { stop_and_join(); }

  bool running() const { return thread_.joinable(); }
  // The thread is past its last call into anything: joining it returns at once.
  bool finished() const { return !finished_ || finished_->load(std::memory_order_acquire); }
  // Sends Stop (a worker in its command loop closes its stream and ends).
  void stop();
  void stop_and_join();

 private:
  std::thread thread_;
  std::shared_ptr<WorkerQueue> commands_;
  std::shared_ptr<std::atomic<bool>> finished_;
};

// Starts the worker thread; fails only when no thread can be made.
Result<WorkerThread> spawn_worker(WorkerSpec spec, WorkerLinks links);

// The command loop; returns when the worker must close its stream. `resume`
// turns delivery back on (by default it only sets the enabled flag);
// `short_buffers` asks the stream for short buffers or the usual ones.
void mic_worker_run(const WorkerSpec& spec, WorkerQueue& commands, const std::function<void()>& resume = {},
                    const std::function<void(bool)>& short_buffers = {});

}  // namespace sorvel_desktop_lib::microphone
