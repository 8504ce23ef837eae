#include "shell/global_shortcut/global_shortcut.h"

#include "shell/handle.h"
#include "shell/commands/facility.h"
#include "shell/runtime/quoting.h"

#include <algorithm>
#include <cctype>
#include <chrono>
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
  const char* canonical;
};
const Named kNamedKeys[] = {
    {"up", "Up"},         {"arrowup", "Up"},       {"down", "Down"},       {"arrowdown", "Down"},
    {"left", "Left"},     {"arrowleft", "Left"},   {"right", "Right"},     {"arrowright", "Right"},
    {"return", "Return"}, {"enter", "Return"},     {"escape", "Escape"},   {"esc", "Escape"},
    {"tab", "Tab"},       {"backspace", "Backspace"}, {"delete", "Delete"}, {"space", "Space"},
    {"home", "Home"},     {"end", "End"},          {"pageup", "PageUp"},   {"pagedown", "PageDown"},
    {"insert", "Insert"},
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
    namespace mod = platform::key_modifier;
    if (t == "shift") mask = mod::shift, name = "Shift";
    else if (t == "ctrl" || t == "control" || t == "cmdorctrl" || t == "commandorcontrol" || t == "cmdorcontrol")
      mask = mod::control, name = "Ctrl";
    else if (t == "alt" || t == "option") mask = mod::alt, name = "Alt";
    else if (t == "super" || t == "meta" || t == "cmd" || t == "command") mask = mod::super, name = "Super";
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
      key = std::string(1, static_cast<char>(std::toupper(t[0])));
    } else if (t.size() == 1 && std::isdigit(static_cast<unsigned char>(t[0]))) {
      key = t;
    } else if (t.size() >= 2 && t[0] == 'f' && std::all_of(t.begin() + 1, t.end(), ::isdigit)) {
      int n = std::stoi(t.substr(1));
      if (n < 1 || n > 24) return err("invalid shortcut: " + cut_text(text));
      key = "F" + std::to_string(n);
    } else {
      for (auto& named : kNamedKeys)
        if (t == named.name) key = named.canonical;
      if (key.empty()) return err("invalid shortcut: " + cut_text(text) + " (unknown key " + cut_text(token) + ")");
    }
  }
  if (key.empty()) return err("invalid shortcut: " + cut_text(text) + " (modifiers only)");
  static const char* order[] = {"Ctrl", "Alt", "Shift", "Super"};
  for (auto* m : order)
    if (std::find(mods.begin(), mods.end(), m) != mods.end()) combo.normalized += std::string(m) + "+";
  combo.normalized += key;
  combo.key = key;
  return combo;
}

namespace {

struct Binding {
  std::string shortcut;  // as the page wrote it
  Combo combo;
  std::uint32_t key = 0;  // as the platform reports it
  std::uint64_t id = 0;
  ChannelPtr channel;
  bool down = false;
  // Modifier sets a press may carry: the combination's own first, then those
  // of a held combination (Escape while Alt+D is held arrives as Alt+Escape).
  std::vector<unsigned> accepted;
  // The sets grabbed, released again with the binding.
  std::vector<unsigned> grabbed;
  // The held combination's modifiers this binding was registered with.
  unsigned held_with = 0;
};

// Every modifier set made of `base` and some of `extra`'s bits, `base` first.
std::vector<unsigned> modifier_sets(unsigned base, unsigned extra) {
  std::vector<unsigned> out{base};
  extra &= ~base;
  // Walks the non-empty subsets of `extra`.
  for (unsigned sub = extra; sub; sub = (sub - 1) & extra) out.push_back(base | sub);
  return out;
}

// Which page holds which combination, over the platform's grabs. Owned by the
// registrar's handlers, so it ends with the runtime.
class Shortcuts {
 public:
  explicit Shortcuts(const KeyGrabsFactory& open)
      : grabs_(open([this](const platform::KeyGrabEvent& event) { handle(event); })) {}
  Shortcuts(const Shortcuts&) = delete;
  Shortcuts& operator=(const Shortcuts&) = delete;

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
    keep_keyboard();
  }

  // `held_modifiers`: those of a combination held while this one is pressed.
  Status add(const std::string& shortcut, ChannelPtr channel, unsigned held_modifiers = 0) {
    auto combo = parse_combo(shortcut);
    if (!combo) return std::move(combo).take_error();
    if (registered(combo->normalized) || claimed(combo->modifiers, combo->key))
      return err("shortcut already registered: " + cut_text(shortcut));
    auto answer = grabs_->grab(combo->modifiers, combo->key);
    switch (answer.kind) {
      case platform::GrabAnswer::grabbed:
        break;
      case platform::GrabAnswer::unavailable:
        return err("global shortcuts unavailable: " + answer.why);
      case platform::GrabAnswer::no_such_key:
        return err("shortcut unavailable on this keyboard: " + cut_text(shortcut));
      case platform::GrabAnswer::taken_elsewhere:
        return err("shortcut already in use by another application: " + cut_text(shortcut));
    }
    Binding binding{shortcut, std::move(combo).value(), answer.key, next_id_++, std::move(channel), false, {}, {},
                    held_modifiers};
    binding.accepted.push_back(binding.combo.modifiers);
    binding.grabbed.push_back(binding.combo.modifiers);
    auto sets = modifier_sets(binding.combo.modifiers, held_modifiers);
    for (auto it = sets.begin() + 1; it != sets.end(); ++it) {
      // A set another of our bindings holds is that binding's to hear.
      if (claimed(*it, binding.combo.key)) continue;
      binding.accepted.push_back(*it);
      // A set someone else has taken is still heard while our held combination
      // keeps the keyboard grabbed; only its passive grab is missing.
      if (grabs_->grab(*it, binding.combo.key).kind == platform::GrabAnswer::grabbed) binding.grabbed.push_back(*it);
    }
    bindings_.push_back(std::move(binding));
    keep_keyboard();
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
    keep_keyboard();
    return true;
  }

  // Whether the combination could be bound now: ours already, or free. False
  // only when another program has taken it.
  Result<bool> available(const std::string& shortcut) {
    auto combo = parse_combo(shortcut);
    if (!combo) return std::move(combo).take_error();
    forget_closed();
    if (claimed(combo->modifiers, combo->key)) return true;
    return grabs_->probe(combo->modifiers, combo->key) != platform::GrabAnswer::taken_elsewhere;
  }

  void remove_all() {
    for (auto& b : bindings_) ungrab(b);
    bindings_.clear();
    keep_keyboard();
  }

 private:
  // A press under a held combination's modifiers is ours for as long as any
  // of them is down, also once that combination's key is up (Alt still held
  // after D, Escape then pressed): where another program has taken that set, its
  // grab would take the press. So the keyboard stays ours meanwhile.
  void keep_keyboard() {
    unsigned modifiers = 0;
    for (auto& b : bindings_) modifiers |= b.held_with;
    if (!modifiers) return grabs_->stop_keeping();
    if (std::any_of(bindings_.begin(), bindings_.end(), [](const Binding& b) { return b.down; }))
      grabs_->keep_while_held(modifiers);
  }

  void ungrab(const Binding& b) {
    for (unsigned modifiers : b.grabbed) grabs_->ungrab(modifiers, b.key);
  }

  // Whether one of our bindings hears this key under these modifiers.
  bool claimed(unsigned modifiers, const std::string& key) const {
    return std::any_of(bindings_.begin(), bindings_.end(), [&](const Binding& b) {
      return b.combo.key == key && std::find(b.accepted.begin(), b.accepted.end(), modifiers) != b.accepted.end();
    });
  }

  void handle(const platform::KeyGrabEvent& event) {
    for (auto& b : bindings_) {
      if (b.key != event.key) continue;
      if (event.pressed) {
        // Repeats of a held key and presses with other modifiers are not ours.
        unsigned held = event.modifiers & platform::key_modifier::all;
        if (b.down || std::find(b.accepted.begin(), b.accepted.end(), held) == b.accepted.end()) continue;
        b.down = true;
        send(b, "Pressed");
        keep_keyboard();
      } else if (b.down) {
        // Modifiers may already be up when the key is released: match the key alone.
        b.down = false;
        send(b, "Released");
      }
    }
  }

  // `at`: when we heard the key, wall-clock epoch milliseconds, so the page
  // can count from the key rather than from the message's arrival.
  void send(Binding& b, const char* state) {
    if (!b.channel || b.channel->closed()) return;
    const double at =
        std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
    b.channel->send(Json{{"shortcut", b.shortcut}, {"id", b.id}, {"state", state}, {"at", at}});
  }

  std::vector<Binding> bindings_;
  std::uint64_t next_id_ = 1;
  // Last, so it goes first and no event reaches the bindings while they go away.
  std::unique_ptr<platform::KeyGrabs> grabs_;
};

// The program's shortcuts, made on the first call that needs them; main thread.
struct ShortcutSlot {
  std::unique_ptr<Shortcuts> table;
};

Shortcuts& shortcuts_of(ShellHandle& app) {
  auto& table = app.state_registry().get<ShortcutSlot>().table;
  if (!table) table = std::make_unique<Shortcuts>(&platform::open_key_grabs);
  return *table;
}

struct Register {
  std::vector<std::string> shortcuts;
  ChannelPtr handler;
  // Modifiers that must be down, as a combo ("Ctrl+Shift"); none when left out.
  std::optional<std::string> heldWith;
  SORVEL_ARGS(Register, SORVEL_ARG(shortcuts), SORVEL_ARG(handler), SORVEL_ARG(heldWith))
};
struct ShortcutList {
  std::vector<std::string> shortcuts;
  SORVEL_ARGS(ShortcutList, SORVEL_ARG(shortcuts))
};
struct One {
  std::string shortcut;
  SORVEL_ARGS(One, SORVEL_ARG(shortcut))
};

}  // namespace

void use_key_grabs(ShellHandle& app, const KeyGrabsFactory& open) {
  app.state_registry().get<ShortcutSlot>().table = std::make_unique<Shortcuts>(open);
}

void register_global_shortcut_facility(FacilityRegistry& registry) {
  // Otherwise a page that reloaded mid-dictation would keep Escape from every
  // other application until something asked this facility again.
  registry.on_page_replaced([](ShellHandle& app, std::string_view) {
    if (auto& table = app.state_registry().get<ShortcutSlot>().table) table->forget_closed();
  });
  registry.add(command<Register>("global-shortcut|register", [](ShellHandle& app, const Caller&, const Register& a,
                                                               ReplyPtr reply) {
    auto& table = shortcuts_of(app);
    const auto& shortcuts = a.shortcuts;
    if (shortcuts.empty()) return reply->reject("invalid shortcuts");
    const ChannelPtr& channel = a.handler;
    for (auto& s : shortcuts) {
      auto combo = parse_combo(s);
      if (!combo) return reply->reject(combo.error());
    }
    unsigned held_modifiers = 0;
    if (a.heldWith) {
      auto combo = parse_combo(*a.heldWith);
      if (!combo) return reply->reject(combo.error());
      held_modifiers = combo->modifiers;
    }
    std::vector<std::string> added;
    for (auto& s : shortcuts) {
      auto status = table.add(s, channel, held_modifiers);
      if (!status) {
        // All or nothing.
        for (auto& a : added) table.remove(a);
        return reply->reject(status.error());
      }
      added.push_back(s);
    }
    reply->resolve(nullptr);
  }));
  registry.add(command<ShortcutList>("global-shortcut|unregister", [](ShellHandle& app, const Caller&,
                                                                   const ShortcutList& a, ReplyPtr reply) {
    if (a.shortcuts.empty()) return reply->reject("invalid shortcuts");
    auto& table = shortcuts_of(app);
    for (auto& s : a.shortcuts) table.remove(s);
    reply->resolve(nullptr);
  }));
  registry.add(command<NoArgs>("global-shortcut|unregister_all", [](ShellHandle& app, const Caller&, const NoArgs&,
                                                                   ReplyPtr reply) {
    shortcuts_of(app).remove_all();
    reply->resolve(nullptr);
  }));
  registry.add(command<One>("global-shortcut|is_available", [](ShellHandle& app, const Caller&, const One& a, ReplyPtr reply) {
    auto free = shortcuts_of(app).available(a.shortcut);
    if (!free) return reply->reject(free.error());
    reply->resolve(*free);
  }));
  registry.add(command<One>("global-shortcut|is_registered", [](ShellHandle& app, const Caller&, const One& a, ReplyPtr reply) {
    auto combo = parse_combo(a.shortcut);
    if (!combo) return reply->reject(combo.error());
    reply->resolve(shortcuts_of(app).registered(combo->normalized));
  }));
}

}  // namespace sorvel_desktop_lib::shell::global_shortcut
