#include "insertion/input_worker.h"

namespace sorvel_desktop_lib::insertion {

bool InputWorker::post(std::function<void()> task) {
  {
    std::lock_guard guard(mutex_);
    if (stopping_) return false;
    if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
  return true;
}

void InputWorker::stop() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard guard(mutex_);
    stopping_ = true;
    dropped.swap(tasks_);
  }
  wake_.notify_all();
  // Destroyed outside the lock: a dropped task may own a reply that wakes its waiter.
  dropped.clear();
  // A running task waiting for the keyboard sees stopping() and ends.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  ahead_.synth.reset();
}

std::size_t InputWorker::queued() {
  std::lock_guard guard(mutex_);
  return tasks_.size();
}

bool InputWorker::stopping() {
  std::lock_guard guard(mutex_);
  return stopping_;
}

void InputWorker::loop() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      if (stopping_) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

InputWorker& input_worker() {
  static InputWorker worker;
  return worker;
}

}  // namespace sorvel_desktop_lib::insertion
