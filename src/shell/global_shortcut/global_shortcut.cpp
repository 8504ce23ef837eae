#include "shell/global_shortcut/global_shortcut.h"

#include "shell/handle.h"
#include "shell/runtime/args.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <glib.h>

// Xlib defines Status as a macro; ours is a type.
#undef Status

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <vector>

namespace sorvel_desktop_lib::shell::global_shortcut {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

struct Named {
  const char* name;
  unsigned long keysym;
  const char* canonical;
};
const Named kNamedKeys[] = {
    {"up", XK_Up, "Up"},           {"arrowup", XK_Up, "Up"},          {"down", XK_Down, "Down"},
    {"arrowdown", XK_Down, "Down"}, {"left", XK_Left, "Left"},        {"arrowleft", XK_Left, "Left"},
    {"right", XK_Right, "Right"},  {"arrowright", XK_Right, "Right"}, {"return", XK_Return, "Return"},
    {"enter", XK_Return, "Return"}, {"escape", XK_Escape, "Escape"},  {"esc", XK_Escape, "Escape"},
    {"tab", XK_Tab, "Tab"},        {"backspace", XK_BackSpace, "Backspace"}, {"delete", XK_Delete, "Delete"},
    {"space", XK_space, "Space"},  {"home", XK_Home, "Home"},         {"end", XK_End, "End"},
    {"pageup", XK_Page_Up, "PageUp"}, {"pagedown", XK_Page_Down, "PageDown"}, {"insert", XK_Insert, "Insert"},
};

}  // namespace

Result<Combo> parse_combo(std::string_view text) {
  Combo combo;
  std::vector<std::string> mods;
  std::string key;
  std::size_t start = 0;
  if (text.empty()) return err("invalid shortcut: empty");
  while (start <= text.size()) {
    auto plus = text.find('+', start);
    std::string_view token = text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    start = plus == std::string_view::npos ? text.size() + 1 : plus + 1;
    if (token.empty()) return err("invalid shortcut: " + cut_text(text));
    if (!key.empty()) return err("invalid shortcut: " + cut_text(text) + " (the key must come last)");
    std::string t = lower(token);
    unsigned mask = 0;
    const char* name = nullptr;
    if (t == "shift") mask = ShiftMask, name = "Shift";
    else if (t == "ctrl" || t == "control" || t == "cmdorctrl" || t == "commandorcontrol" || t == "cmdorcontrol")
      mask = ControlMask, name = "Ctrl";
    else if (t == "alt" || t == "option") mask = Mod1Mask, name = "Alt";
    else if (t == "super" || t == "meta" || t == "cmd" || t == "command") mask = Mod4Mask, name = "Super";
    else if (t == "fn") return err("unsupported shortcut: " + cut_text(text) + " (Fn needs a native hold listener)");
    if (mask) {
      if (combo.modifiers & mask) return err("invalid shortcut: " + cut_text(text) + " (repeated modifier)");
      combo.modifiers |= mask;
      mods.push_back(name);
      continue;
    }
    // The key.
    if (t.size() == 4 && t.rfind("key", 0) == 0) t = t.substr(3);
    if (t.size() == 6 && t.rfind("digit", 0) == 0) t = t.substr(5);
    if (t.size() == 1 && std::isalpha(static_cast<unsigned char>(t[0]))) {
      combo.keysym = XK_a + (t[0] - 'a');
      key = std::string(1, static_cast<char>(std::toupper(t[0])));
    } else if (t.size() == 1 && std::isdigit(static_cast<unsigned char>(t[0]))) {
      combo.keysym = XK_0 + (t[0] - '0');
      key = t;
    } else if (t.size() >= 2 && t[0] == 'f' && std::all_of(t.begin() + 1, t.end(), ::isdigit)) {
      int n = std::stoi(t.substr(1));
      if (n < 1 || n > 24) return err("invalid shortcut: " + cut_text(text));
      combo.keysym = XK_F1 + (n - 1);
      key = "F" + std::to_string(n);
    } else {
      for (auto& named : kNamedKeys)
        if (t == named.name) combo.keysym = named.keysym, key = named.canonical;
      if (key.empty()) return err("invalid shortcut: " + cut_text(text) + " (unknown key " + cut_text(token) + ")");
    }
  }
  if (key.empty()) return err("invalid shortcut: " + cut_text(text) + " (modifiers only)");
  static const char* order[] = {"Ctrl", "Alt", "Shift", "Super"};
  for (auto* m : order)
    if (std::find(mods.begin(), mods.end(), m) != mods.end()) combo.normalized += std::string(m) + "+";
  combo.normalized += key;
  return combo;
}

namespace {

struct Binding {
  std::string shortcut;  // as the page wrote it
  Combo combo;
  KeyCode keycode = 0;
  std::uint64_t id = 0;
  ChannelPtr channel;
  bool down = false;
};

int g_grab_errors = 0;
Display* g_grab_display = nullptr;
XErrorHandler g_previous_handler = nullptr;
// The handler is process-wide: errors on GTK's own connection go on to GTK's handler.
int on_x_error(Display* display, XErrorEvent* event) {
  if (display != g_grab_display) return g_previous_handler ? g_previous_handler(display, event) : 0;
  if (event->error_code == BadAccess) ++g_grab_errors;
  return 0;
}

// One X connection of our own, read on the main loop.
class Grabber {
 public:
  static Grabber& instance() {
    static Grabber grabber;
    return grabber;
  }

  Status open() {
    if (display_) return ok_status();
    display_ = XOpenDisplay(nullptr);
    if (!display_) return err("global shortcuts unavailable: cannot open the X display");
    g_grab_display = display_;
    XErrorHandler previous = XSetErrorHandler(on_x_error);
    if (previous != on_x_error) g_previous_handler = previous;
    Bool supported = False;
    // Held keys repeat as presses only, so one hold is one press and one release.
    XkbSetDetectableAutoRepeat(display_, True, &supported);
    GIOChannel* io = g_io_channel_unix_new(ConnectionNumber(display_));
    watch_ = g_io_add_watch(io, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), &Grabber::on_readable, this);
    g_io_channel_unref(io);
    return ok_status();
  }

  bool registered(const std::string& normalized) {
    forget_closed();
    return std::any_of(bindings_.begin(), bindings_.end(),
                       [&](const Binding& b) { return b.combo.normalized == normalized; });
  }

  // A page that reloaded or went away cannot hear its shortcuts any more;
  // its grabs are released so the new page can bind them again.
  void forget_closed() {
    for (auto it = bindings_.begin(); it != bindings_.end();) {
      if (it->channel && it->channel->closed()) {
        ungrab(*it);
        it = bindings_.erase(it);
      } else {
        ++it;
      }
    }
  }

  Status add(const std::string& shortcut, ChannelPtr channel) {
    auto combo = parse_combo(shortcut);
    if (!combo) return std::move(combo).take_error();
    if (registered(combo->normalized)) return err("shortcut already registered: " + cut_text(shortcut));
    auto opened = open();
    if (!opened) return opened;
    KeyCode keycode = XKeysymToKeycode(display_, combo->keysym);
    if (!keycode) return err("shortcut unavailable on this keyboard: " + cut_text(shortcut));
    g_grab_errors = 0;
    Window root = DefaultRootWindow(display_);
    for (unsigned variant : lock_variants()) XGrabKey(display_, keycode, combo->modifiers | variant, root, False, GrabModeAsync, GrabModeAsync);
    XSync(display_, False);
    if (g_grab_errors > 0) {
      for (unsigned variant : lock_variants()) XUngrabKey(display_, keycode, combo->modifiers | variant, root);
      XSync(display_, False);
      return err("shortcut already in use by another application: " + cut_text(shortcut));
    }
    bindings_.push_back(Binding{shortcut, std::move(combo).value(), keycode, next_id_++, std::move(channel), false});
    return ok_status();
  }

  bool remove(const std::string& shortcut) {
    auto combo = parse_combo(shortcut);
    if (!combo) return false;
    auto it = std::find_if(bindings_.begin(), bindings_.end(),
                           [&](const Binding& b) { return b.combo.normalized == combo->normalized; });
    if (it == bindings_.end()) return false;
    ungrab(*it);
    bindings_.erase(it);
    return true;
  }

  void remove_all() {
    for (auto& b : bindings_) ungrab(b);
    bindings_.clear();
  }

 private:
  std::vector<unsigned> lock_variants() const {
    unsigned numlock = numlock_mask();
    return {0u, static_cast<unsigned>(LockMask), numlock, LockMask | numlock};
  }

  unsigned numlock_mask() const {
    unsigned mask = 0;
    XModifierKeymap* map = XGetModifierMapping(display_);
    KeyCode numlock = XKeysymToKeycode(display_, XK_Num_Lock);
    for (int m = 0; m < 8 && numlock; ++m)
      for (int k = 0; k < map->max_keypermod; ++k)
        if (map->modifiermap[m * map->max_keypermod + k] == numlock) mask = 1u << m;
    XFreeModifiermap(map);
    return mask ? mask : Mod2Mask;
  }

  void ungrab(const Binding& b) {
    if (!display_) return;
    Window root = DefaultRootWindow(display_);
    for (unsigned variant : lock_variants()) XUngrabKey(display_, b.keycode, b.combo.modifiers | variant, root);
    XSync(display_, False);
  }

  void handle(XEvent& event) {
    if (event.type != KeyPress && event.type != KeyRelease) return;
    unsigned relevant = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;
    for (auto& b : bindings_) {
      if (b.keycode != event.xkey.keycode) continue;
      if (event.type == KeyPress) {
        // Repeats of a held key and presses with other modifiers are not ours.
        if (b.down || (event.xkey.state & relevant) != b.combo.modifiers) continue;
        b.down = true;
        send(b, "Pressed");
      } else if (b.down) {
        // Modifiers may already be up when the key is released: match the key alone.
        b.down = false;
        send(b, "Released");
      }
    }
  }

  void send(Binding& b, const char* state) {
    if (b.channel && !b.channel->closed()) b.channel->send(Json{{"shortcut", b.shortcut}, {"id", b.id}, {"state", state}});
  }

  static gboolean on_readable(GIOChannel*, GIOCondition condition, gpointer data) {
    auto* self = static_cast<Grabber*>(data);
    if (condition & (G_IO_HUP | G_IO_ERR)) {
      self->watch_ = 0;
      return G_SOURCE_REMOVE;
    }
    while (XPending(self->display_)) {
      XEvent event;
      XNextEvent(self->display_, &event);
      self->handle(event);
    }
    return G_SOURCE_CONTINUE;
  }

  Display* display_ = nullptr;
  guint watch_ = 0;
  std::vector<Binding> bindings_;
  std::uint64_t next_id_ = 1;
};

std::vector<std::string> shortcut_list(const Json& args) {
  Json value = arg(args, "shortcuts");
  std::vector<std::string> out;
  if (value.is_string()) out.push_back(value.get<std::string>());
  else if (value.is_array())
    for (auto& v : value)
      if (v.is_string()) out.push_back(v.get<std::string>());
      else return {};
  return out;
}

}  // namespace

void register_global_shortcut_facility(FacilityRegistry& registry) {
  // Otherwise a page that reloaded mid-dictation would keep Escape from every
  // other application until something asked this facility again.
  registry.on_page_replaced([](std::string_view) { Grabber::instance().forget_closed(); });
  registry.add("global-shortcut|register", [](ShellHandle& app, const FacilityCall& call, ReplyPtr reply) {
    auto shortcuts = shortcut_list(call.args);
    if (shortcuts.empty()) return reply->reject("invalid shortcuts");
    ChannelPtr channel = app.resolve_channel(call.window, arg(call.args, "handler"));
    if (!channel) return reply->reject("invalid shortcut handler");
    for (auto& s : shortcuts) {
      auto combo = parse_combo(s);
      if (!combo) return reply->reject(combo.error());
    }
    std::vector<std::string> added;
    for (auto& s : shortcuts) {
      auto status = Grabber::instance().add(s, channel);
      if (!status) {
        // All or nothing.
        for (auto& a : added) Grabber::instance().remove(a);
        return reply->reject(status.error());
      }
      added.push_back(s);
    }
    reply->resolve(nullptr);
  });
  registry.add("global-shortcut|unregister", [](ShellHandle&, const FacilityCall& call, ReplyPtr reply) {
    auto shortcuts = shortcut_list(call.args);
    if (shortcuts.empty()) return reply->reject("invalid shortcuts");
    for (auto& s : shortcuts) Grabber::instance().remove(s);
    reply->resolve(nullptr);
  });
  registry.add("global-shortcut|unregister_all", [](ShellHandle&, const FacilityCall&, ReplyPtr reply) {
    Grabber::instance().remove_all();
    reply->resolve(nullptr);
  });
  registry.add("global-shortcut|is_registered", [](ShellHandle&, const FacilityCall& call, ReplyPtr reply) {
    auto shortcut = string_arg(call.args, "shortcut");
    if (!shortcut) return reply->reject("invalid shortcut");
    auto combo = parse_combo(*shortcut);
    if (!combo) return reply->reject(combo.error());
    reply->resolve(Grabber::instance().registered(combo->normalized));
  });
}

}  // namespace sorvel_desktop_lib::shell::global_shortcut
