// The capture backend as the microphone worker sees it: find an input device,
// read its native configuration, build a corked input stream, start it, close
// it. Linux speaks to PulseAudio; tests script a fake.
#pragma once

#include "core/result.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvel_desktop_lib::platform {

// What the driver hands the data callback. Backends that convert on the
// server side (PulseAudio) always report F32; the others exist for drivers
// that deliver their native format.
enum class SampleFormat { F32, I16, U16, I8, I24, I32, I64, U8, U32, U64, F64 };

constexpr std::string_view sample_format_name(SampleFormat f) {
  switch (f) {
    case SampleFormat::F32: return "F32";
    case SampleFormat::I16: return "I16";
    case SampleFormat::U16: return "U16";
    case SampleFormat::I8: return "I8";
    case SampleFormat::I24: return "I24";
    case SampleFormat::I32: return "I32";
    case SampleFormat::I64: return "I64";
    case SampleFormat::U8: return "U8";
    case SampleFormat::U32: return "U32";
    case SampleFormat::U64: return "U64";
    case SampleFormat::F64: return "F64";
  }
  return "?";
}

struct InputDevice {
  std::string id;                   // backend's own handle (PulseAudio source name)
  std::optional<std::string> name;  // friendly name shown to users; absent when unreadable
};

struct InputConfig {
  std::uint16_t channels = 1;
  std::uint32_t sample_rate = 48000;
  SampleFormat format = SampleFormat::F32;
};

// One delivered buffer of interleaved samples; `data` points at `samples`
// values of the stream's format and is valid only during the callback.
struct InputBuffer {
  const void* data = nullptr;
  std::size_t samples = 0;
};

struct StreamCallbacks {
  // On the driver's thread, once per buffer.
  std::function<void(const InputBuffer&)> on_data;
  // On the driver's thread; the backend's description of the failure.
  // Called at most once per stream.
  std::function<void(std::string cause)> on_error;
};

class InputStream {
 public:
  virtual ~InputStream() = default;
  // Uncorks; the error is the driver's cause.
  virtual Status play() = 0;
  // Short driver buffers (a couple of milliseconds) while on, the usual ones
  // when off: a stop due at a known time then gets its buffer at most that
  // late, without the cost of short buffers all along. Best effort.
  virtual void set_short_buffers(bool on) {}
  // Stops the driver thread, joins it and releases the device. Idempotent;
  // no callback runs after it returns. Never called from a callback.
  virtual void close() = 0;
};

// One connection to the audio system; the set-up steps and the stream built
// from it share it.
class AudioSession {
 public:
  virtual ~AudioSession() = default;
  // The microphone a start without a label records. nullopt: the system has
  // none (a speaker's monitor is never taken for one). An error: the server failed.
  virtual Result<std::optional<InputDevice>> default_device() = 0;
  // The microphones; monitors of speakers are not among them.
  virtual Result<std::vector<InputDevice>> devices() = 0;
  // What the system currently names as its default input, in one question to
  // it: a parked stream is resumed only while this has not changed since it
  // was opened. May name a monitor (or be empty), unlike default_device().
  virtual Result<std::string> default_input_name() {
    auto found = default_device();
    if (!found) return std::move(found).take_error();
    return found.value() ? found.value()->id : std::string();
  }
  virtual Result<InputConfig> default_config(const InputDevice& device) = 0;
  virtual Result<std::unique_ptr<InputStream>> build_stream(const InputDevice& device,
                                                            const InputConfig& config,
                                                            StreamCallbacks callbacks) = 0;
};

class AudioInputBackend {
 public:
  virtual ~AudioInputBackend() = default;
  virtual Result<std::unique_ptr<AudioSession>> connect() = 0;
};

// The platform's backend (PulseAudio on Linux).
std::shared_ptr<AudioInputBackend> system_audio_input();

}  // namespace sorvel_desktop_lib::platform
