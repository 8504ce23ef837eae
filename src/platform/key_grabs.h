// System-wide key combinations. Linux grabs them on an X connection of its
// own, Windows registers hot keys; which page holds which combination is the
// shell's business.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace sorvel_desktop_lib::platform {

// Modifier bits; the same values as X11's masks, so Linux passes them through.
namespace key_modifier {
inline constexpr unsigned shift = 1u << 0, control = 1u << 2, alt = 1u << 3, super = 1u << 6;
inline constexpr unsigned all = shift | control | alt | super;
}  // namespace key_modifier

// One press or release of a grabbed key: `key` is what grab() answered for
// it, `modifiers` the modifier bits held at the time (lock keys left out).
struct KeyGrabEvent {
  std::uint32_t key = 0;
  bool pressed = false;
  unsigned modifiers = 0;
};

struct GrabAnswer {
  enum Kind { grabbed, unavailable, no_such_key, taken_elsewhere };
  Kind kind = unavailable;
  std::uint32_t key = 0;  // grabbed: the key events carry
  std::string why;        // unavailable: the cause
};

class KeyGrabs {
 public:
  // Lets go of every grab still held.
  virtual ~KeyGrabs() = default;

  // `key` is one of "A".."Z", "0".."9", "F1".."F24", "Up", "Down", "Left",
  // "Right", "Return", "Escape", "Tab", "Backspace", "Delete", "Space",
  // "Home", "End", "PageUp", "PageDown", "Insert". The combination holds
  // whatever the lock keys are.
  virtual GrabAnswer grab(unsigned modifiers, std::string_view key) = 0;
  virtual void ungrab(unsigned modifiers, std::uint32_t key) = 0;
  // Grabs the combination and lets it go at once: whether it could be had now.
  // Never call it for a combination held here (the release would drop it).
  virtual GrabAnswer::Kind probe(unsigned modifiers, std::string_view key) = 0;
  // While a grabbed combination is held, the keyboard is ours; this keeps it
  // after that key is up for as long as any of `modifiers` is still down (a
  // key physically held: a locked or latched modifier does not count), so
  // a key pressed under them is heard here, not by another program's grab.
  // Every key's events come meanwhile. Nothing when no grab is active.
  virtual void keep_while_held(unsigned modifiers) {}
  // From now on the keyboard goes as soon as that key is up.
  virtual void stop_keeping() {}
};

// Main thread; events come on the main thread. A held key repeats as presses
// with no release in between, and one release when it is let go.
std::unique_ptr<KeyGrabs> open_key_grabs(std::function<void(const KeyGrabEvent&)> on_key);

// While a combination grabbed here is held, X hands every key event to the
// grab's owner (us), synthetic ones too: keystrokes meant for the focused
// window must wait until it is let go. Any thread; Windows hot keys take no
// such grab, so there it is never active.
bool own_key_grab_active();

// How a wait for the keyboard ended.
enum class KeyGrabWait {
  ended,       // no grab of ours is active any more
  given_up,    // `give_up` answered true first
  held_longer  // still active after `limit`
};
// Blocks until no grab of ours is active. The grab also ends, within a tick
// of the main loop, once its keys are physically up, even when their release
// never reached us. `give_up` is asked every few milliseconds, without locks
// held; it must answer quickly.
KeyGrabWait wait_until_own_key_grab_ends(std::chrono::milliseconds limit, const std::function<bool()>& give_up);

}  // namespace sorvel_desktop_lib::platform
