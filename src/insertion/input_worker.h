// The serial "input" thread: keystroke tasks run here one at a time, off the
// UI thread, so the windows and the tray stay live while a long text is typed.
#pragma once

#include "platform/keyboard_synth.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace sorvel_desktop_lib::insertion {

class InputWorker {
 public:
  InputWorker() = default;
  ~InputWorker() { stop(); }
  InputWorker(const InputWorker&) = delete;
  InputWorker& operator=(const InputWorker&) = delete;

  // False once the worker has stopped; the task is then dropped unrun.
  bool post(std::function<void()> task);
  // Finishes the task that is running, drops the queued ones and joins.
  void stop();
  // Tasks waiting behind the running one.
  std::size_t queued();
  // True from stop() on: a running task that waits gives up.
  bool stopping();

  // A synthesizer a task connected ahead for the next one; tasks only.
  struct Ahead {
    std::unique_ptr<platform::KeyboardSynth> synth;
    std::chrono::steady_clock::time_point at;
  };
  Ahead& ahead() { return ahead_; }

 private:
  void loop();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::thread thread_;
  Ahead ahead_;
};

// The process's input thread, started on first use.
InputWorker& input_worker();

}  // namespace sorvel_desktop_lib::insertion
