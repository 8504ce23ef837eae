// Synthesised keystrokes into whatever window has the keyboard focus. Linux
// speaks XTest on a connection of its own; Windows uses SendInput. A fresh
// instance is made for every insertion and used on one thread only.
#pragma once

#include "core/result.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace sorvel_desktop_lib::platform {

enum class Key { control, tab, enter };

// Where typing goes on from: `resume`, and `failure` when it cannot.
struct Delivery {
  std::size_t resume = 0;
  std::string failure;
};

class KeyboardSynth {
 public:
  // Releases every key the instance still holds down and gives the keyboard
  // its own mapping back, also after a failed step. Giving the mapping back
  // may wait until the target has read the keystrokes.
  virtual ~KeyboardSynth() = default;

  // Releases every key still held down, at once.
  virtual void release_all() = 0;

  virtual Status press(Key key) = 0;
  virtual Status release(Key key) = 0;
  virtual Status click(Key key) = 0;
  // One character as text, whatever the keyboard layout; never a control
  // character (tab and line feed are clicks of their keys).
  virtual Status enter(char32_t ch) = 0;
  // The key that carries `ch` in the current layout, without a shift level:
  // the "v" of Control+V.
  virtual Status click_char(char32_t ch) = 0;
  // The characters the following enter() calls will bring, in order, so a
  // synthesizer can plan which of its remapped keys to keep. Optional.
  virtual void expect(std::u32string_view upcoming) {}
  // Readies the keyboard for the keys: lets go of modifiers still held down
  // and unlocks Caps Lock and another group (locked again at the end). A
  // synthesizer connected ahead touches nothing of the keyboard before this.
  virtual Status begin() { return ok_status(); }
  // Keys can go astray: while a key grab of this process is active, the
  // display hands it every key, and a key pressed under a modifier the user
  // holds is a shortcut, not text. Called after the keys of the text's
  // characters [start, end) (none when start == end): answers `end`, or,
  // once some of them (or earlier ones) were lost, the position of the first
  // one lost after waiting until the keyboard is free again; then the caller
  // types on from there. A few characters may still be on their way; `last`
  // waits until every one is accounted for. `failure` when characters after
  // a lost one arrived all the same (typing on would put the text out of
  // order) or the same one keeps being lost; `resume` then counts those that
  // arrived in order.
  virtual Delivery delivered(std::size_t start, std::size_t end, bool last) { return {end, {}}; }
  // Asked while delivered() waits for the keyboard to be free: true ends the
  // wait with a `failure` (the program quits, the page gave the text up).
  virtual void give_up_when(std::function<bool()> stop) {}
};

// The platform's synthesizer with default settings, begun; the error is the cause.
Result<std::unique_ptr<KeyboardSynth>> open_keyboard_synth();
// The same with its connection made and the layout read, not begun: made
// ahead of the text, so the first key does not wait for them.
Result<std::unique_ptr<KeyboardSynth>> connect_keyboard_synth();

}  // namespace sorvel_desktop_lib::platform
