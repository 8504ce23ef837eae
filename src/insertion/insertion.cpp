#include "insertion/insertion.h"

#include "core/json.h"
#include "platform/key_grabs.h"
#include "platform/unicode.h"

#include <chrono>
#include <cstdio>
#include <future>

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

// Keys sent while our shortcut is held would all go to our own grab, not to
// the focused window: the text waits until the user lets go.
void wait_for_shortcut_release() {
  if (!platform::own_key_grab_active()) return;
  std::fprintf(stderr, "[insertion] waiting for the held shortcut to be let go\n");
  platform::wait_until_own_key_grab_ends();
}

// Input thread: the synthesizer connected ahead while fresh, begun, else a new one.
Result<std::unique_ptr<platform::KeyboardSynth>> take_synth(InputWorker& worker, const SynthFactory& open) {
  wait_for_shortcut_release();
  InputWorker::Ahead ahead = std::move(worker.ahead());
  worker.ahead() = {};
  if (ahead.synth && std::chrono::steady_clock::now() - ahead.at <= kAheadFresh && ahead.synth->begin())
    return std::move(ahead.synth);
  ahead.synth.reset();  // its connection goes before another opens
  return open_synth(open);
}

}  // namespace

Status type_text(platform::KeyboardSynth& synth, std::string_view text) {
  const std::u32string chars = platform::decode_utf8(text);
  std::u32string entered;
  for (char32_t c : chars)
    if (!dropped_control(c)) entered.push_back(c);
  synth.expect(entered);
  std::size_t done = 0;
  while (done < chars.size()) {
    char32_t c = chars[done];
    std::size_t used = 1;
    Status sent = ok_status();
    if (c == U'\r' || c == U'\n') {
      if (c == U'\r' && done + 1 < chars.size() && chars[done + 1] == U'\n') used = 2;
      sent = synth.click(Key::enter);
    } else if (c == U'\t') {
      sent = synth.click(Key::tab);
    } else if (!dropped_control(c)) {
      sent = synth.enter(c);
    }
    if (!sent)
      return coded_err(error_code::kPartlyTyped,
                       fmt::format("type text: typed {} of {} characters: {}", done, chars.size(), sent.error()),
                       Json{{"typed", done}, {"total", chars.size()}});
    done += used;
  }
  return ok_status();
}

Status paste_keys(platform::KeyboardSynth& synth) {
  if (auto s = synth.press(Key::control); !s) return errf("press: {}", s.error());
  if (auto s = synth.click_char(U'v'); !s) return errf("click v: {}", s.error());
  if (auto s = synth.release(Key::control); !s) return errf("release: {}", s.error());
  return ok_status();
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

Status insert_at_cursor(InputWorker& worker, SynthFactory open, std::string text) {
  if (text.empty()) return ok_status();
  return run_on_worker(worker, [&worker, open = std::move(open), text = std::move(text)]() -> Outcome {
    auto synth = take_synth(worker, open);
    if (!synth) return {std::move(synth).take_error(), nullptr};
    Status typed = type_text(**synth, text);
    return {std::move(typed), std::move(synth).value()};
  });
}

Status simulate_paste(InputWorker& worker, SynthFactory open) {
  return run_on_worker(worker, [&worker, open = std::move(open)]() -> Outcome {
    auto synth = take_synth(worker, open);
    if (!synth) return {std::move(synth).take_error(), nullptr};
    Status pasted = paste_keys(**synth);
    return {std::move(pasted), std::move(synth).value()};
  });
}

Status insertion_simulate_paste(ShellHandle&) { return simulate_paste(input_worker(), platform::open_keyboard_synth); }

Status insertion_prepare(ShellHandle&) { return prepare_insertion(input_worker(), platform::connect_keyboard_synth); }

Status insertion_insert_at_cursor(ShellHandle&, const std::string& text, std::optional<std::uint32_t>) {
  return insert_at_cursor(input_worker(), platform::open_keyboard_synth, text);
}

}  // namespace sorvel_desktop_lib::insertion
