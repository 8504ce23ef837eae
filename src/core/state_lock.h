// A lock around a managed state that can be poisoned: a body that throws while
// holding it marks it so, and every later lock attempt reports the poisoning
// instead of running on half-updated state.
#pragma once

#include "core/result.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

namespace sorvel_desktop_lib {

template <class T>
class PoisonableLock {
 public:
  // `what` names the state in the poison text, e.g. "audio mix state".
  explicit PoisonableLock(std::string what, T initial = T{})
      : what_(std::move(what)), value_(std::move(initial)) {}

  // Runs fn(T&) under the lock. fn returns a Result<R>; a throw poisons the lock
  // and answers "<what> lock poisoned".
  template <class F>
  auto with(F&& fn) -> std::invoke_result_t<F, T&> {
    std::lock_guard guard(mutex_);
    if (poisoned_) return err(poison_text());
    try {
      return fn(value_);
    } catch (...) {
      poisoned_ = true;
      return err(poison_text());
    }
  }

  bool poisoned() const {
    std::lock_guard guard(mutex_);
    return poisoned_;
  }

  // For tests and for the fixed router answers that only take the lock.
  void poison_for_test() {
    std::lock_guard guard(mutex_);
    poisoned_ = true;
  }

  std::string poison_text() const { return what_ + " lock poisoned"; }

 private:
  std::string what_;
  mutable std::mutex mutex_;
  bool poisoned_ = false;
  T value_;
};

}  // namespace sorvel_desktop_lib
