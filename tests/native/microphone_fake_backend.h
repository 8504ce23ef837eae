// A scripted capture backend: devices with fixed configurations, failures on
// request, and streams that the test drives by hand or from a ticking driver
// thread. Every open and close is logged in order.
#pragma once

#include "microphone/sync.h"
#include "platform/audio_input.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace sorvel_desktop_lib::testing {

using namespace std::chrono_literals;

// One scripted source. Without a name it stands for a device whose name cannot be read, and with
// config_error set, asking for its configuration fails even though config is filled in.
struct FakeDevice {
  std::string id;
  std::optional<std::string> name;
  platform::InputConfig config;
  std::optional<std::string> config_error;
};

class FakeBackend;

// Callbacks run with mutex_ held, so close() cannot mark the stream closed in the middle of one,
// and none starts afterwards. The mutex is not recursive: a callback that closes this stream or
// delivers to it would deadlock.
class FakeStream : public platform::InputStream {
 public:
  FakeStream(FakeBackend* backend, std::string id, platform::InputConfig config, platform::StreamCallbacks cb)
      : backend_(backend), id_(std::move(id)), config_(config), callbacks_(std::move(cb)) {}
  ~FakeStream() override { close(); }

  Status play() override;
  void close() override;

  // One driver buffer of interleaved float samples (as PulseAudio delivers).
  bool deliver(const std::vector<float>& samples) {
    std::lock_guard lock(mutex_);
    // False tells the test that the buffer went nowhere, because play() has not succeeded yet or
    // the stream is closed.
    if (closed_ || !playing_) return false;
    callbacks_.on_data(platform::InputBuffer{samples.data(), samples.size()});
    return true;
  }
  template <class S>
  bool deliver_raw(const std::vector<S>& samples) {
    std::lock_guard lock(mutex_);
    if (closed_ || !playing_) return false;
    callbacks_.on_data(platform::InputBuffer{samples.data(), samples.size()});
    return true;
  }
  void fail(const std::string& cause) {
    std::lock_guard lock(mutex_);
    // Unlike data, an error gets through before play(). Repeated calls each reach the callback, so
    // reporting an error once is up to the receiver.
    if (closed_) return;
    callbacks_.on_error(cause);
  }
  // A driver thread sending `frames` per buffer of a sine every `period`.
  void start_driver(std::size_t frames, std::chrono::microseconds period, float amplitude = 0.5f,
                    float frequency = 440.0f) {
    // Call this at most once per stream, since assigning over a running std::thread ends the
    // process. The parameters are captured by copy because the thread outlives this call.
    driver_ = std::thread([=, this] {
      std::size_t n = 0;
      auto next = std::chrono::steady_clock::now();
      while (!stop_driver_.load()) {
        std::vector<float> buf(frames * config_.channels);
        // The frame count n runs on across buffers, so the sine has no phase jump where one buffer
        // meets the next.
        for (std::size_t f = 0; f < frames; ++f, ++n)
          for (unsigned c = 0; c < config_.channels; ++c)
            buf[f * config_.channels + c] =
                amplitude * std::sin(2.0f * 3.14159265f * frequency * static_cast<float>(n) / config_.sample_rate);
        // Counts frames, not samples, and only after the callback has returned: a stereo buffer of
        // 960 floats adds 480.
        if (deliver(buf)) delivered_frames_ += frames;
        // Deadlines advance by a fixed period instead of being measured from now, so a late buffer
        // is followed by quicker ones and the average rate holds.
        next += period;
        std::this_thread::sleep_until(next);
      }
    });
  }
  std::size_t delivered_frames() const { return delivered_frames_.load(); }
  void set_short_buffers(bool on) {
    std::lock_guard lock(mutex_);
    short_buffers_.push_back(on);
  }
  // Every set_short_buffers() call, in order.
  std::vector<bool> short_buffers() const {
    std::lock_guard lock(mutex_);
    return short_buffers_;
  }
  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }
  const std::string& id() const { return id_; }

 private:
  // Not owned: the backend must still exist when the stream is first closed, because close()
  // reports to it.
  FakeBackend* backend_;
  std::string id_;
  platform::InputConfig config_;
  platform::StreamCallbacks callbacks_;
  mutable std::mutex mutex_;
  bool closed_ = false;
  bool playing_ = false;
  std::thread driver_;
  std::atomic<bool> stop_driver_{false};
  std::atomic<std::size_t> delivered_frames_{0};
  std::vector<bool> short_buffers_;
};

// Blocks a backend step until the test opens it.
class Gate {
 public:
  void wait() {
    std::unique_lock lock(mutex_);
    // The predicate lets a waiter straight through if open() came first. Nothing shuts the gate
    // again.
    cv_.wait(lock, [&] { return open_; });
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Must be owned by a shared_ptr before connect() is called, since the session takes its share
// through shared_from_this().
class FakeBackend : public platform::AudioInputBackend, public std::enable_shared_from_this<FakeBackend> {
 public:
  FakeBackend() {
    devices.push_back({"mic16", "Test Mic", {1, 16000, platform::SampleFormat::F32}, std::nullopt});
    default_id = "mic16";
  }

  // Script (set before starting captures).
  std::vector<FakeDevice> devices;
  // Empty means there is no default; an id that matches no device gives the same answer.
  std::optional<std::string> default_id;
  std::optional<std::string> connect_error;
  std::optional<std::string> list_error;
  std::optional<std::string> build_error;
  std::optional<std::string> play_error;
  std::shared_ptr<Gate> build_gate;  // build waits for it when set

  Result<std::unique_ptr<platform::AudioSession>> connect() override;

  // Observations.
  std::vector<std::string> log() const {
    std::lock_guard lock(mutex_);
    return log_;
  }
  int opens() const {
    std::lock_guard lock(mutex_);
    return opens_;
  }
  int closes() const {
    std::lock_guard lock(mutex_);
    return closes_;
  }
  std::shared_ptr<FakeStream> latest() const {
    std::lock_guard lock(mutex_);
    // Null before the first open, and also once the last opened stream has been released by
    // everyone else.
    return streams_.empty() ? nullptr : streams_.back().lock();
  }
  // Waits until `closes()` reaches n.
  bool wait_closes(int n, std::chrono::milliseconds limit = 10s) const {
    std::unique_lock lock(mutex_);
    // Returns at once if the count is already reached, and false if the limit passes first.
    return changed_.wait_for(lock, limit, [&] { return closes_ >= n; });
  }

  // Called by the fakes.
  void note_open(const std::string& id, const std::shared_ptr<FakeStream>& s) {
    std::lock_guard lock(mutex_);
    ++opens_;
    log_.push_back("open " + id);
    streams_.push_back(s);
    changed_.notify_all();
  }
  void note_close(const std::string& id) {
    std::lock_guard lock(mutex_);
    ++closes_;
    log_.push_back("close " + id);
    changed_.notify_all();
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable_any changed_;
  std::vector<std::string> log_;
  int opens_ = 0;
  int closes_ = 0;
  // Weak, so this record does not keep a stream alive after its users have dropped it.
  std::vector<std::weak_ptr<FakeStream>> streams_;
};

// The stream object handed to the worker forwards to a shared FakeStream so
// the test keeps a handle on it.
class StreamHandle : public platform::InputStream {
 public:
  explicit StreamHandle(std::shared_ptr<FakeStream> s) : s_(std::move(s)) {}
  Status play() override { return s_->play(); }
  void set_short_buffers(bool on) override { s_->set_short_buffers(on); }
  void close() override { s_->close(); }
  // Closes even while the test still holds the FakeStream, so dropping the handle counts as
  // closing the device. A repeated close does nothing.
  ~StreamHandle() override { s_->close(); }

 private:
  std::shared_ptr<FakeStream> s_;
};

// Reads the backend's script on each call, so a test can change devices or the default between
// captures and the next query sees it.
class FakeSession : public platform::AudioSession {
 public:
  explicit FakeSession(std::shared_ptr<FakeBackend> b) : b_(std::move(b)) {}

  Result<std::optional<platform::InputDevice>> default_device() override {
    if (!b_->default_id) return std::optional<platform::InputDevice>();
    for (auto& d : b_->devices)
      if (d.id == *b_->default_id) return std::optional<platform::InputDevice>(platform::InputDevice{d.id, d.name});
    return std::optional<platform::InputDevice>();
  }
  Result<std::vector<platform::InputDevice>> devices() override {
    if (b_->list_error) return err(*b_->list_error);
    std::vector<platform::InputDevice> out;
    for (auto& d : b_->devices) out.push_back({d.id, d.name});
    return out;
  }
  Result<platform::InputConfig> default_config(const platform::InputDevice& device) override {
    for (auto& d : b_->devices) {
      if (d.id != device.id) continue;
      if (d.config_error) return err(*d.config_error);
      return d.config;
    }
    return err("no such source");
  }
  Result<std::unique_ptr<platform::InputStream>> build_stream(const platform::InputDevice& device,
                                                              const platform::InputConfig& config,
                                                              platform::StreamCallbacks callbacks) override {
    // The gate comes before the scripted failure, so a build can be held up first and then fail.
    if (b_->build_gate) b_->build_gate->wait();
    if (b_->build_error) return err(*b_->build_error);
    auto s = std::make_shared<FakeStream>(b_.get(), device.id, config, std::move(callbacks));
    // Counted as open before play() is tried, so a stream whose play() fails still needs a close
    // for opens and closes to match.
    b_->note_open(device.id, s);
    return std::unique_ptr<platform::InputStream>(std::make_unique<StreamHandle>(s));
  }

 private:
  std::shared_ptr<FakeBackend> b_;
};

inline Result<std::unique_ptr<platform::AudioSession>> FakeBackend::connect() {
  if (connect_error) return err(*connect_error);
  return std::unique_ptr<platform::AudioSession>(std::make_unique<FakeSession>(shared_from_this()));
}

inline Status FakeStream::play() {
  // On a scripted failure the stream stays not playing, and deliver() keeps returning false.
  if (backend_->play_error) return err(*backend_->play_error);
  std::lock_guard lock(mutex_);
  playing_ = true;
  return ok_status();
}

inline void FakeStream::close() {
  stop_driver_.store(true);
  // Joined before taking mutex_, because the driver needs that mutex to finish a delivery and
  // joining with it held would deadlock. A thread cannot join itself, hence the id check.
  if (driver_.joinable() && driver_.get_id() != std::this_thread::get_id()) driver_.join();
  {
    std::lock_guard lock(mutex_);
    // The handle and both destructors may all call close(); only the first call gets past here, so
    // the backend logs one close per stream.
    if (closed_) return;
    closed_ = true;
  }
  backend_->note_close(id_);
}

// A clock the test moves by hand; waits poll it in real time.
class FakeClock : public microphone::Clock {
 public:
  microphone::MonoClock::time_point now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  // Sleeps at most about 1 ms of real time whatever the deadline, so the caller must check the
  // clock again after each return. The clock's own mutex is released before the sleep, which lets
  // advance() run meanwhile.
  void wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                  microphone::MonoClock::time_point deadline) override {
    {
      std::lock_guard mine(mutex_);
      waited_deadline_ = deadline;
      ++waits_;
    }
    cv.wait_for(lock, 1ms);
  }
  void advance(std::chrono::nanoseconds d) {
    std::lock_guard lock(mutex_);
    now_ += d;
  }
  // True once a waiter has gone back to sleep towards `deadline` twice since
  // this call: the second time it had read the clock, and taken whatever was
  // queued for it, after the call began. False if it never does.
  bool waits_towards(microphone::MonoClock::time_point deadline,
                     std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    {
      std::lock_guard lock(mutex_);
      waits_ = 0;
    }
    // The limit is measured in real time, because the fake clock stands still unless the test
    // moves it.
    auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        // The deadline compared is that of the latest wait, so a waiter that has since moved on to
        // another deadline does not match.
        if (waits_ >= 2 && waited_deadline_ == deadline) return true;
      }
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(1ms);
    }
  }

 private:
  mutable std::mutex mutex_;
  microphone::MonoClock::time_point now_{std::chrono::seconds(1000)};
  std::optional<microphone::MonoClock::time_point> waited_deadline_;
  int waits_ = 0;
};

}  // namespace sorvel_desktop_lib::testing
