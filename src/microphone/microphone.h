#pragma once

#include "core/result.h"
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
class CommandTurn;        // a start's or a stop's place in line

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

// Takes the next place in the line of starts and stops. Taken when a command
// arrives (on the main thread), so commands run in arrival order even when the
// pool's threads pick them up in another.
std::shared_ptr<CommandTurn> take_turn(MicrophoneState& state);

// Pool commands. Without a turn they take one when they are called.
Status microphone_start(ShellHandle& app, MicrophoneState& state, std::uint32_t sample_rate,
                        std::optional<std::string> device_label, shell::ChannelPtr channel,
                        std::shared_ptr<CommandTurn> turn = nullptr);
// With `tail_until` the capture goes on until the driver hands over the first
// buffer that arrives at or after that time, and ends there; a stop without
// one that comes meanwhile ends it at the next buffer instead.
Status microphone_stop(ShellHandle& app, MicrophoneState& state, bool keep_warm,
                       std::shared_ptr<CommandTurn> turn = nullptr,
                       std::optional<std::chrono::system_clock::time_point> tail_until = std::nullopt);
Result<std::string> microphone_request_permission(ShellHandle& app);

}  // namespace sorvel_desktop_lib::microphone
