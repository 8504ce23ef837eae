// Polls a condition that another thread makes true, up to a limit, so tests of
// workers neither sleep blindly nor hang when the worker never gets there.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace sorvel_test_wait {

inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit,
                       std::chrono::milliseconds step = std::chrono::milliseconds(2)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(step);
  }
  return true;
}

}  // namespace sorvel_test_wait
