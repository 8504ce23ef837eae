#include "insertion/insertion.h"

#include "core/error_codes.h"
#include "core/json.h"
#include "platform/key_grabs.h"
#include "platform/unicode.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <future>
#include <map>
#include <mutex>

namespace sorvel_desktop_lib::insertion {
namespace {

using platform::Key;

bool dropped_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

using Synth = std::unique_ptr<platform::KeyboardSynth>;

// The answer, and the synthesizer to discard once it is given: giving the
// keymap back waits for the target to catch up, the caller need not.
struct Outcome {
  Status status;
  Synth synth;
};

// Runs `task` on the worker and waits for its answer, however long it takes.
Status run_on_worker(InputWorker& worker, std::function<Outcome()> task) {
  auto reply = std::make_shared<std::promise<Status>>();
  auto answer = reply->get_future();
  // The task holds the only reference: dropped unrun, it breaks the promise.
  bool posted = worker.post([reply = std::move(reply), task = std::move(task)] {
    Outcome outcome = task();
    if (outcome.synth) outcome.synth->release_all();
    reply->set_value(std::move(outcome.status));
    outcome.synth.reset();
  });
  if (!posted) return err("input thread dispatch: the input thread has stopped");
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return err("input thread reply: the task ended without an answer");
  }
}

Result<std::unique_ptr<platform::KeyboardSynth>> open_synth(const SynthFactory& open) {
  auto synth = open();
  if (!synth) return errf("keyboard synthesizer: {}", synth.error());
  if (!*synth) return err("keyboard synthesizer: none available");
  return synth;
}

// Older than this, the layout a synthesizer connected ahead read may be out of date.
constexpr auto kAheadFresh = std::chrono::seconds(1);

bool called_off(const Delivery& delivery) { return delivery.called_off && delivery.called_off->load(); }

Status not_typed(std::string_view why) { return coded_err(error_code::kNotTyped, fmt::format("insertion: {}", why)); }

// Keys sent while our shortcut is held would all go to our own grab, not to
// the focused window: the text waits until the user lets go, which is part of
// delivering it, not a failure. The wait ends early for a quit or a call off.
Status wait_for_shortcut_release(InputWorker& worker, const Delivery& delivery) {
  if (called_off(delivery)) return not_typed("called off before any key was sent");
  if (!platform::own_key_grab_active()) return ok_status();
  std::fprintf(stderr, "[insertion] waiting for the held shortcut to be let go\n");
  if (delivery.progress) delivery.progress("waiting");
  auto end = platform::wait_until_own_key_grab_ends(kShortcutHeldLimit,
                                                    [&] { return worker.stopping() || called_off(delivery); });
  if (end == platform::KeyGrabWait::held_longer)
    return not_typed(fmt::format("our shortcut was still held after {} s",
                                 std::chrono::duration_cast<std::chrono::seconds>(kShortcutHeldLimit).count()));
  if (worker.stopping()) return not_typed("the program is quitting");
  if (end == platform::KeyGrabWait::given_up || called_off(delivery))
    return not_typed("called off while waiting for the shortcut to be let go");
  std::fprintf(stderr, "[insertion] the shortcut is let go: the keys go out\n");
  if (delivery.progress) delivery.progress("typing");
  return ok_status();
}

// Input thread: the synthesizer connected ahead while fresh, begun, else a new one.
Result<std::unique_ptr<platform::KeyboardSynth>> take_synth(InputWorker& worker, const SynthFactory& open,
                                                            const Delivery& delivery) {
  if (auto waited = wait_for_shortcut_release(worker, delivery); !waited) return std::move(waited).take_error();
  InputWorker::Ahead ahead = std::move(worker.ahead());
  worker.ahead() = {};
  if (ahead.synth && std::chrono::steady_clock::now() - ahead.at <= kAheadFresh && ahead.synth->begin())
    return std::move(ahead.synth);
  ahead.synth.reset();  // its connection goes before another opens
  return open_synth(open);
}

// The page's insertions by ticket, so a call off reaches the one running.
class Tickets {
 public:
  std::shared_ptr<std::atomic<bool>> open(const std::string& ticket) {
    std::lock_guard guard(mutex_);
    auto& flag = live_[ticket];
    if (!flag) flag = std::make_shared<std::atomic<bool>>(false);
    if (auto it = std::find(early_.begin(), early_.end(), ticket); it != early_.end()) {
      early_.erase(it);
      flag->store(true);
    }
    return flag;
  }
  void close(const std::string& ticket) {
    std::lock_guard guard(mutex_);
    live_.erase(ticket);
  }
  void call_off(const std::string& ticket) {
    std::lock_guard guard(mutex_);
    if (auto it = live_.find(ticket); it != live_.end()) return it->second->store(true);
    // Its insertion may not have started yet (or has ended: then it is harmless).
    early_.push_back(ticket);
    if (early_.size() > kEarlyKept) early_.pop_front();
  }

 private:
  static constexpr std::size_t kEarlyKept = 32;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<std::atomic<bool>>> live_;
  std::deque<std::string> early_;
};

Tickets& tickets() {
  static Tickets all;
  return all;
}

// A command's delivery: its ticket's flag, its progress on the page's channel.
struct CommandDelivery {
  CommandDelivery(const std::optional<std::string>& ticket, shell::ChannelPtr channel) : ticket_(ticket) {
    if (ticket_) delivery.called_off = tickets().open(*ticket_);
    if (channel)
      delivery.progress = [channel = std::move(channel)](const char* phase) { channel->send(Json{{"phase", phase}}); };
  }
  ~CommandDelivery() {
    if (ticket_) tickets().close(*ticket_);
  }
  CommandDelivery(const CommandDelivery&) = delete;
  CommandDelivery& operator=(const CommandDelivery&) = delete;

  Delivery delivery;

 private:
  std::optional<std::string> ticket_;
};

}  // namespace

namespace {

// What is left to enter from `from` on, for the synthesizer's plan.
std::u32string entered_from(const std::u32string& chars, std::size_t from) {
  std::u32string entered;
  for (std::size_t i = from; i < chars.size(); ++i)
    if (!dropped_control(chars[i])) entered.push_back(chars[i]);
  return entered;
}

}  // namespace

Status type_text(platform::KeyboardSynth& synth, std::string_view text) {
  const std::u32string chars = platform::decode_utf8(text);
  auto partly = [&](std::size_t typed, const std::string& cause) {
    return coded_err(error_code::kPartlyTyped,
                     fmt::format("type text: typed {} of {} characters: {}", typed, chars.size(), cause),
                     Json{{"typed", typed}, {"total", chars.size()}});
  };
  synth.expect(entered_from(chars, 0));
  std::size_t done = 0;
  // Keys can go astray on the way; the synthesizer tells from where to type
  // again, and the text counts as typed only once all of it arrived.
  auto go_on = [&](const platform::Delivery& d) {
    if (d.resume < done) synth.expect(entered_from(chars, d.resume));
    done = d.resume;
  };
  for (;;) {
    while (done < chars.size()) {
      char32_t c = chars[done];
      std::size_t used = 1;
      bool keys = true;
      Status sent = ok_status();
      if (c == U'\r' || c == U'\n') {
        if (c == U'\r' && done + 1 < chars.size() && chars[done + 1] == U'\n') used = 2;
        sent = synth.click(Key::enter);
      } else if (c == U'\t') {
        sent = synth.click(Key::tab);
      } else if (!dropped_control(c)) {
        sent = synth.enter(c);
      } else {
        keys = false;
      }
      if (!sent) return partly(std::min(done, synth.delivered(done, done, true).resume), sent.error());
      if (!keys) {
        done += used;
        continue;
      }
      platform::Delivery d = synth.delivered(done, done + used, false);
      if (!d.failure.empty()) return partly(d.resume, d.failure);
      done += used;
      go_on(d);
    }
    platform::Delivery d = synth.delivered(done, done, true);
    if (!d.failure.empty()) return partly(d.resume, d.failure);
    if (d.resume >= chars.size()) return ok_status();
    go_on(d);
  }
}

Status paste_keys(platform::KeyboardSynth& synth) {
  for (;;) {
    if (auto s = synth.press(Key::control); !s) return errf("press: {}", s.error());
    if (auto s = synth.click_char(U'v'); !s) return errf("click v: {}", s.error());
    if (auto s = synth.release(Key::control); !s) return errf("release: {}", s.error());
    // A Control+V our own key grab took pastes nothing: it is sent again.
    platform::Delivery d = synth.delivered(0, 1, true);
    if (!d.failure.empty()) return errf("click v: {}", d.failure);
    if (d.resume == 1) return ok_status();
  }
}

Status prepare_insertion(InputWorker& worker, SynthFactory connect) {
  bool posted = worker.post([&worker, connect = std::move(connect)] {
    worker.ahead().synth.reset();
    auto synth = connect();
    worker.ahead() = {synth ? std::move(synth).value() : nullptr, std::chrono::steady_clock::now()};
  });
  if (!posted) return err("input thread dispatch: the input thread has stopped");
  return ok_status();
}

Status insert_at_cursor(InputWorker& worker, SynthFactory open, std::string text, Delivery delivery) {
  if (text.empty()) return ok_status();
  return run_on_worker(worker, [&worker, open = std::move(open), text = std::move(text),
                                delivery = std::move(delivery)]() -> Outcome {
    auto synth = take_synth(worker, open, delivery);
    if (!synth) return {std::move(synth).take_error(), nullptr};
    (*synth)->give_up_when([&worker, &delivery] { return worker.stopping() || called_off(delivery); });
    Status typed = type_text(**synth, text);
    return {std::move(typed), std::move(synth).value()};
  });
}

Status simulate_paste(InputWorker& worker, SynthFactory open, Delivery delivery) {
  return run_on_worker(worker, [&worker, open = std::move(open), delivery = std::move(delivery)]() -> Outcome {
    auto synth = take_synth(worker, open, delivery);
    if (!synth) return {std::move(synth).take_error(), nullptr};
    (*synth)->give_up_when([&worker, &delivery] { return worker.stopping() || called_off(delivery); });
    Status pasted = paste_keys(**synth);
    return {std::move(pasted), std::move(synth).value()};
  });
}

Status insertion_simulate_paste(ShellHandle&, const std::optional<std::string>& ticket, shell::ChannelPtr progress) {
  CommandDelivery command(ticket, std::move(progress));
  return simulate_paste(input_worker(), platform::open_keyboard_synth, command.delivery);
}

Status insertion_prepare(ShellHandle&) { return prepare_insertion(input_worker(), platform::connect_keyboard_synth); }

Status insertion_insert_at_cursor(ShellHandle&, const std::string& text, std::optional<std::uint32_t>,
                                  const std::optional<std::string>& ticket, shell::ChannelPtr progress) {
  CommandDelivery command(ticket, std::move(progress));
  return insert_at_cursor(input_worker(), platform::open_keyboard_synth, text, command.delivery);
}

void insertion_call_off(const std::string& ticket) { tickets().call_off(ticket); }

}  // namespace sorvel_desktop_lib::insertion
