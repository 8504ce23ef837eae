// Bookkeeping for a clipboard write whose reader we want to know about: the
// paste fallback counts a paste only once the target has read our text. No
// GTK here, so the rules can be tested without a display.
#pragma once

#include "platform/clipboard_readers.h"

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace sorvel_desktop_lib::shell::clipboard {

enum class Taken { served, not_served, replaced };

std::string_view taken_name(Taken taken);

// Main thread only. One write is current at a time: the clipboard has one owner.
class TrackedWrites {
 public:
  using Answer = std::function<void(Taken)>;

  // A new write, meant for program `reader` (not known: any program's read
  // counts); waiters on the one before learn that it was replaced.
  std::uint64_t begin(platform::Program reader = {});
  // Program `by` asked the selection for the text of write `id`. Only the
  // program it was meant for takes it, through whichever of its connections:
  // a clipboard manager reads every new text, pasted or not.
  void served(std::uint64_t id, platform::Program by = {});
  // Write `id` stopped owning the clipboard.
  void cleared(std::uint64_t id);
  // Answers at once when the outcome is already known (and returns 0);
  // otherwise keeps `answer` and returns a token for `expire`.
  std::uint64_t wait(std::uint64_t id, Answer answer);
  // The bound of waiter `token` has passed: nothing asked in time.
  void expire(std::uint64_t token);

 private:
  struct Waiter {
    std::uint64_t token;
    std::uint64_t id;
    Answer answer;
  };
  void settle(std::uint64_t id, Taken taken);

  std::uint64_t current_ = 0;
  platform::Program reader_;
  bool served_ = false;
  bool cleared_ = false;
  std::uint64_t next_token_ = 0;
  std::vector<Waiter> waiters_;
};

}  // namespace sorvel_desktop_lib::shell::clipboard
