// A keyboard synthesizer that records what it was asked to do, can fail at a
// chosen step, and on discard releases what is still held, like the real ones.
#pragma once

#include "platform/keyboard_synth.h"
#include "platform/unicode.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace sorvel_desktop_lib::testing {

// Shared by the test and the synthesizers it hands out, which the code under
// test owns and discards.
struct SynthLog {
  std::mutex mutex;
  std::vector<std::string> steps;  // "press control", "click enter", "enter é", "click v", "discard", ...
  std::string typed;               // the characters entered, tab and enter included
  std::set<platform::Key> held;
  int opened = 0;
  std::thread::id thread;
  int fail_at = -1;  // the step (0-based) that fails; -1: none
  std::string cause = "injected failure";
  // Keys that went astray: once delivery is asked for at `at` or beyond,
  // what was typed from text position `resume` on leaves the window and the
  // answer is {resume, failure}.
  struct Loss {
    std::size_t at, resume;
    std::string failure;
    bool done = false;
  };
  std::vector<Loss> losses;
  std::map<std::size_t, std::size_t> typed_at;  // text position -> typed.size() there

  std::vector<std::string> snapshot() {
    std::lock_guard guard(mutex);
    return steps;
  }
};

class FakeKeyboardSynth : public platform::KeyboardSynth {
 public:
  explicit FakeKeyboardSynth(std::shared_ptr<SynthLog> log) : log_(std::move(log)) {}
  ~FakeKeyboardSynth() override {
    release_all();
    std::lock_guard guard(log_->mutex);
    log_->steps.push_back("discard");
  }

  void release_all() override {
    std::lock_guard guard(log_->mutex);
    for (auto key : log_->held) log_->steps.push_back("release " + name(key) + " (discard)");
    log_->held.clear();
  }

  Status press(platform::Key key) override {
    return step("press " + name(key), [&] { log_->held.insert(key); });
  }
  Status release(platform::Key key) override {
    return step("release " + name(key), [&] { log_->held.erase(key); });
  }
  Status click(platform::Key key) override {
    return step("click " + name(key), [&] { log_->typed += key == platform::Key::tab ? "\t" : "\n"; });
  }
  Status enter(char32_t ch) override {
    std::string text;
    platform::append_utf8(text, ch);
    return step("enter " + text, [&] { log_->typed += text; });
  }
  // Logged, never failed: only a synthesizer connected ahead is begun by the insertion.
  Status begin() override {
    std::lock_guard guard(log_->mutex);
    log_->steps.push_back("begin");
    return ok_status();
  }
  platform::Delivery delivered(std::size_t start, std::size_t end, bool last) override {
    std::lock_guard guard(log_->mutex);
    log_->typed_at[end] = log_->typed.size();
    for (auto& loss : log_->losses) {
      if (loss.done || end < loss.at) continue;
      loss.done = true;
      log_->typed.resize(log_->typed_at[loss.resume]);
      log_->steps.push_back("lost from " + std::to_string(loss.resume));
      return {loss.resume, loss.failure};
    }
    return {end, {}};
  }
  Status click_char(char32_t ch) override {
    std::string text;
    platform::append_utf8(text, ch);
    return step("click " + text, [] {});
  }

  static std::string name(platform::Key key) {
    switch (key) {
      case platform::Key::control: return "control";
      case platform::Key::tab: return "tab";
      case platform::Key::enter: return "enter";
    }
    return "?";
  }

 private:
  template <class F>
  Status step(std::string what, F&& effect) {
    std::lock_guard guard(log_->mutex);
    int index = 0;
    for (auto& s : log_->steps)
      if (s != "discard") ++index;
    if (index == log_->fail_at) {
      log_->steps.push_back(what + " (failed)");
      return err(log_->cause);
    }
    log_->steps.push_back(std::move(what));
    effect();
    return ok_status();
  }

  std::shared_ptr<SynthLog> log_;
};

// A factory handing out fakes that write to `log`.
inline auto fake_synth_factory(std::shared_ptr<SynthLog> log) {
  return [log]() -> Result<std::unique_ptr<platform::KeyboardSynth>> {
    {
      std::lock_guard guard(log->mutex);
      ++log->opened;
      log->thread = std::this_thread::get_id();
    }
    return std::unique_ptr<platform::KeyboardSynth>(std::make_unique<FakeKeyboardSynth>(log));
  };
}

}  // namespace sorvel_desktop_lib::testing
