// XTest body of the keyboard synthesizer, on a connection of its own.
//
// A character the layout has is typed with its keycode and shift level. Any
// other is typed through a spare keycode (one with no symbols) remapped to its
// keysym. Clients look the mapping up when they handle a key event, which can
// be well after the server sent it, and every remap makes each client reload
// its keymap; so remaps are few (of the spares safe to change, the one whose
// character comes back last changes), and a spare changes again, or is
// finally given back, only once the client has surely handled the keystroke
// that used it.
#include "platform/keyboard_synth.h"

#include "platform/linux/lazy_library.h"
#include "platform/linux/x_error_trap.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

// Xlib defines Status as a macro; ours is a type.
#undef Status

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

namespace sorvel_desktop_lib::platform {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long a slow client is assumed to take per keystroke and per keymap
// reload (a GTK text view on an idle machine: about 0.3 ms and 10 ms).
constexpr auto kClientPerKeystroke = 2ms;
constexpr auto kClientPerRemap = 30ms;
// Margin after the client should have handled a remapped keystroke before the
// keycode changes again (measured: 30 ms loses characters, 60 ms does not).
constexpr auto kRemapGuard = 60ms;
// Margin before the spare keycodes are given back at the end; nobody waits
// for it but the next keystroke task.
constexpr auto kRestoreSettle = 500ms;

struct Placement {
  KeyCode keycode = 0;
  bool shift = false;
};

struct Spare {
  KeyCode keycode = 0;
  char32_t ch = 0;  // 0: still without symbols
  Clock::time_point safe_at{};
};

KeySym keysym_for(char32_t ch) {
  if ((ch >= 0x20 && ch <= 0x7E) || (ch >= 0xA0 && ch <= 0xFF)) return ch;
  return 0x01000000 | ch;
}

std::string hex(char32_t ch) { return fmt::format("U+{:04X}", static_cast<unsigned>(ch)); }

class XTestSynth final : public KeyboardSynth {
 public:
  explicit XTestSynth(Display* display) : display_(display), trap_(display), client_done_(Clock::now()) {}

  ~XTestSynth() override {
    release_all();
    bool remapped = std::any_of(spares_.begin(), spares_.end(), [](const Spare& s) { return s.ch != 0; });
    if (remapped) {
      auto last = std::max_element(spares_.begin(), spares_.end(),
                                   [](const Spare& a, const Spare& b) { return a.safe_at < b.safe_at; });
      std::this_thread::sleep_until(last->safe_at - kRemapGuard + kRestoreSettle);
      KeySym none = NoSymbol;
      for (auto& s : spares_)
        if (s.ch) XChangeKeyboardMapping(display_, s.keycode, 1, &none, 1);
    }
    if (relock_caps_) XkbLockModifiers(display_, XkbUseCoreKbd, LockMask, LockMask);
    if (relock_group_ >= 0) XkbLockGroup(display_, XkbUseCoreKbd, static_cast<unsigned>(relock_group_));
    XSync(display_, False);
    XCloseDisplay(display_);
  }

  // A round trip, so the server has taken every key event in before the
  // caller hears back.
  void release_all() override {
    for (KeyCode kc : std::set<KeyCode>(held_)) fake(kc, false);
    XSync(display_, False);
  }

  Status init() {
    int event_base, error_base, major, minor;
    if (!XTestQueryExtension(display_, &event_base, &error_base, &major, &minor)) {
      if (!xtest_library().available()) return errf("XTest cannot be loaded: {}", xtest_library().error());
      return err("the X server has no XTEST extension");
    }
    release_held_modifiers();
    // Typing reads the first group at its plain and shifted levels; a locked
    // Caps Lock or another group would turn those into other characters.
    XkbStateRec state{};
    if (XkbGetState(display_, XkbUseCoreKbd, &state) == Success) {
      if (state.locked_mods & LockMask) {
        XkbLockModifiers(display_, XkbUseCoreKbd, LockMask, 0);
        relock_caps_ = true;
      }
      if (state.group != 0) {
        XkbLockGroup(display_, XkbUseCoreKbd, 0);
        relock_group_ = state.locked_group;
      }
    }
    if (!read_layout()) return err("cannot read the keyboard mapping");
    shift_ = XKeysymToKeycode(display_, XK_Shift_L);
    control_ = XKeysymToKeycode(display_, XK_Control_L);
    tab_ = XKeysymToKeycode(display_, XK_Tab);
    enter_ = XKeysymToKeycode(display_, XK_Return);
    XSync(display_, False);
    return ok_status();
  }

  Status press(Key key) override {
    KeyCode kc = keycode(key);
    if (!kc) return err(missing(key));
    fake(kc, true);
    XFlush(display_);
    return checked();
  }

  Status release(Key key) override {
    KeyCode kc = keycode(key);
    if (!kc) return err(missing(key));
    fake(kc, false);
    XFlush(display_);
    return checked();
  }

  Status click(Key key) override {
    KeyCode kc = keycode(key);
    if (!kc) return err(missing(key));
    tap(kc);
    XFlush(display_);
    return checked();
  }

  void expect(std::u32string_view upcoming) override {
    plan_.assign(upcoming);
    at_ = 0;
    uses_.clear();
    for (std::size_t i = 0; i < plan_.size(); ++i)
      if (!layout_.count(plan_[i])) uses_[plan_[i]].push_back(i);
  }

  Status enter(char32_t ch) override {
    if (at_ < plan_.size() && plan_[at_] == ch) ++at_;
    auto it = layout_.find(ch);
    if (it != layout_.end() && (!it->second.shift || shift_)) {
      if (it->second.shift) fake(shift_, true);
      tap(it->second.keycode);
      if (it->second.shift) fake(shift_, false);
      XFlush(display_);
      return checked();
    }
    return through_spare(ch);
  }

  Status click_char(char32_t ch) override {
    auto it = layout_.find(ch);
    if (it != layout_.end() && !it->second.shift) {
      tap(it->second.keycode);
      XFlush(display_);
      return checked();
    }
    return through_spare(ch);
  }

 private:
  KeyCode keycode(Key key) const {
    switch (key) {
      case Key::control: return control_;
      case Key::tab: return tab_;
      case Key::enter: return enter_;
    }
    return 0;
  }

  static std::string missing(Key key) {
    switch (key) {
      case Key::control: return "the keyboard mapping has no Control key";
      case Key::tab: return "the keyboard mapping has no Tab key";
      case Key::enter: return "the keyboard mapping has no Return key";
    }
    return "no such key";
  }

  void fake(KeyCode kc, bool down) {
    XTestFakeKeyEvent(display_, kc, down ? True : False, CurrentTime);
    if (down)
      held_.insert(kc);
    else
      held_.erase(kc);
  }

  void tap(KeyCode kc) {
    fake(kc, true);
    fake(kc, false);
    client_done_ = std::max(client_done_, Clock::now()) + kClientPerKeystroke;
  }

  // Where `ch` is next entered after the current one; SIZE_MAX for never or
  // unknown.
  std::size_t next_use(char32_t ch) const {
    auto it = uses_.find(ch);
    if (it == uses_.end()) return SIZE_MAX;
    auto next = std::lower_bound(it->second.begin(), it->second.end(), at_);
    return next == it->second.end() ? SIZE_MAX : *next;
  }

  Status checked() {
    if (trap_.errors() > 0) {
      XSync(display_, False);
      return err("the X server refused a key event");
    }
    return ok_status();
  }

  Status through_spare(char32_t ch) {
    auto known = spare_of_.find(ch);
    if (known == spare_of_.end()) {
      if (spares_.empty()) return err("no spare keycode to type " + hex(ch));
      // An unused spare; else, among those safe to change now, the one whose
      // character comes back last; else the one that becomes safe first.
      auto now = Clock::now();
      auto pick = std::min_element(spares_.begin(), spares_.end(), [&](const Spare& a, const Spare& b) {
        if ((a.ch == 0) != (b.ch == 0)) return a.ch == 0;
        bool safe_a = a.safe_at <= now, safe_b = b.safe_at <= now;
        if (safe_a != safe_b) return safe_a;
        if (safe_a) {
          std::size_t na = next_use(a.ch), nb = next_use(b.ch);
          if (na != nb) return na > nb;
        }
        return a.safe_at < b.safe_at;
      });
      if (pick->ch) {
        XFlush(display_);
        std::this_thread::sleep_until(pick->safe_at);
        spare_of_.erase(pick->ch);
      }
      KeySym syms[2] = {keysym_for(ch), keysym_for(ch)};
      XChangeKeyboardMapping(display_, pick->keycode, 2, syms, 1);
      client_done_ = std::max(client_done_, Clock::now()) + kClientPerRemap;
      pick->ch = ch;
      known = spare_of_.emplace(ch, static_cast<std::size_t>(pick - spares_.begin())).first;
    }
    Spare& spare = spares_[known->second];
    tap(spare.keycode);
    XFlush(display_);
    spare.safe_at = client_done_ + kRemapGuard;
    return checked();
  }

  // Releases modifiers still held down (the user's, or a stuck one): with
  // Alt down, typed text would become shortcuts in the target.
  void release_held_modifiers() {
    char keys[32];
    XQueryKeymap(display_, keys);
    XModifierKeymap* mods = XGetModifierMapping(display_);
    if (!mods) return;
    for (int i = 0; i < 8 * mods->max_keypermod; ++i) {
      KeyCode kc = mods->modifiermap[i];
      if (i / mods->max_keypermod == 1) continue;  // Lock: its state is handled on its own
      if (kc && (keys[kc / 8] & (1 << (kc % 8)))) XTestFakeKeyEvent(display_, kc, False, CurrentTime);
    }
    XFreeModifiermap(mods);
  }

  // The characters of the first group at the plain and the shifted level,
  // and the keycodes without any symbol.
  bool read_layout() {
    int min_kc = 0, max_kc = 0;
    XDisplayKeycodes(display_, &min_kc, &max_kc);
    XkbDescPtr xkb = XkbGetMap(display_, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    if (!xkb) return false;
    int per = 0;
    KeySym* core = XGetKeyboardMapping(display_, static_cast<KeyCode>(min_kc), max_kc - min_kc + 1, &per);
    if (!core) {
      XkbFreeKeyboard(xkb, 0, True);
      return false;
    }
    XModifierKeymap* mods = XGetModifierMapping(display_);
    std::set<KeyCode> modifier_keys;
    if (mods) {
      for (int i = 0; i < 8 * mods->max_keypermod; ++i)
        if (mods->modifiermap[i]) modifier_keys.insert(mods->modifiermap[i]);
      XFreeModifiermap(mods);
    }
    for (int kc = min_kc; kc <= max_kc; ++kc) {
      const KeySym* row = core + (kc - min_kc) * per;
      bool empty = std::all_of(row, row + per, [](KeySym s) { return s == NoSymbol; });
      if (empty) {
        if (!modifier_keys.count(static_cast<KeyCode>(kc))) spares_.push_back(Spare{static_cast<KeyCode>(kc)});
        continue;
      }
      if (XkbKeyNumGroups(xkb, kc) < 1) continue;
      XkbKeyTypePtr type = XkbKeyKeyType(xkb, kc, 0);
      for (int level = 0; level < std::min<int>(type->num_levels, 2); ++level) {
        KeySym sym = XkbKeySymEntry(xkb, kc, level, 0);
        if (sym == NoSymbol) continue;
        if (level == 1 && !shift_selects_level_two(type)) continue;
        char32_t ch = xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(sym));
        if (ch < 0x20 || ch == 0x7F) continue;
        bool shift = level == 1;
        auto it = layout_.find(ch);
        if (it == layout_.end() || (it->second.shift && !shift))
          layout_[ch] = Placement{static_cast<KeyCode>(kc), shift};
      }
    }
    XFree(core);
    XkbFreeKeyboard(xkb, 0, True);
    return true;
  }

  static bool shift_selects_level_two(XkbKeyTypePtr type) {
    for (int i = 0; i < type->map_count; ++i) {
      const XkbKTMapEntryRec& e = type->map[i];
      if (e.active && e.level == 1 && e.mods.mask == ShiftMask) return true;
    }
    return false;
  }

  Display* display_;
  XErrorTrap trap_;
  // When the client should have handled everything sent so far.
  Clock::time_point client_done_;
  std::u32string plan_;
  std::size_t at_ = 0;
  std::unordered_map<char32_t, std::vector<std::size_t>> uses_;
  std::unordered_map<char32_t, Placement> layout_;
  std::vector<Spare> spares_;
  std::unordered_map<char32_t, std::size_t> spare_of_;
  std::set<KeyCode> held_;
  KeyCode shift_ = 0, control_ = 0, tab_ = 0, enter_ = 0;
  bool relock_caps_ = false;
  int relock_group_ = -1;
};

}  // namespace

Result<std::unique_ptr<KeyboardSynth>> open_keyboard_synth() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return err("cannot open the X display");
  auto synth = std::make_unique<XTestSynth>(display);
  auto ready = synth->init();
  if (!ready) return std::move(ready).take_error();
  return std::unique_ptr<KeyboardSynth>(std::move(synth));
}

}  // namespace sorvel_desktop_lib::platform
