// Key grabs on an X connection of our own, read on the main loop.
#include "platform/key_grabs.h"

#include "platform/linux/glib_owners.h"
#include "platform/linux/x11_key_grab_clients.h"
#include "platform/linux/x11_owners.h"
#include "platform/linux/x_error_trap.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <glib.h>

#include <array>
#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <mutex>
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

// How many of our connections hold an active keyboard grab right now.
struct ActiveGrabs {
  std::mutex mutex;
  std::condition_variable ended;
  int count = 0;
};

ActiveGrabs& active_grabs() {
  static ActiveGrabs grabs;
  return grabs;
}

bool key_in(const char (&keys)[32], KeyCode key) { return keys[key / 8] & (1 << (key % 8)); }

// The keys down on any of the user's keyboard devices, asked of each device,
// not of the core keyboard: a device grabbed by another client (XInput2)
// passes nothing on to the core keyboard, whose state then keeps the keys
// that were down at the grab down, and our grab with them. False when no
// device could be asked; `down` is then the core keyboard's.
bool physical_keymap(Display* display, char (&down)[32]) {
  std::fill(std::begin(down), std::end(down), 0);
  int opcode = 0, event = 0, error = 0;
  bool asked = false;
  if (XQueryExtension(display, "XInputExtension", &opcode, &event, &error)) {
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
    for (int i = 0; devices && i < count; ++i) {
      if (devices[i].use != XISlaveKeyboard || !devices[i].enabled) continue;
      XDevice* device = XOpenDevice(display, devices[i].deviceid);
      if (!device) continue;
      XDeviceState* state = XQueryDeviceState(display, device);
      XInputClass* cls = state ? state->data : nullptr;
      for (int c = 0; cls && c < state->num_classes; ++c) {
        if (cls->c_class == KeyClass) {
          const auto* keys = reinterpret_cast<const XKeyState*>(cls);
          asked = true;
          for (int b = 0; b < 32; ++b) down[b] |= keys->keys[b];
        }
        cls = reinterpret_cast<XInputClass*>(reinterpret_cast<char*>(cls) + cls->length);
      }
      if (state) XFreeDeviceState(state);
      XCloseDevice(display, device);
    }
    if (devices) XIFreeDeviceInfo(devices);
  }
  if (!asked) XQueryKeymap(display, down);
  return asked;
}

// The keys bound to any of these modifier bits.
std::vector<KeyCode> modifier_keys(Display* display, unsigned modifiers) {
  std::vector<KeyCode> keys;
  ModifierMapOwner map(XGetModifierMapping(display));
  if (!map) return keys;
  for (int m = 0; m < 8; ++m) {
    if (!(modifiers & (1u << m))) continue;
    for (int k = 0; k < map->max_keypermod; ++k)
      if (KeyCode key = map->modifiermap[m * map->max_keypermod + k]) keys.push_back(key);
  }
  return keys;
}

// While a grab of ours is active, how often the keys are looked at, in case
// their release never comes.
constexpr guint kHeldCheckMs = 100;

struct GrabClients {
  std::mutex mutex;
  std::vector<unsigned long> ids;
};

GrabClients& grab_clients() {
  static GrabClients clients;
  return clients;
}

class X11KeyGrabs final : public KeyGrabs {
 public:
  explicit X11KeyGrabs(std::function<void(const KeyGrabEvent&)> on_key) : on_key_(std::move(on_key)) {}
  X11KeyGrabs(const X11KeyGrabs&) = delete;
  X11KeyGrabs& operator=(const X11KeyGrabs&) = delete;

  ~X11KeyGrabs() override {
    if (watch_) g_source_remove(watch_);
    if (idle_) g_source_remove(idle_);
    if (tick_) g_source_remove(tick_);
    let_go();
    if (!display_) return;
    {
      auto& clients = grab_clients();
      std::lock_guard guard(clients.mutex);
      std::erase(clients.ids, client_id_);
    }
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
      return {GrabAnswer::taken_elsewhere, 0, {}};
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
    check_held();
    drain_soon();
  }

  void stop_keeping() override {
    keep_modifiers_ = 0;
    if (keeping_) {
      check_held();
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
    // A grab someone else has taken comes back as an error; it must not end the process.
    trap_ = std::make_unique<XErrorTrap>(display_.get());
    client_id_ = XAllocID(display_.get());
    {
      auto& clients = grab_clients();
      std::lock_guard guard(clients.mutex);
      clients.ids.push_back(client_id_);
    }
    Bool supported = False;
    // Held keys repeat as presses only, so one hold is one press and one release.
    XkbSetDetectableAutoRepeat(display_.get(), True, &supported);
    auto io = IoChannelOwner::adopt(g_io_channel_unix_new(ConnectionNumber(display_.get())));
    watch_ = g_io_add_watch(io.get(), GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), &X11KeyGrabs::on_readable, this);
    return {};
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
      if (event.type != KeyPress && event.type != KeyRelease) continue;
      // Key events reach this connection only through its grabs: the first
      // press starts an active grab, which lasts until that key is up.
      if (event.type == KeyPress && !held_) hold(static_cast<KeyCode>(event.xkey.keycode));
      else if (event.type == KeyRelease && event.xkey.keycode == held_ && !keeping_) let_go();
      else if (event.type == KeyRelease && event.xkey.keycode == held_) held_released_ = true;
      on_key_(KeyGrabEvent{event.xkey.keycode, event.type == KeyPress, event.xkey.state & key_modifier::all});
      if (keeping_) check_held();
    }
  }

  // Lets the keyboard go once its key, and while kept the kept modifiers,
  // are physically up: a locked or latched modifier is up. A release that
  // never reached us (another client grabbed the device meanwhile) leaves
  // X's grab in place, so ours is ended here rather than on the release.
  void check_held() {
    if (!held_) return;
    std::vector<KeyCode> keys{held_};
    if (keeping_) {
      auto modifiers = modifier_keys(display_.get(), keep_modifiers_);
      keys.insert(keys.end(), modifiers.begin(), modifiers.end());
    }
    // The core keyboard first: a key it counts down that no device holds by
    // the later question, with no event between, was let go out of our sight.
    char core[32] = {};
    XQueryKeymap(display_.get(), core);
    char physical[32];
    const bool asked = physical_keymap(display_.get(), physical);
    if (std::any_of(keys.begin(), keys.end(), [&](KeyCode key) { return key_in(physical, key); })) return;
    // An event read by those round trips and not handled yet may be a press
    // that starts a grab again: it goes first, and the next tick looks again.
    if (XEventsQueued(display_.get(), QueuedAlready)) return drain_soon();
    // Such keys' release went to the client that held their device: they are
    // let go on the core keyboard too, while they still come to us, or the
    // next text would lose those keys and carry those modifiers.
    for (int key = 8; asked && key < 256; ++key)
      if (key_in(core, KeyCode(key)) && !key_in(physical, KeyCode(key)))
        XTestFakeKeyEvent(display_.get(), key, False, CurrentTime);
    XUngrabKeyboard(display_.get(), CurrentTime);
    XFlush(display_.get());
    keeping_ = false;
    const KeyCode key = held_;
    const bool released = held_released_;
    let_go();
    // Whoever heard the press hears the release it would otherwise wait for.
    if (!released) on_key_(KeyGrabEvent{key, false, 0});
  }

  void hold(KeyCode key) {
    {
      auto& grabs = active_grabs();
      std::lock_guard guard(grabs.mutex);
      held_ = key;
      held_released_ = false;
      ++grabs.count;
    }
    if (!tick_)
      tick_ = g_timeout_add(
          kHeldCheckMs,
          [](gpointer data) -> gboolean {
            auto* self = static_cast<X11KeyGrabs*>(data);
            self->drain();
            const KeyCode key = self->held_;
            const bool kept = self->keeping_;
            self->check_held();
            if (key && !kept && !self->held_)
              std::fprintf(stderr, "[key_grabs] key %u is up and its release never came: the keyboard is let go\n",
                           unsigned(key));
            if (self->held_) return G_SOURCE_CONTINUE;
            self->tick_ = 0;
            return G_SOURCE_REMOVE;
          },
          this);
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
  guint tick_ = 0;
  // The key whose press started the active grab; 0 when none is active.
  KeyCode held_ = 0;
  // Its release was read (while the keyboard is kept, the grab outlives it).
  bool held_released_ = false;
  // The grab is our own (keep_while_held), kept while these modifiers are down.
  bool keeping_ = false;
  unsigned keep_modifiers_ = 0;
  // Names this connection's client to the typist's recording.
  unsigned long client_id_ = 0;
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

std::vector<unsigned long> key_grab_clients() {
  auto& clients = grab_clients();
  std::lock_guard guard(clients.mutex);
  return clients.ids;
}

KeyGrabWait wait_until_own_key_grab_ends(std::chrono::milliseconds limit, const std::function<bool()>& give_up) {
  auto& grabs = active_grabs();
  const auto until = std::chrono::steady_clock::now() + limit;
  std::unique_lock lock(grabs.mutex);
  while (grabs.count > 0) {
    lock.unlock();
    bool stop = give_up && give_up();
    lock.lock();
    if (stop) return KeyGrabWait::given_up;
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return grabs.count > 0 ? KeyGrabWait::held_longer : KeyGrabWait::ended;
    grabs.ended.wait_until(lock, std::min(until, now + std::chrono::milliseconds(20)));
  }
  return KeyGrabWait::ended;
}

}  // namespace sorvel_desktop_lib::platform
