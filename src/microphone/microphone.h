#pragma once

#include "core/result.h"
#include "lib/app.h"
#include "shell/host.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace sorvel_desktop_lib::microphone {

class Worker;  // capture worker, defined by the microphone module

struct MicrophoneState {
  // Guards the worker slot; held across start/stop, never by the audio thread.
  std::mutex slot_lock;
  std::unique_ptr<Worker> worker;
  // Read by every capture callback.
  std::shared_ptr<std::atomic<bool>> muted = std::make_shared<std::atomic<bool>>(false);
  MicrophoneState();
  ~MicrophoneState();
};

// Pool commands.
Status microphone_start(AppHandle& app, MicrophoneState& state, std::uint32_t sample_rate,
                        std::optional<std::string> device_label, shell::ChannelPtr channel);
Status microphone_stop(AppHandle& app, MicrophoneState& state, bool keep_warm);
Result<std::string> microphone_request_permission(AppHandle& app);

}  // namespace sorvel_desktop_lib::microphone
