/*
 * Turns driver buffers into 16-bit chunks and level readings. A buffer first passes the reset,
 * hold and enabled checks; a parked one only refreshes the kept tail, a live one is muted,
 * metered, resampled, encoded and sent through the callbacks. Stopping is a handshake: a request
 * is posted on the gate, the driver thread drains the converter at the due buffer, holds back what
 * follows and wakes the waiter. That hold lasts until the reset flag is seen, so a new capture
 * needs the reset before anything flows again.
 */
#include "microphone/processing.h"

#include <soxr.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace sorvel_desktop_lib::microphone {

namespace {

// Owns the soxr handle. The ratio (output rate over input rate) only sizes the output room; the
// conversion itself is configured in the handle.
class SoxrResampler : public Resampler {
 public:
  SoxrResampler(soxr_t handle, double ratio) : handle_(handle), ratio_(ratio) {}
  ~SoxrResampler() override { soxr_delete(handle_); }

  Status process(std::span<const float> in, std::vector<float>& out) override {
    return run(in.data(), in.size(), out);
  }

  Status flush(std::span<const float> in, std::vector<float>& out) override {
    if (!in.empty()) {
      if (auto s = run(in.data(), in.size(), out); !s) return s;
    }
    // A null input tells soxr the stream ended; it then releases its delay line.
    for (int guard = 0; guard < 64; ++guard) {
      std::size_t before = out.size();
      std::size_t room = 4096;
      out.resize(before + room);
      std::size_t produced = 0;
      soxr_error_t e = soxr_process(handle_, nullptr, 0, nullptr, out.data() + before, room, &produced);
      out.resize(before + produced);
      if (e) {
        // After the end-of-input call the handle takes no more input until it is cleared, so both
        // ways out of the drain clear it.
        soxr_clear(handle_);
        return err(e);
      }
      if (produced == 0) break;
    }
    soxr_clear(handle_);
    return ok_status();
  }

  void clear() override { soxr_clear(handle_); }

 private:
  Status run(const float* in, std::size_t n, std::vector<float>& out) {
    std::size_t used = 0;
    while (used < n) {
      std::size_t before = out.size();
      // Twice the expected output plus slack, since soxr may also release samples it held from
      // earlier calls: 480 samples left at ratio 0.5 give 240 * 2 + 1024 = 1504.
      std::size_t room = static_cast<std::size_t>(std::ceil((n - used) * ratio_)) * 2 + 1024;
      out.resize(before + room);
      std::size_t taken = 0;
      std::size_t produced = 0;
      soxr_error_t e = soxr_process(handle_, in + used, n - used, &taken, out.data() + before, room, &produced);
      // Trimmed before the error check, so `out` never keeps unwritten room, even on failure.
      out.resize(before + produced);
      if (e) return err(e);
      used += taken;
      // With nothing taken and nothing produced, another round would spin forever.
      if (taken == 0 && produced == 0) break;
    }
    return ok_status();
  }

  soxr_t handle_;
  double ratio_;
};

// "0".."255" with their lengths, so a chunk is built with memcpy only.
struct ByteTexts {
  std::array<std::array<char, 4>, 256> text{};
  std::array<std::uint8_t, 256> length{};
  ByteTexts() {
    for (int i = 0; i < 256; ++i) {
      char buf[4];
      int n = 0;
      if (i >= 100) buf[n++] = static_cast<char>('0' + i / 100);
      if (i >= 10) buf[n++] = static_cast<char>('0' + (i / 10) % 10);
      buf[n++] = static_cast<char>('0' + i % 10);
      // The comma counts in the length: 7 is stored as "7," with length 2, 255 as "255," with
      // length 4.
      buf[n++] = ',';
      std::memcpy(text[i].data(), buf, 4);
      length[i] = static_cast<std::uint8_t>(n);
    }
  }
};

const ByteTexts& byte_texts() {
  static const ByteTexts table;
  return table;
}

inline std::int16_t to_s16(float x) {
  // Must come before the cast: clamp lets NaN through, and converting NaN to an integer is
  // undefined.
  if (std::isnan(x)) return 0;
  float y = std::clamp(x, -1.0f, 1.0f);
  return static_cast<std::int16_t>(y * 32767.0f);  // truncates toward zero
}

}  // namespace

Result<std::unique_ptr<Resampler>> make_resampler(std::uint32_t input_rate, std::uint32_t output_rate) {
  if (input_rate == 0 || output_rate == 0) return err("sample rate must be above zero");
  soxr_error_t error = nullptr;
  soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  soxr_quality_spec_t quality = soxr_quality_spec(SOXR_MQ, SOXR_MINIMUM_PHASE);
  soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  // Its large transforms gather about 1,500 input samples before any output.
  runtime.log2_large_dft_size = runtime.log2_min_dft_size;
  soxr_t handle = soxr_create(input_rate, output_rate, 1, &error, &io, &quality, &runtime);
  if (error || !handle) {
    if (handle) soxr_delete(handle);
    return err(error ? error : "soxr_create failed");
  }
  return std::unique_ptr<Resampler>(
      std::make_unique<SoxrResampler>(handle, static_cast<double>(output_rate) / input_rate));
}

void encode_pcm_s16le(std::span<const float> samples, std::vector<std::uint8_t>& out) {
  std::size_t at = out.size();
  out.resize(at + samples.size() * 2);
  std::uint8_t* p = out.data() + at;
  for (float x : samples) {
    // Going through unsigned keeps the two's complement bits, so -1 becomes 0xffff and is written
    // as ff ff.
    auto v = static_cast<std::uint16_t>(to_s16(x));
    *p++ = static_cast<std::uint8_t>(v & 0xff);
    *p++ = static_cast<std::uint8_t>(v >> 8);
  }
}

std::vector<std::uint8_t> encode_pcm_s16le(std::span<const float> samples) {
  std::vector<std::uint8_t> out;
  encode_pcm_s16le(samples, out);
  return out;
}

void append_pcm_chunk_json(std::span<const std::uint8_t> bytes, std::string& out) {
  const ByteTexts& t = byte_texts();
  std::size_t at = out.size();
  // Four characters per byte plus the brackets is the worst case, which also keeps the fixed
  // 4-byte copies in bounds. For {7, 255} it reserves 10, writes "[7,255,", steps back over the
  // comma and trims to the 7 characters of "[7,255]".
  out.resize(at + bytes.size() * 4 + 2);
  char* p = out.data() + at;
  *p++ = '[';
  for (std::uint8_t b : bytes) {
    std::memcpy(p, t.text[b].data(), 4);  // always copies 4; only length[b] count
    p += t.length[b];
  }
  if (!bytes.empty()) --p;  // the last comma
  *p++ = ']';
  out.resize(static_cast<std::size_t>(p - out.data()));
}

std::string pcm_chunk_json(std::span<const std::uint8_t> bytes) {
  std::string out;
  append_pcm_chunk_json(bytes, out);
  return out;
}

MicLevel measure_level(std::span<const float> samples) {
  if (samples.empty()) return {};
  float peak = 0;
  double sum = 0;
  for (float x : samples) {
    float v = std::isnan(x) ? 1.0f : std::min(std::fabs(x), 1.0f);
    peak = std::max(peak, v);
    // Summed in double so long buffers lose little precision. {0.6, -0.8} gives 0.36 + 0.64 = 1,
    // so an RMS of about 0.707 and a peak of 0.8.
    sum += static_cast<double>(v) * v;
  }
  return {static_cast<float>(std::sqrt(sum / static_cast<double>(samples.size()))), peak};
}

std::uint64_t FlushGate::request(std::optional<MonoTime> not_before) {
  std::lock_guard lock(mutex_);
  // Stored before `wanted_`, which due() reads first, so a driver thread that sees the request
  // also sees its time. The smallest value makes any buffer due.
  not_before_.store(not_before ? not_before->time_since_epoch().count() : std::numeric_limits<MonoTime::rep>::min(),
                    std::memory_order_release);
  wanted_.store(true, std::memory_order_release);
  return ++requested_;
}

bool FlushGate::wait(std::uint64_t request, std::chrono::steady_clock::time_point until) {
  std::unique_lock lock(mutex_);
  bool served = done_.wait_until(lock, until, [&] { return served_ >= request; });
  // Withdraws only its own request: if a newer one has been numbered since, the flag belongs to
  // that one and stays up.
  if (!served && requested_ == request) wanted_.store(false, std::memory_order_release);
  return served;
}

bool FlushGate::request_and_wait(std::chrono::milliseconds limit) {
  return wait(request(), std::chrono::steady_clock::now() + limit);
}

// Leaves `wanted_` alone, so without a pending request this has no effect; the next request()
// overwrites the time.
void FlushGate::hurry() {
  std::lock_guard lock(mutex_);
  not_before_.store(std::numeric_limits<MonoTime::rep>::min(), std::memory_order_release);
}

void FlushGate::served() {
  {
    std::lock_guard lock(mutex_);
    // Answers every request numbered so far, so an older waiter is released too.
    served_ = requested_;
    wanted_.store(false, std::memory_order_release);
  }
  done_.notify_all();
}

CaptureProcessor::CaptureProcessor(CaptureFlags flags, CaptureCallbacks callbacks, unsigned channels,
                                   std::unique_ptr<Resampler> resampler, std::shared_ptr<FlushGate> flush,
                                   std::size_t expected_buffer, std::size_t chunk_frames)
    : flags_(std::move(flags)),
      callbacks_(std::move(callbacks)),
      channels_(channels),
      resampler_(std::move(resampler)),
      flush_(std::move(flush)),
      chunk_frames_(chunk_frames) {
  // Sized up front so the driver thread does not allocate in steady state;
  // the converter's output may run a little ahead of the input's length.
  mono_.reserve(expected_buffer);
  converted_.reserve(2 * expected_buffer + 1024);
  bytes_.reserve(2 * converted_.capacity());
}

void CaptureProcessor::consume_reset() {
  // Old readings must not enter the new capture's mean, and bytes gathered but unsent are dropped
  // with them.
  for (auto& pair : level_history_) pair = {};
  level_count_ = 0;
  level_index_ = 0;
  last_level_emit_.reset();
  held_ = false;
  parked_tail_.clear();
  bytes_.clear();
  gathered_frames_ = 0;
  // The delay line still holds the previous capture's last milliseconds.
  if (resampler_) resampler_->clear();
}

CaptureProcessor::Flow CaptureProcessor::begin_buffer() {
  // Checked before the hold because the reset is what lifts it. The exchange makes each raised
  // reset take effect once.
  if (flags_.reset->exchange(false, std::memory_order_acq_rel)) consume_reset();
  if (held_) return Flow::Drop;
  if (flags_.enabled->load(std::memory_order_acquire)) return Flow::Deliver;
  return Flow::Prime;
}

void CaptureProcessor::prime(std::span<float> mono) {
  // Silenced ahead of the converter, so no muted audio stays in its delay line to surface after a
  // resume.
  if (flags_.muted->load(std::memory_order_acquire)) std::fill(mono.begin(), mono.end(), 0.0f);
  parked_tail_.clear();
  if (!resampler_) {
    encode_pcm_s16le(mono, parked_tail_);
    return;
  }
  converted_.clear();
  // Nobody listens while parked; a failing converter is reported once delivering.
  if (resampler_->process(mono, converted_)) encode_pcm_s16le(converted_, parked_tail_);
  converted_.clear();
}

void CaptureProcessor::resume() {
  std::lock_guard lock(handover_);
  // Set under the lock: a driver buffer already in progress finishes as parked, and the next one
  // delivers after the tail below.
  flags_.enabled->store(true, std::memory_order_release);
  // A reset not yet taken by the driver thread means the tail is from before a park.
  if (flags_.reset->load(std::memory_order_acquire) || held_) parked_tail_.clear();
  if (!parked_tail_.empty()) deliver_locked(parked_tail_);
  parked_tail_.clear();
}

// on_data and resume() get here holding `handover_`, which is not recursive, so an `on_chunk` that
// calls resume() would deadlock.
void CaptureProcessor::deliver_locked(std::span<const std::uint8_t> bytes) {
  if (callbacks_.on_chunk) callbacks_.on_chunk(bytes);
}

void CaptureProcessor::end_buffer(MonoTime now) {
  if (!flush_ || !flush_->due(now)) return;
  if (resampler_) {
    converted_.clear();
    // The input is empty because process_chunk has already converted this buffer; only the delay
    // line is left to drain.
    Status s = resampler_->flush({}, converted_);
    if (!s) report_resampler_error(s.error());
    else encode_pcm_s16le(converted_, bytes_);
  }
  // Drained output adds bytes but no device frames, so both are checked.
  if (gathered_frames_ > 0 || !bytes_.empty()) send_gathered();
  // Set before the waiter wakes, so no chunk follows the tail the stop waited for.
  held_ = true;
  flush_->served();
}

void CaptureProcessor::meter(std::span<const float> samples, MonoTime now) {
  MicLevel reading = measure_level(samples);
  // Every buffer enters the ring of three, even when no reading goes out. With 10 ms buffers one
  // goes out at 0 ms, the next at 40 ms as the mean of the readings from 20, 30 and 40 ms.
  level_history_[level_index_] = reading;
  level_index_ = (level_index_ + 1) % 3;
  level_count_ = std::min(level_count_ + 1, 3u);
  if (last_level_emit_ && now - *last_level_emit_ < kLevelInterval) return;
  last_level_emit_ = now;
  MicLevel mean;
  for (unsigned i = 0; i < level_count_; ++i) {
    mean.rms += level_history_[i].rms;
    mean.peak += level_history_[i].peak;
  }
  float divisor = level_count_ == 0 ? 1.0f : static_cast<float>(level_count_);
  mean.rms /= divisor;
  mean.peak /= divisor;
  if (callbacks_.on_level) callbacks_.on_level(mean);
}

void CaptureProcessor::report_resampler_error(const std::string& cause) {
  // Once per stream: a failing converter would otherwise fire for every block.
  if (resampler_error_reported_) return;
  resampler_error_reported_ = true;
  if (callbacks_.on_error) callbacks_.on_error("resampler: " + cause);
}

void CaptureProcessor::gather(std::span<const float> samples, std::size_t frames) {
  encode_pcm_s16le(samples, bytes_);
  gathered_frames_ += frames;
  // Only a stop waiting for its tail asks for short buffers.
  const bool gathering = chunk_frames_ > 0 && flush_ && flush_->wanted();
  // Counted in device frames, not converted ones. With `chunk_frames_` 480 the limit is 360, so
  // buffers of 128 go out on the third, at 384. Once no flush is wanted, the next buffer sends
  // whatever has gathered.
  if (!gathering || gathered_frames_ * 4 >= chunk_frames_ * 3) send_gathered();
}

void CaptureProcessor::send_gathered() {
  deliver_locked(bytes_);
  bytes_.clear();
  gathered_frames_ = 0;
}

void CaptureProcessor::process_chunk(std::span<float> mono, MonoTime now) {
  const bool muted = flags_.muted->load(std::memory_order_acquire);
  if (muted) std::fill(mono.begin(), mono.end(), 0.0f);

  // A change of mute restarts the meter. Muting sends a single zero level and then no readings;
  // unmuting reports its first buffer at once, as the last emit time is forgotten.
  if (muted != was_muted_) {
    for (auto& pair : level_history_) pair = {};
    level_count_ = 0;
    level_index_ = 0;
    last_level_emit_.reset();
    was_muted_ = muted;
    if (muted) {
      last_level_emit_ = now;
      if (callbacks_.on_level) callbacks_.on_level(MicLevel{});
    } else {
      meter(mono, now);
    }
  } else if (!muted) {
    meter(mono, now);
  }

  if (!resampler_) {
    gather(mono, mono.size());
    return;
  }
  converted_.clear();
  Status s = resampler_->process(mono, converted_);
  if (!s) {
    report_resampler_error(s.error());
    // Only this buffer's audio is lost; on_data still runs end_buffer, so a waiting stop is served
    // even when conversion fails.
    return;
  }
  // A converter still filling its delay line may return nothing, and no empty chunk is sent for
  // that. If bytes are already gathered, the buffer's frames still count towards the limit.
  if (!converted_.empty() || gathered_frames_ > 0) gather(converted_, mono.size());
}

}  // namespace sorvel_desktop_lib::microphone
