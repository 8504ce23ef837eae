// Synthesised keystrokes into whatever window has the keyboard focus. Linux
// speaks XTest on a connection of its own; Windows uses SendInput. A fresh
// instance is made for every insertion and used on one thread only.
#pragma once

#include "core/result.h"

#include <memory>
#include <string_view>

namespace sorvel_desktop_lib::platform {

enum class Key { control, tab, enter };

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
};

// The platform's synthesizer with default settings, begun; the error is the cause.
Result<std::unique_ptr<KeyboardSynth>> open_keyboard_synth();
// The same with its connection made and the layout read, not begun: made
// ahead of the text, so the first key does not wait for them.
Result<std::unique_ptr<KeyboardSynth>> connect_keyboard_synth();

}  // namespace sorvel_desktop_lib::platform
