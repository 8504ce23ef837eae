// Key grabs on an X connection of our own, read on the main loop.
#include "platform/key_grabs.h"

#include "platform/linux/glib_owners.h"
#include "platform/linux/x11_owners.h"
#include "platform/linux/typed_key_tags.h"
#include "platform/linux/x_error_trap.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <glib.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace sorvel_desktop_lib::platform {
namespace {

static_assert(key_modifier::shift == ShiftMask && key_modifier::control == ControlMask &&
              key_modifier::alt == Mod1Mask && key_modifier::super == Mod4Mask);

struct Named {
  const char* name;
  KeySym keysym;
};
const Named kNamedKeys[] = {
    {"Up", XK_Up},         {"Down", XK_Down},       {"Left", XK_Left},           {"Right", XK_Right},
    {"Return", XK_Return}, {"Escape", XK_Escape},   {"Tab", XK_Tab},             {"Backspace", XK_BackSpace},
    {"Delete", XK_Delete}, {"Space", XK_space},     {"Home", XK_Home},           {"End", XK_End},
    {"PageUp", XK_Page_Up}, {"PageDown", XK_Page_Down}, {"Insert", XK_Insert},
};

KeySym keysym_of(std::string_view key) {
  if (key.size() == 1 && std::isupper(static_cast<unsigned char>(key[0]))) return XK_a + (key[0] - 'A');
  if (key.size() == 1 && std::isdigit(static_cast<unsigned char>(key[0]))) return XK_0 + (key[0] - '0');
  if (key.size() >= 2 && key.size() <= 3 && key[0] == 'F') {
    int n = 0;
    for (char c : key.substr(1)) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return NoSymbol;
      n = n * 10 + (c - '0');
    }
    return n >= 1 && n <= 24 ? XK_F1 + (n - 1) : NoSymbol;
  }
  for (auto& named : kNamedKeys)
    if (key == named.name) return named.keysym;
  return NoSymbol;
}

// How many of our connections hold an active keyboard grab right now, and
// what each has read of the typist's tags.
struct ActiveGrabs {
  std::mutex mutex;
  std::condition_variable ended;
  int count = 0;
  struct Reader {
    unsigned long window = 0;
    bool any = false;
    std::uint32_t read = 0;
    unsigned mods = 0;
  };
  std::vector<Reader> readers;
  std::set<std::uint32_t> lost;
  std::uint32_t next = 0;

  Reader* reader(unsigned long window) {
    auto it = std::find_if(readers.begin(), readers.end(), [&](const Reader& r) { return r.window == window; });
    return it == readers.end() ? nullptr : &*it;
  }
};

ActiveGrabs& active_grabs() {
  static ActiveGrabs grabs;
  return grabs;
}

class X11KeyGrabs final : public KeyGrabs {
 public:
  explicit X11KeyGrabs(std::function<void(const KeyGrabEvent&)> on_key) : on_key_(std::move(on_key)) {}
  X11KeyGrabs(const X11KeyGrabs&) = delete;
  X11KeyGrabs& operator=(const X11KeyGrabs&) = delete;

  ~X11KeyGrabs() override {
    if (watch_) g_source_remove(watch_);
    if (idle_) g_source_remove(idle_);
    let_go();
    if (!display_) return;
    if (tag_window_) typed_key_tags::closed(tag_window_);
    // Closing the connection lets go of every grab made on it.
    display_.reset();
    trap_.reset();
  }

  GrabAnswer grab(unsigned modifiers, std::string_view key) override {
    std::string why = open();
    if (!why.empty()) return {GrabAnswer::unavailable, 0, why};
    KeySym keysym = keysym_of(key);
    KeyCode keycode = keysym == NoSymbol ? 0 : XKeysymToKeycode(display_.get(), keysym);
    if (!keycode) return {GrabAnswer::no_such_key, 0, {}};
    Window root = DefaultRootWindow(display_.get());
    int before = trap_->errors();
    for (unsigned variant : lock_variants())
      XGrabKey(display_.get(), keycode, modifiers | variant, root, False, GrabModeAsync, GrabModeAsync);
    XSync(display_.get(), False);
    drain_soon();
    if (trap_->errors() > before) {
      ungrab(modifiers, keycode);
      return {GrabAnswer::held_elsewhere, 0, {}};
    }
    return {GrabAnswer::grabbed, keycode, {}};
  }

  GrabAnswer::Kind probe(unsigned modifiers, std::string_view key) override {
    GrabAnswer answer = grab(modifiers, key);
    if (answer.kind == GrabAnswer::grabbed) ungrab(modifiers, answer.key);
    return answer.kind;
  }

  void keep_while_held(unsigned modifiers) override {
    if (!display_ || !held_) return;
    keep_modifiers_ = modifiers;
    if (!keeping_) {
      // Taken over by a grab of our own, the keyboard no longer goes by
      // itself when the key is up: kept_done() lets it go.
      int answer = XGrabKeyboard(display_.get(), DefaultRootWindow(display_.get()), False, GrabModeAsync, GrabModeAsync, CurrentTime);
      if (answer != GrabSuccess) {
        keep_modifiers_ = 0;
        return;
      }
      keeping_ = true;
    }
    check_kept();
    drain_soon();
  }

  void stop_keeping() override {
    keep_modifiers_ = 0;
    if (keeping_) {
      check_kept();
      drain_soon();
    }
  }

  void ungrab(unsigned modifiers, std::uint32_t key) override {
    if (!display_) return;
    Window root = DefaultRootWindow(display_.get());
    for (unsigned variant : lock_variants())
      XUngrabKey(display_.get(), static_cast<KeyCode>(key), modifiers | variant, root);
    XSync(display_.get(), False);
    drain_soon();
  }

 private:
  // Empty when the connection is there.
  std::string open() {
    if (display_.get()) return {};
    display_.reset(XOpenDisplay(nullptr));
    if (!display_) return "cannot open the X display";
    // A grab someone else holds comes back as an error; it must not end the process.
    trap_ = std::make_unique<XErrorTrap>(display_.get());
    Bool supported = False;
    // Held keys repeat as presses only, so one hold is one press and one release.
    XkbSetDetectableAutoRepeat(display_.get(), True, &supported);
    watch_typed_keys();
    auto io = IoChannelOwner::adopt(g_io_channel_unix_new(ConnectionNumber(display_.get())));
    watch_ = g_io_add_watch(io.get(), GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), &X11KeyGrabs::on_readable, this);
    return {};
  }

  // Where the typist's tags come, and the modifier state they are read against.
  void watch_typed_keys() {
    int opcode = 0, error_base = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (!XkbQueryExtension(display_.get(), &opcode, &xkb_event_, &error_base, &major, &minor)) return;
    XkbSelectEventDetails(display_.get(), XkbUseCoreKbd, XkbStateNotify, XkbModifierStateMask, XkbModifierStateMask);
    XkbStateRec state{};
    if (XkbGetState(display_.get(), XkbUseCoreKbd, &state) == Success) mods_ = state.base_mods | state.latched_mods;
    tag_atom_ = XInternAtom(display_.get(), typed_key_tags::kAtom, False);
    XSetWindowAttributes none{};
    tag_window_ = XCreateWindow(display_.get(), DefaultRootWindow(display_.get()), -1, -1, 1, 1, 0, CopyFromParent, InputOnly,
                                CopyFromParent, 0, &none);
    XSync(display_.get(), False);
    typed_key_tags::opened(tag_window_);
    typed_key_tags::modifiers_now(tag_window_, mods_);
  }

  std::array<unsigned, 4> lock_variants() const {
    unsigned numlock = numlock_mask();
    return {0u, static_cast<unsigned>(LockMask), numlock, LockMask | numlock};
  }

  unsigned numlock_mask() const {
    unsigned mask = 0;
    ModifierMapOwner map(XGetModifierMapping(display_.get()));
    KeyCode numlock = XKeysymToKeycode(display_.get(), XK_Num_Lock);
    for (int m = 0; m < 8 && numlock; ++m)
      for (int k = 0; k < map->max_keypermod; ++k)
        if (map->modifiermap[m * map->max_keypermod + k] == numlock) mask = 1u << m;
    return mask ? mask : Mod2Mask;
  }

  static gboolean on_readable(GIOChannel*, GIOCondition condition, gpointer data) {
    auto* self = static_cast<X11KeyGrabs*>(data);
    if (condition & (G_IO_HUP | G_IO_ERR)) {
      self->watch_ = 0;
      if (self->tag_window_) typed_key_tags::closed(self->tag_window_);
      self->let_go();
      return G_SOURCE_REMOVE;
    }
    self->drain();
    return G_SOURCE_CONTINUE;
  }

  // A round trip reads the events that came before its reply into Xlib's
  // queue, where the socket's watch no longer sees them: a release read so
  // would never be heard.
  void drain_soon() {
    if (idle_ || !XEventsQueued(display_.get(), QueuedAlready)) return;
    idle_ = g_idle_add(
        [](gpointer data) -> gboolean {
          auto* self = static_cast<X11KeyGrabs*>(data);
          self->idle_ = 0;
          self->drain();
          return G_SOURCE_REMOVE;
        },
        this);
  }

  void drain() {
    while (XPending(display_.get())) {
      XEvent event;
      XNextEvent(display_.get(), &event);
      if (event.type == ClientMessage && event.xclient.message_type == tag_atom_ && tag_atom_) {
        read_tag(event.xclient);
        continue;
      }
      if (xkb_event_ && event.type == xkb_event_ + XkbEventCode) {
        auto& xkb = reinterpret_cast<XkbEvent&>(event);
        if (xkb.any.xkb_type == XkbStateNotify) {
          mods_ = xkb.state.base_mods | xkb.state.latched_mods;
          tag_mods_ |= mods_;
          typed_key_tags::modifiers_now(tag_window_, mods_);
        }
        continue;
      }
      if (event.type != KeyPress && event.type != KeyRelease) continue;
      // Key events reach this connection only through its grabs: the first
      // press starts an active grab, which lasts until that key is up. Any
      // other press that comes is one the focused window did not get.
      if (event.type == KeyPress && !held_) {
        hold(static_cast<KeyCode>(event.xkey.keycode));
        activated_by_ = static_cast<KeyCode>(event.xkey.keycode);
        activated_mods_ = event.xkey.state & key_modifier::all;
      } else if (event.type == KeyPress) {
        pressed_.set(event.xkey.keycode & 0xFF);
      } else if (event.type == KeyRelease && event.xkey.keycode == held_ && !keeping_) let_go();
      on_key_(KeyGrabEvent{event.xkey.keycode, event.type == KeyPress, event.xkey.state & key_modifier::all});
      if (keeping_) check_kept();
    }
  }

  // The character tagged came here, or met a modifier its typist did not
  // press. The press that started the grab is the user's unless it came
  // under no modifier but the typist's own.
  void read_tag(const XClientMessageEvent& tag) {
    auto keycode = static_cast<unsigned>(tag.data.l[1]) & 0xFF;
    auto own = static_cast<unsigned>(tag.data.l[2]);
    bool lost = false;
    if (keycode) {
      lost = pressed_.test(keycode) || (tag_mods_ & typed_key_tags::kDisturbing & ~own) ||
             (activated_by_ == keycode && !(activated_mods_ & ~own));
    }
    pressed_.reset();
    activated_by_ = 0;
    tag_mods_ = mods_;
    typed_key_tags::read(tag_window_, static_cast<std::uint32_t>(tag.data.l[0]), lost);
  }

  // Lets a kept keyboard go once its key and the kept modifiers are all up.
  void check_kept() {
    char keys[32] = {};
    XQueryKeymap(display_.get(), keys);
    bool key_down = held_ && (keys[held_ / 8] & (1 << (held_ % 8)));
    XkbStateRec state{};
    unsigned mods = XkbGetState(display_.get(), XkbUseCoreKbd, &state) == Success ? state.mods : 0;
    if (key_down || (mods & keep_modifiers_)) return;
    XUngrabKeyboard(display_.get(), CurrentTime);
    XFlush(display_.get());
    keeping_ = false;
    let_go();
  }

  void hold(KeyCode key) {
    auto& grabs = active_grabs();
    std::lock_guard guard(grabs.mutex);
    held_ = key;
    ++grabs.count;
  }

  void let_go() {
    if (!held_) return;
    auto& grabs = active_grabs();
    {
      std::lock_guard guard(grabs.mutex);
      held_ = 0;
      --grabs.count;
    }
    grabs.ended.notify_all();
  }

  std::function<void(const KeyGrabEvent&)> on_key_;
  DisplayOwner display_;
  std::unique_ptr<XErrorTrap> trap_;
  guint watch_ = 0;
  guint idle_ = 0;
  // The key whose press started the active grab; 0 when none is active.
  KeyCode held_ = 0;
  // The grab is our own (keep_while_held), kept while these modifiers are down.
  bool keeping_ = false;
  unsigned keep_modifiers_ = 0;
  // The typist's tags, and what came since the last one.
  Window tag_window_ = None;
  Atom tag_atom_ = None;
  int xkb_event_ = 0;
  unsigned mods_ = 0, tag_mods_ = 0;
  std::bitset<256> pressed_;
  KeyCode activated_by_ = 0;
  unsigned activated_mods_ = 0;
};

}  // namespace

std::unique_ptr<KeyGrabs> open_key_grabs(std::function<void(const KeyGrabEvent&)> on_key) {
  return std::make_unique<X11KeyGrabs>(std::move(on_key));
}

bool own_key_grab_active() {
  auto& grabs = active_grabs();
  std::lock_guard guard(grabs.mutex);
  return grabs.count > 0;
}

void wait_until_own_key_grab_ends() {
  auto& grabs = active_grabs();
  std::unique_lock lock(grabs.mutex);
  grabs.ended.wait(lock, [&] { return grabs.count == 0; });
}

namespace typed_key_tags {

std::vector<unsigned long> windows() {
  auto& grabs = active_grabs();
  std::lock_guard guard(grabs.mutex);
  std::vector<unsigned long> out;
  for (auto& r : grabs.readers) out.push_back(r.window);
  return out;
}

std::uint32_t next_tag() {
  auto& grabs = active_grabs();
  std::lock_guard guard(grabs.mutex);
  return ++grabs.next;
}

bool wait_read(const std::vector<unsigned long>& windows, std::uint32_t tag,
               std::chrono::steady_clock::time_point until) {
  auto& grabs = active_grabs();
  std::unique_lock lock(grabs.mutex);
  return grabs.ended.wait_until(lock, until, [&] {
    for (unsigned long w : windows) {
      auto* r = grabs.reader(w);
      if (r && !(r->any && static_cast<std::int32_t>(r->read - tag) >= 0)) return false;
    }
    return true;
  });
}

bool lost(std::uint32_t tag) {
  auto& grabs = active_grabs();
  std::lock_guard guard(grabs.mutex);
  return grabs.lost.erase(tag) > 0;
}

void wait_keyboard_free(const std::vector<unsigned long>& windows) {
  auto& grabs = active_grabs();
  std::unique_lock lock(grabs.mutex);
  grabs.ended.wait(lock, [&] {
    bool open = false;
    for (unsigned long w : windows) {
      auto* r = grabs.reader(w);
      if (!r) continue;
      open = true;
      if (r->mods & kDisturbing) return false;
    }
    return !open || grabs.count == 0;
  });
}

void opened(unsigned long window) {
  auto& grabs = active_grabs();
  std::lock_guard guard(grabs.mutex);
  grabs.readers.push_back({window});
}

void closed(unsigned long window) {
  auto& grabs = active_grabs();
  {
    std::lock_guard guard(grabs.mutex);
    grabs.readers.erase(std::remove_if(grabs.readers.begin(), grabs.readers.end(),
                                       [&](const ActiveGrabs::Reader& r) { return r.window == window; }),
                        grabs.readers.end());
  }
  grabs.ended.notify_all();
}

void read(unsigned long window, std::uint32_t tag, bool lost) {
  auto& grabs = active_grabs();
  {
    std::lock_guard guard(grabs.mutex);
    auto* r = grabs.reader(window);
    if (!r) return;
    r->any = true;
    r->read = tag;
    // A typist that gave up asking leaves its tags behind.
    if (grabs.lost.size() > 4096) grabs.lost.clear();
    if (lost) grabs.lost.insert(tag);
  }
  grabs.ended.notify_all();
}

void modifiers_now(unsigned long window, unsigned mods) {
  auto& grabs = active_grabs();
  {
    std::lock_guard guard(grabs.mutex);
    if (auto* r = grabs.reader(window)) r->mods = mods;
  }
  grabs.ended.notify_all();
}

}  // namespace typed_key_tags

}  // namespace sorvel_desktop_lib::platform
