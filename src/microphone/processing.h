// Sample processing of a capture stream, free of any device: format
// conversion, downmix, mute, level metering, rate conversion and 16-bit
// encoding. Runs on the driver's thread, one call per delivered buffer.
#pragma once

#include "core/result.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sorvel_desktop_lib::microphone {

using MonoTime = std::chrono::steady_clock::time_point;

// Level readings go out at most once per this interval.
inline constexpr std::chrono::nanoseconds kLevelInterval{33'334'000};

struct MicLevel {
  float rms = 0;
  float peak = 0;
};

// Device-rate to requested-rate conversion of one mono channel.
class Resampler {
 public:
  virtual ~Resampler() = default;
  // Converts `in` (any length), appending what comes out to `out`.
  virtual Status process(std::span<const float> in, std::vector<float>& out) = 0;
  // Converts the last, possibly partial, input and drains the delay line;
  // the converter is ready for a new stream afterwards.
  virtual Status flush(std::span<const float> in, std::vector<float>& out) = 0;
  // Forgets buffered input and the delay line.
  virtual void clear() = 0;
};

// libsoxr, medium quality, minimum phase and small transforms: about 6 ms of
// delay, and output for every buffer once it has started, where its defaults
// hold up to 37 ms back and release it in bursts. "resampler init failed: ..."
// texts are built by the caller.
Result<std::unique_ptr<Resampler>> make_resampler(std::uint32_t input_rate, std::uint32_t output_rate);

// Clamp to [-1, 1], scale by 32767, truncate toward zero (NaN gives 0),
// little-endian. Appends 2 bytes per sample.
void encode_pcm_s16le(std::span<const float> samples, std::vector<std::uint8_t>& out);
std::vector<std::uint8_t> encode_pcm_s16le(std::span<const float> samples);

// The chunk message: the bytes as a JSON array of decimals without spaces.
std::string pcm_chunk_json(std::span<const std::uint8_t> bytes);
// The message after a stopped capture's last chunk: nothing follows it on
// that channel, so the page can end its stream without waiting for stragglers.
inline constexpr std::string_view kPcmEndMessage = R"({"end":true})";
void append_pcm_chunk_json(std::span<const std::uint8_t> bytes, std::string& out);

// Format conversion of one sample.
inline float sample_to_f32(float x) { return x; }
inline float sample_to_f32(std::int16_t x) { return static_cast<float>(x) / 32767.0f; }
inline float sample_to_f32(std::uint16_t x) {
  return static_cast<float>((static_cast<double>(x) - 32767.5) / 32767.5);
}

// Interleaved samples to mono: the mean of each whole frame; a partial last
// frame is dropped; 0 or 1 channel passes through. Replaces `out`.
template <class S>
void downmix(std::span<const S> interleaved, unsigned channels, std::vector<float>& out) {
  out.clear();
  if (channels <= 1) {
    out.reserve(interleaved.size());
    for (S s : interleaved) out.push_back(sample_to_f32(s));
    return;
  }
  const std::size_t frames = interleaved.size() / channels;
  out.reserve(frames);
  const float scale = 1.0f / static_cast<float>(channels);
  const S* p = interleaved.data();
  for (std::size_t f = 0; f < frames; ++f) {
    float sum = 0;
    for (unsigned c = 0; c < channels; ++c) sum += sample_to_f32(*p++);
    out.push_back(sum * scale);
  }
}

// Meter of one buffer: v = min(|x|, 1) with NaN as full scale; true RMS.
MicLevel measure_level(std::span<const float> samples);

// Lets a stopping capture collect the stream's tail: the driver thread, at the
// buffer the stop asks for, converts what is pending, drains the converter and
// delivers it before the capture is disabled. One request at a time.
class FlushGate {
 public:
  // Asks for the flush at the first buffer that arrives at or after
  // `not_before` (by the capture's clock), at the next one without it; the
  // number is the one to wait for.
  std::uint64_t request(std::optional<MonoTime> not_before = std::nullopt);
  // Waits for the request until `until`; false when it did not come, and the
  // request is withdrawn.
  bool wait(std::uint64_t request, std::chrono::steady_clock::time_point until);
  // Waits at most `limit` for the driver thread; false when it did not come.
  bool request_and_wait(std::chrono::milliseconds limit);
  // A request still waiting for its time is due at the next buffer instead.
  void hurry();
  bool wanted() const { return wanted_.load(std::memory_order_acquire); }
  // Driver thread: whether the buffer that arrived at `now` is the one.
  bool due(MonoTime now) const {
    return wanted() && now.time_since_epoch().count() >= not_before_.load(std::memory_order_acquire);
  }
  void served();

 private:
  std::atomic<bool> wanted_{false};
  std::atomic<MonoTime::rep> not_before_{0};
  std::mutex mutex_;
  std::condition_variable done_;
  std::uint64_t requested_ = 0;
  std::uint64_t served_ = 0;
};

struct CaptureFlags {
  std::shared_ptr<std::atomic<bool>> muted;
  std::shared_ptr<std::atomic<bool>> enabled;
  std::shared_ptr<std::atomic<bool>> reset;
};

struct CaptureCallbacks {
  std::function<void(std::span<const std::uint8_t>)> on_chunk;
  std::function<void(MicLevel)> on_level;
  std::function<void(std::string)> on_error;
};

// The per-stream state owned by the data callback. Each buffer is converted
// as it comes, so a chunk leaves with every driver buffer; while a stop waits
// for the end of its tail (and asks for short buffers) they are gathered into
// chunks of at least three quarters of `chunk_frames`, so they do not
// multiply the messages, and the flush sends what is gathered. While the capture
// is parked the converter goes on taking the live input and only the latest
// buffer's output is kept: resume() sends it at once, so a warm start does not
// wait for the next driver buffer, and what it carries from before the press
// is at most that one buffer, never anything from before the park (the park's
// reset clears it).
class CaptureProcessor {
 public:
  // `chunk_frames` 0: every buffer is its own chunk, always.
  CaptureProcessor(CaptureFlags flags, CaptureCallbacks callbacks, unsigned channels,
                   std::unique_ptr<Resampler> resampler, std::shared_ptr<FlushGate> flush = nullptr,
                   std::size_t expected_buffer = 2048, std::size_t chunk_frames = 0);

  void on_data_f32(std::span<const float> interleaved, MonoTime now) { on_data(interleaved, now); }
  void on_data_i16(std::span<const std::int16_t> interleaved, MonoTime now) { on_data(interleaved, now); }
  void on_data_u16(std::span<const std::uint16_t> interleaved, MonoTime now) { on_data(interleaved, now); }

  // One buffer of mono device-rate samples (zeroed in place when muted).
  void process_chunk(std::span<float> mono, MonoTime now);

  bool has_resampler() const { return resampler_ != nullptr; }

  // Turns delivery on from another thread, first with the latest parked
  // buffer; the driver's next buffer follows it.
  void resume();

 private:
  enum class Flow { Drop, Prime, Deliver };

  template <class S>
  void on_data(std::span<const S> interleaved, MonoTime now) {
    std::lock_guard lock(handover_);
    Flow flow = begin_buffer();
    if (flow == Flow::Drop) return;
    downmix(interleaved, channels_, mono_);
    if (flow == Flow::Prime) {
      prime(mono_);
      return;
    }
    process_chunk(mono_, now);
    end_buffer(now);
  }
  Flow begin_buffer();
  void end_buffer(MonoTime now);
  void consume_reset();
  void prime(std::span<float> mono);
  void deliver_locked(std::span<const std::uint8_t> bytes);
  void meter(std::span<const float> samples, MonoTime now);
  void gather(std::span<const float> samples, std::size_t frames);
  void send_gathered();
  void report_resampler_error(const std::string& cause);

  CaptureFlags flags_;
  CaptureCallbacks callbacks_;
  unsigned channels_;
  std::unique_ptr<Resampler> resampler_;
  std::shared_ptr<FlushGate> flush_;

  std::vector<float> mono_;
  std::vector<float> converted_;
  std::vector<std::uint8_t> bytes_;
  std::size_t chunk_frames_;
  std::size_t gathered_frames_ = 0;  // device frames in `bytes_` not yet sent
  // Held by the driver thread for each buffer and by resume(), so the parked
  // buffer handed over at resume never overtakes or follows a live one.
  std::mutex handover_;
  std::vector<std::uint8_t> parked_tail_;
  std::optional<MonoTime> last_level_emit_;
  MicLevel level_history_[3];
  unsigned level_count_ = 0;
  unsigned level_index_ = 0;
  bool was_muted_ = false;
  bool held_ = false;  // flushed for a stop; nothing flows until the stop's reset
  bool resampler_error_reported_ = false;
};

}  // namespace sorvel_desktop_lib::microphone
