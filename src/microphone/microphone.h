#pragma once

#include "core/result.h"
#include "core/turnstile.h"
#include "shell/handle.h"
#include "shell/host.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace sorvel_desktop_lib::platform {
class AudioInputBackend;
}

namespace sorvel_desktop_lib::microphone {

class Clock;
class WorkerThread;
struct MicrophoneShared;  // the worker slot and its locks, shared with worker threads

// What a capture depends on; tests replace the backend, the clock and the times.
struct MicrophoneOptions {
  std::shared_ptr<platform::AudioInputBackend> backend;  // null: the system's
  std::shared_ptr<Clock> clock;                          // null: steady clock
  std::chrono::nanoseconds keep_warm{std::chrono::seconds(15)};
  // Longest a command waits for a worker before it answers with an error.
  std::chrono::milliseconds wait_limit{std::chrono::seconds(5)};
  // Longest a stop waits for the stream's tail to be delivered.
  std::chrono::milliseconds flush_limit{60};
  // Longest a stop goes on capturing for the tail it was asked for.
  std::chrono::milliseconds longest_tail{std::chrono::seconds(1)};
};

struct MicrophoneState {
  // Read by every capture callback, dictation and capture mix alike.
  std::shared_ptr<std::atomic<bool>> muted = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<MicrophoneShared> shared;
  // Starts and stops run one at a time in the order they arrived, each across
  // its waits for the worker.
  std::shared_ptr<Turnstile> turns = Turnstile::create();

  MicrophoneState();
  ~MicrophoneState();  // closes a running or parked worker's device
  MicrophoneState(const MicrophoneState&) = delete;
  MicrophoneState& operator=(const MicrophoneState&) = delete;

  // Before the first command only.
  void configure(MicrophoneOptions options);
  const MicrophoneOptions& options() const;
  std::shared_ptr<platform::AudioInputBackend> backend() const;
  std::shared_ptr<Clock> clock() const;

  // Takes a worker that was told to stop and has not ended yet: it is joined
  // once it has, and at the latest when this state ends.
  void keep_until_ended(WorkerThread worker);

  // For tests and diagnostics: a worker sits in the slot / is delivering.
  bool has_worker() const;
  bool delivering() const;
};

// Pool commands, each in its turn in `turns`.
Status microphone_start(ShellHandle& app, MicrophoneState& state, std::uint32_t sample_rate,
                        std::optional<std::string> device_label, shell::ChannelPtr channel);
// With `tail_until` the capture goes on until the driver hands over the first
// buffer that arrives at or after that time, and ends there; a stop without
// one that arrives meanwhile ends it at the next buffer instead.
Status microphone_stop(ShellHandle& app, MicrophoneState& state, bool keep_warm,
                       std::optional<std::chrono::system_clock::time_point> tail_until = std::nullopt);
// For a stop without a tail at `place` in `turns`, before it waits its turn:
// the stops ahead of it capture no tail, and one being captured ends at the
// next buffer.
void end_tails_ahead(MicrophoneState& state, std::uint64_t place);
Result<std::string> microphone_request_permission(ShellHandle& app);

}  // namespace sorvel_desktop_lib::microphone
