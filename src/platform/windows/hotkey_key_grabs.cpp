// Windows body of the key grabs: RegisterHotKey on a message-only window of
// the main thread, whose messages the main loop already dispatches. A hot key
// reports its press only, so the release is found by polling the key until
// it is up.
#include "platform/key_grabs.h"

#include <windows.h>

#include <cctype>
#include <map>
#include <utility>

namespace sorvel_desktop_lib::platform {
namespace {

constexpr UINT kPollMs = 15;

UINT vk_of(std::string_view key) {
  if (key.size() == 1 && std::isupper(static_cast<unsigned char>(key[0]))) return static_cast<UINT>(key[0]);
  if (key.size() == 1 && std::isdigit(static_cast<unsigned char>(key[0]))) return static_cast<UINT>(key[0]);
  if (key.size() >= 2 && key.size() <= 3 && key[0] == 'F') {
    int n = 0;
    for (char c : key.substr(1)) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return 0;
      n = n * 10 + (c - '0');
    }
    return n >= 1 && n <= 24 ? VK_F1 + (n - 1) : 0;
  }
  static const std::pair<const char*, UINT> named[] = {
      {"Up", VK_UP},         {"Down", VK_DOWN},     {"Left", VK_LEFT},   {"Right", VK_RIGHT},   {"Return", VK_RETURN},
      {"Escape", VK_ESCAPE}, {"Tab", VK_TAB},       {"Backspace", VK_BACK}, {"Delete", VK_DELETE}, {"Space", VK_SPACE},
      {"Home", VK_HOME},     {"End", VK_END},       {"PageUp", VK_PRIOR}, {"PageDown", VK_NEXT}, {"Insert", VK_INSERT},
  };
  for (auto& [name, vk] : named)
    if (key == name) return vk;
  return 0;
}

UINT to_windows(unsigned modifiers) {
  UINT out = 0;
  if (modifiers & key_modifier::shift) out |= MOD_SHIFT;
  if (modifiers & key_modifier::control) out |= MOD_CONTROL;
  if (modifiers & key_modifier::alt) out |= MOD_ALT;
  if (modifiers & key_modifier::super) out |= MOD_WIN;
  return out;
}

unsigned from_windows(UINT modifiers) {
  unsigned out = 0;
  if (modifiers & MOD_SHIFT) out |= key_modifier::shift;
  if (modifiers & MOD_CONTROL) out |= key_modifier::control;
  if (modifiers & MOD_ALT) out |= key_modifier::alt;
  if (modifiers & MOD_WIN) out |= key_modifier::super;
  return out;
}

bool down(int vk) { return (GetAsyncKeyState(vk) & 0x8000) != 0; }

unsigned held_modifiers() {
  unsigned out = 0;
  if (down(VK_SHIFT)) out |= key_modifier::shift;
  if (down(VK_CONTROL)) out |= key_modifier::control;
  if (down(VK_MENU)) out |= key_modifier::alt;
  if (down(VK_LWIN) || down(VK_RWIN)) out |= key_modifier::super;
  return out;
}

class HotKeyGrabs final : public KeyGrabs {
 public:
  explicit HotKeyGrabs(std::function<void(const KeyGrabEvent&)> on_key) : on_key_(std::move(on_key)) {}
  HotKeyGrabs(const HotKeyGrabs&) = delete;
  HotKeyGrabs& operator=(const HotKeyGrabs&) = delete;

  ~HotKeyGrabs() override {
    if (!window_) return;
    for (auto& [combo, id] : ids_) UnregisterHotKey(window_, id);
    DestroyWindow(window_);
  }

  GrabAnswer grab(unsigned modifiers, std::string_view key) override {
    if (!open()) return {GrabAnswer::unavailable, 0, "cannot create the hot key window"};
    UINT vk = vk_of(key);
    if (!vk) return {GrabAnswer::no_such_key, 0, {}};
    int id = next_id_++;
    // MOD_NOREPEAT: a held key is one press, as on Linux.
    if (!RegisterHotKey(window_, id, to_windows(modifiers) | MOD_NOREPEAT, vk)) {
      if (GetLastError() == ERROR_HOTKEY_ALREADY_REGISTERED) return {GrabAnswer::taken_elsewhere, 0, {}};
      return {GrabAnswer::unavailable, 0, "RegisterHotKey failed"};
    }
    ids_[{modifiers, vk}] = id;
    return {GrabAnswer::grabbed, vk, {}};
  }

  GrabAnswer::Kind probe(unsigned modifiers, std::string_view key) override {
    if (!open()) return GrabAnswer::unavailable;
    UINT vk = vk_of(key);
    if (!vk) return GrabAnswer::no_such_key;
    // An id no binding uses: ids count up from 1.
    constexpr int kProbeId = 0xBFFF;
    if (!RegisterHotKey(window_, kProbeId, to_windows(modifiers) | MOD_NOREPEAT, vk))
      return GetLastError() == ERROR_HOTKEY_ALREADY_REGISTERED ? GrabAnswer::taken_elsewhere : GrabAnswer::unavailable;
    UnregisterHotKey(window_, kProbeId);
    return GrabAnswer::grabbed;
  }

  void ungrab(unsigned modifiers, std::uint32_t key) override {
    auto it = ids_.find({modifiers, key});
    if (it == ids_.end()) return;
    UnregisterHotKey(window_, it->second);
    ids_.erase(it);
  }

 private:
  bool open() {
    if (window_) return true;
    WNDCLASSW wc{};
    wc.lpfnWndProc = &HotKeyGrabs::proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"SorvelKeyGrabs";
    RegisterClassW(&wc);  // fails harmlessly when already registered
    window_ = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    if (!window_) return false;
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    return true;
  }

  static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<HotKeyGrabs*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self && message == WM_HOTKEY) {
      UINT vk = HIWORD(lparam);
      self->on_key_(KeyGrabEvent{vk, true, from_windows(LOWORD(lparam))});
      // The timer's id is the key, so one poll runs per held key.
      SetTimer(window, vk, kPollMs, nullptr);
      return 0;
    }
    if (self && message == WM_TIMER) {
      UINT vk = static_cast<UINT>(wparam);
      if (!down(static_cast<int>(vk))) {
        KillTimer(window, vk);
        self->on_key_(KeyGrabEvent{vk, false, held_modifiers()});
      }
      return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }

  std::function<void(const KeyGrabEvent&)> on_key_;
  HWND window_ = nullptr;
  std::map<std::pair<unsigned, std::uint32_t>, int> ids_;
  int next_id_ = 1;
};

}  // namespace

std::unique_ptr<KeyGrabs> open_key_grabs(std::function<void(const KeyGrabEvent&)> on_key) {
  return std::make_unique<HotKeyGrabs>(std::move(on_key));
}

bool own_key_grab_active() { return false; }
KeyGrabWait wait_until_own_key_grab_ends(std::chrono::milliseconds, const std::function<bool()>&) {
  return KeyGrabWait::ended;
}

}  // namespace sorvel_desktop_lib::platform
