// SendInput body of the keyboard synthesizer: characters as KEYEVENTF_UNICODE
// events, one down/up pair per UTF-16 unit, so the layout does not matter.
#include "platform/keyboard_synth.h"

#include <windows.h>

#include <set>
#include <vector>

namespace sorvel_desktop_lib::platform {
namespace {

INPUT key_event(WORD vk, WORD scan, DWORD flags) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = vk;
  in.ki.wScan = scan;
  in.ki.dwFlags = flags;
  return in;
}

WORD virtual_key(Key key) {
  switch (key) {
    case Key::control: return VK_CONTROL;
    case Key::tab: return VK_TAB;
    case Key::enter: return VK_RETURN;
  }
  return 0;
}

class SendInputSynth final : public KeyboardSynth {
 public:
  ~SendInputSynth() override { release_all(); }

  void release_all() override {
    std::vector<INPUT> ups;
    for (WORD vk : held_) ups.push_back(key_event(vk, 0, KEYEVENTF_KEYUP));
    if (!ups.empty()) SendInput(static_cast<UINT>(ups.size()), ups.data(), sizeof(INPUT));
    held_.clear();
  }

  Status press(Key key) override {
    std::vector<INPUT> in{key_event(virtual_key(key), 0, 0)};
    auto sent = send(in);
    if (sent) held_.insert(virtual_key(key));
    return sent;
  }

  Status release(Key key) override {
    std::vector<INPUT> in{key_event(virtual_key(key), 0, KEYEVENTF_KEYUP)};
    auto sent = send(in);
    if (sent) held_.erase(virtual_key(key));
    return sent;
  }

  Status click(Key key) override {
    std::vector<INPUT> in{key_event(virtual_key(key), 0, 0), key_event(virtual_key(key), 0, KEYEVENTF_KEYUP)};
    return send(in);
  }

  Status enter(char32_t ch) override {
    std::vector<WORD> units;
    if (ch < 0x10000) {
      units.push_back(static_cast<WORD>(ch));
    } else {
      char32_t v = ch - 0x10000;
      units.push_back(static_cast<WORD>(0xD800 + (v >> 10)));
      units.push_back(static_cast<WORD>(0xDC00 + (v & 0x3FF)));
    }
    std::vector<INPUT> in;
    for (WORD u : units) {
      in.push_back(key_event(0, u, KEYEVENTF_UNICODE));
      in.push_back(key_event(0, u, KEYEVENTF_UNICODE | KEYEVENTF_KEYUP));
    }
    return send(in);
  }

  Status click_char(char32_t ch) override {
    SHORT scan = VkKeyScanW(static_cast<WCHAR>(ch));
    if (scan == -1) return err("the keyboard layout has no key for this character");
    WORD vk = LOBYTE(scan);
    std::vector<INPUT> in{key_event(vk, 0, 0), key_event(vk, 0, KEYEVENTF_KEYUP)};
    return send(in);
  }

 private:
  static Status send(std::vector<INPUT>& in) {
    UINT sent = SendInput(static_cast<UINT>(in.size()), in.data(), sizeof(INPUT));
    if (sent != in.size())
      return errf("SendInput sent {} of {} events (error {})", sent, in.size(), static_cast<unsigned long>(GetLastError()));
    return ok_status();
  }

  std::set<WORD> held_;
};

}  // namespace

Result<std::unique_ptr<KeyboardSynth>> open_keyboard_synth() {
  return std::unique_ptr<KeyboardSynth>(std::make_unique<SendInputSynth>());
}

// SendInput has no connection to make ahead.
Result<std::unique_ptr<KeyboardSynth>> connect_keyboard_synth() { return open_keyboard_synth(); }

}  // namespace sorvel_desktop_lib::platform
