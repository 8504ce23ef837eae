// Small thread primitives of the capture worker: a clock that tests can drive,
// a closable queue with a deadline-aware receive, a one-shot reply whose two
// ends know when the other went away, and a first-come first-served lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace sorvel_desktop_lib::microphone {

using MonoClock = std::chrono::steady_clock;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual MonoClock::time_point now() const = 0;
  // Sleeps on `cv` until woken or until `deadline` of this clock; may return
  // early, callers re-check.
  virtual void wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                          MonoClock::time_point deadline) = 0;
};

std::shared_ptr<Clock> system_clock();

// Unbounded multi-producer queue read by one thread.
template <class T>
class CommandQueue {
 public:
  explicit CommandQueue(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}

  // False once the reader has closed the queue.
  bool send(T value) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      items_.push_back(std::move(value));
    }
    wake_.notify_one();
    return true;
  }

  // The next value; nullopt when `deadline` passed with nothing queued. A
  // timeout closes the queue in the same step, so a send racing the deadline
  // either is received here or fails for its sender; it never sits unread.
  std::optional<T> receive(std::optional<MonoClock::time_point> deadline) {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (!items_.empty()) {
        T value = std::move(items_.front());
        items_.pop_front();
        return value;
      }
      if (closed_) return std::nullopt;
      if (deadline && clock_->now() >= *deadline) {
        closed_ = true;
        return std::nullopt;
      }
      if (deadline)
        clock_->wait_until(wake_, lock, *deadline);
      else
        wake_.wait(lock);
    }
  }

  // Refuses later sends and destroys what is still queued.
  void close() {
    std::deque<T> dropped;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      dropped.swap(items_);
    }
    wake_.notify_all();
  }

  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

 private:
  std::shared_ptr<Clock> clock_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<T> items_;
  bool closed_ = false;
};

template <class T>
struct OneShotState {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<T> value;
  bool sender_gone = false;
  bool receiver_gone = false;
};

template <class T>
class OneShotSender {
 public:
  OneShotSender() = default;
  explicit OneShotSender(std::shared_ptr<OneShotState<T>> s) : state_(std::move(s)) {}
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& other) noexcept {
    if (this != &other) {
      drop();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneShotSender() { drop(); }

  // False when the receiver has already given up; the value is not kept.
  bool send(T value) {
    if (!state_) return false;
    bool delivered;
    {
      std::lock_guard lock(state_->mutex);
      delivered = !state_->receiver_gone;
      if (delivered) state_->value = std::move(value);
      state_->sender_gone = true;
    }
    state_->cv.notify_all();
    state_.reset();
    return delivered;
  }

 private:
  void drop() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->sender_gone = true;
    }
    state_->cv.notify_all();
    state_.reset();
  }
  std::shared_ptr<OneShotState<T>> state_;
};

enum class WaitOutcome { Value, Dropped, TimedOut };

template <class T>
class OneShotReceiver {
 public:
  OneShotReceiver() = default;
  explicit OneShotReceiver(std::shared_ptr<OneShotState<T>> s) : state_(std::move(s)) {}
  OneShotReceiver(OneShotReceiver&&) noexcept = default;
  OneShotReceiver& operator=(OneShotReceiver&& other) noexcept {
    if (this != &other) {
      give_up();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneShotReceiver() { give_up(); }

  // Real time: a bound on how long a command may wait for a worker. On a
  // timeout the receiver gives up, and a later send reports failure.
  WaitOutcome wait_for(std::chrono::milliseconds limit, T* out = nullptr) {
    if (!state_) return WaitOutcome::Dropped;
    std::unique_lock lock(state_->mutex);
    bool settled = state_->cv.wait_for(lock, limit, [&] { return state_->value.has_value() || state_->sender_gone; });
    WaitOutcome outcome;
    if (state_->value) {
      if (out) *out = std::move(*state_->value);
      outcome = WaitOutcome::Value;
    } else {
      outcome = settled ? WaitOutcome::Dropped : WaitOutcome::TimedOut;
    }
    state_->receiver_gone = true;
    lock.unlock();
    state_.reset();
    return outcome;
  }

  bool valid() const { return state_ != nullptr; }

 private:
  void give_up() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_gone = true;
    }
    state_.reset();
  }
  std::shared_ptr<OneShotState<T>> state_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_one_shot() {
  auto state = std::make_shared<OneShotState<T>>();
  return {OneShotSender<T>(state), OneShotReceiver<T>(state)};
}

}  // namespace sorvel_desktop_lib::microphone
