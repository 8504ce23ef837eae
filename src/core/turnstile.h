// Runs work one at a time in the order places were taken. A place is taken
// where the order is known (a command's arrival on the main thread) and waited
// for where the work runs (a pool thread), so two pool threads cannot swap two
// requests that arrived one after the other.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>

namespace sorvel_desktop_lib {

class Turnstile {
 public:
  // One place in line. Releasing or dropping it, waited for or not, lets the
  // next one go.
  class Place {
   public:
    Place(std::shared_ptr<Turnstile> line, std::uint64_t number) : line_(std::move(line)), number_(number) {}
    ~Place() { release(); }
    // For holders that outlive the work (a copy kept by a finished task).
    void release() {
      if (!released_.exchange(true)) line_->leave(number_);
    }
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    // Blocks until every earlier place has been dropped.
    void wait() { line_->wait_for(number_); }
    // As wait(), but gives up after `limit`; true when it is our turn.
    bool wait(std::chrono::milliseconds limit) { return line_->wait_for(number_, limit); }
    // Its place in the line: later places have larger numbers.
    std::uint64_t number() const { return number_; }

   private:
    std::shared_ptr<Turnstile> line_;
    std::uint64_t number_;
    std::atomic<bool> released_{false};
  };

  static std::shared_ptr<Turnstile> create() {
    auto line = std::shared_ptr<Turnstile>(new Turnstile());
    line->self_ = line;
    return line;
  }

  std::shared_ptr<Place> take() {
    std::lock_guard guard(mutex_);
    return std::make_shared<Place>(self_.lock(), next_++);
  }

  // The number whose turn it is: for work that holds its turn, its own place.
  std::uint64_t serving() {
    std::lock_guard guard(mutex_);
    return serving_;
  }

 private:
  Turnstile() = default;
  friend class Place;

  void wait_for(std::uint64_t number) {
    std::unique_lock lock(mutex_);
    turn_.wait(lock, [&] { return serving_ == number; });
  }
  bool wait_for(std::uint64_t number, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return turn_.wait_for(lock, limit, [&] { return serving_ == number; });
  }
  void leave(std::uint64_t number) {
    {
      std::lock_guard guard(mutex_);
      if (number != serving_) {
        left_early_.insert(number);
        return;
      }
      ++serving_;
      while (left_early_.erase(serving_) > 0) ++serving_;
    }
    turn_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable turn_;
  std::uint64_t next_ = 0;
  std::uint64_t serving_ = 0;
  std::set<std::uint64_t> left_early_;
  std::weak_ptr<Turnstile> self_;
};

}  // namespace sorvel_desktop_lib
