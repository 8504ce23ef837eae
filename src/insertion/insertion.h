// Text at the cursor of the focused window: typed, or Control+V after the
// page has put it on the clipboard. Keystrokes come from a fresh synthesizer
// per task on the input thread (one connected ahead by insertion_prepare,
// when it is there and fresh); the pool command waits for its answer.
#pragma once

#include "core/result.h"
#include "insertion/input_worker.h"
#include "shell/handle.h"
#include "platform/keyboard_synth.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace sorvel_desktop_lib::insertion {

// `ticket`: the page's name for the insertion, so it can call it off;
// `progress` hears {"phase": "waiting"} when the keys wait for our own
// shortcut to be let go and {"phase": "typing"} when they go out after that.
Status insertion_simulate_paste(ShellHandle& app, const std::optional<std::string>& ticket = std::nullopt,
                                shell::ChannelPtr progress = nullptr);
// Connects the next task's synthesizer on the input thread, so its first key
// does not wait for the connection; answers at once.
Status insertion_prepare(ShellHandle& app);
// `timeout_ms` is accepted and has no effect: a long text is typed to its end.
Status insertion_insert_at_cursor(ShellHandle& app, const std::string& text,
                                  std::optional<std::uint32_t> timeout_ms,
                                  const std::optional<std::string>& ticket = std::nullopt, shell::ChannelPtr progress = nullptr);
// The page has given up on that insertion: none of its keys goes out from
// now on, also when the call off comes before the insertion does.
void insertion_call_off(const std::string& ticket);

// What one insertion is asked and tells while it waits for the keyboard.
struct Delivery {
  // Once true, nothing of the task is sent any more.
  std::shared_ptr<const std::atomic<bool>> called_off;
  // "waiting", then "typing".
  std::function<void(const char* phase)> progress;
};

// How long keys wait for our own shortcut to be let go before the task fails
// with the code not_typed.
inline constexpr std::chrono::milliseconds kShortcutHeldLimit = std::chrono::minutes(2);

using SynthFactory = std::function<Result<std::unique_ptr<platform::KeyboardSynth>>()>;

// The commands' bodies over any worker and synthesizer. `open` gives one
// begun; `connect` one not begun yet, kept for the worker's next task.
Status insert_at_cursor(InputWorker& worker, SynthFactory open, std::string text, Delivery delivery = {});
Status simulate_paste(InputWorker& worker, SynthFactory open, Delivery delivery = {});
Status prepare_insertion(InputWorker& worker, SynthFactory connect);

// Types `text` in order: tab and line feed as their keys, "\r\n" and a lone
// "\r" as one line feed, other C0 and C1 controls dropped. A failure reads
// "type text: typed N of M characters: <cause>", N and M counting the code
// points of `text` (dropped ones count as consumed), with the code
// partly_typed and data {typed, total}, so the caller can paste exactly what
// did not go out. Keys the synthesizer finds went astray (our own key grab,
// a held modifier) are typed again from the first of them; it answers only
// once the whole text arrived.
Status type_text(platform::KeyboardSynth& synth, std::string_view text);
// Control down, "v" clicked, Control up, again when the keys went astray;
// stops at the first failure.
Status paste_keys(platform::KeyboardSynth& synth);

}  // namespace sorvel_desktop_lib::insertion
