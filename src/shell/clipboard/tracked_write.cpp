/*
 * Tracks whether the text of the newest clipboard write was read. begin gives out the id that
 * served, cleared and wait take, and wait gives out the token that expire takes. Waiters share one
 * list and are moved out of it before their answer runs, so each is answered at most once.
 */
#include "shell/clipboard/tracked_write.h"

#include <utility>

namespace sorvel_desktop_lib::shell::clipboard {

std::string_view taken_name(Taken taken) {
  switch (taken) {
    case Taken::served: return "served";
    case Taken::not_served: return "not_served";
    case Taken::replaced: return "replaced";
  }
  return "not_served";
}

std::uint64_t TrackedWrites::begin(platform::Program reader) {
  std::uint64_t before = current_;
  current_ += 1;
  reader_ = reader;
  served_ = false;
  cleared_ = false;
  // The new write's state is in place by now, so an answer that calls wait again is judged against
  // it.
  if (before != 0) settle(before, Taken::replaced);
  return current_;
}

void TrackedWrites::served(std::uint64_t id, platform::Program by) {
  if (id != current_ || cleared_) return;
  if (reader_.known() && !reader_.same_as(by)) return;
  served_ = true;
  settle(id, Taken::served);
}

void TrackedWrites::cleared(std::uint64_t id) {
  if (id != current_) return;
  cleared_ = true;
  settle(id, served_ ? Taken::served : Taken::replaced);
}

std::uint64_t TrackedWrites::wait(std::uint64_t id, Answer answer) {
  if (id == 0 || id > current_) {
    answer(Taken::replaced);
    return 0;
  }
  // Tested ahead of cleared_: a write that was read and then lost the clipboard still counts as
  // served.
  if (id == current_ && served_) {
    answer(Taken::served);
    return 0;
  }
  if (id != current_ || cleared_) {
    answer(Taken::replaced);
    return 0;
  }
  waiters_.push_back(Waiter{++next_token_, id, std::move(answer)});
  return next_token_;
}

void TrackedWrites::expire(std::uint64_t token) {
  for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
    if (it->token != token) continue;
    // Taken out before it is called, since an answer that calls wait may grow the vector and
    // invalidate `it`.
    Answer answer = std::move(it->answer);
    waiters_.erase(it);
    answer(Taken::not_served);
    return;
  }
}

void TrackedWrites::settle(std::uint64_t id, Taken taken) {
  // Answers may start new waits; take ours out first.
  std::vector<Answer> due;
  for (auto it = waiters_.begin(); it != waiters_.end();) {
    if (it->id == id) {
      due.push_back(std::move(it->answer));
      it = waiters_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& answer : due) answer(taken);
}

}  // namespace sorvel_desktop_lib::shell::clipboard
