// Posting work to the main (GTK) thread. GTK and WebKit objects are touched on
// the main thread only; pool and audio threads post back through this.
#pragma once

#include <functional>

namespace sorvel_desktop_lib::platform {

class MainThread {
 public:
  virtual ~MainThread() = default;
  // Thread-safe; tasks run in posting order.
  virtual void post(std::function<void()> task) = 0;
  virtual bool is_current() const = 0;
};

}  // namespace sorvel_desktop_lib::platform
