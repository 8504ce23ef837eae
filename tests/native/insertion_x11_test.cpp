// Typing and Control+V with the real XTest synthesizer into a GTK text view,
// on a private X server with a window manager, so focus behaves as on a desktop.
// gtest before Xlib: Xlib's None and Bool macros break gtest's headers.
#include <gtest/gtest.h>

#include "insertion/insertion.h"
#include "platform/unicode.h"
#include "wait_until.h"
#include "x_desktop.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#undef Status

#include <cstdlib>
#include <future>
#include <memory>
#include <vector>

namespace sorvel_desktop_lib::insertion {
namespace {

using namespace std::chrono_literals;
using sorvel_test_x::TextReceiver;

// The u8 literals are sequences of char8_t, which std::string does not accept, so their UTF-8
// bytes are copied over one by one, unchanged.
std::string text(std::u8string_view s) { return std::string(s.begin(), s.end()); }

class InsertionX11 : public sorvel_test_x::XDesktopTest<true> {
 protected:
  // A skip or a failed assertion leaves SetUp early with display_ still null. gtest runs TearDown
  // even then, which is why the pointer is tested there before it is closed.
  void SetUp() override {
    if (!desktop_->ready()) GTEST_SKIP() << "needs Xvfb and openbox";
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
  }
  void TearDown() override {
    if (display_) XCloseDisplay(display_);
  }

  // Only the worker and a function that opens a synthesizer are handed over, not display_. The
  // tests therefore watch the keyboard over a connection of their own.
  Status type(const std::string& text) { return insert_at_cursor(worker_, platform::open_keyboard_synth, text); }

  std::vector<KeySym> mapping() {
    int min_kc = 0, max_kc = 0, per = 0;
    XDisplayKeycodes(display_, &min_kc, &max_kc);
    // The result is one flat list with `per` keysyms for each keycode: keycodes 8 to 255 with 7
    // keysyms each would give 248 * 7 = 1736 entries. A change in `per` alone changes the length,
    // so two snapshots then compare unequal too.
    KeySym* syms = XGetKeyboardMapping(display_, static_cast<KeyCode>(min_kc), max_kc - min_kc + 1, &per);
    std::vector<KeySym> out(syms, syms + (max_kc - min_kc + 1) * per);
    XFree(syms);
    return out;
  }

  // Every key's XKB entry as the server holds it: types, symbols, actions,
  // explicit flags and modifier maps. Typing changes spare keys and the keys
  // between them in one request; none of it may stay changed.
  std::vector<long> xkb_keys() {
    // The parts asked for here are the ones the loop below reads; reading a part that was not
    // requested would follow tables the reply did not fill.
    const unsigned parts = XkbKeyTypesMask | XkbKeySymsMask | XkbKeyActionsMask | XkbExplicitComponentsMask |
                           XkbModifierMapMask | XkbVirtualModMapMask | XkbKeyBehaviorsMask;
    XkbDescPtr xkb = XkbGetMap(display_, parts, XkbUseCoreKbd);
    std::vector<long> out;
    if (!xkb) return out;
    for (int kc = xkb->min_key_code; kc <= xkb->max_key_code; ++kc) {
      const XkbSymMapRec& m = xkb->map->key_sym_map[kc];
      // The keycode goes first, so a difference in a failure message can be traced to its key. A
      // key can have up to four groups, each with its own type index, hence the four entries.
      out.insert(out.end(), {kc, m.kt_index[0], m.kt_index[1], m.kt_index[2], m.kt_index[3], m.group_info, m.width});
      for (int i = 0; i < XkbKeyNumSyms(xkb, kc); ++i) out.push_back(static_cast<long>(XkbKeySymsPtr(xkb, kc)[i]));
      for (int i = 0; XkbKeyHasActions(xkb, kc) && i < XkbKeyNumActions(xkb, kc); ++i) {
        const XkbAction* a = XkbKeyActionEntry(xkb, kc, i / XkbKeyGroupsWidth(xkb, kc), i % XkbKeyGroupsWidth(xkb, kc));
        out.push_back(a->type);
        for (unsigned char b : a->any.data) out.push_back(b);
      }
      // `c_explicit` is the name the XKB headers give the explicit-components field in C++, where
      // `explicit` is a keyword.
      out.insert(out.end(), {xkb->server->c_explicit[kc], xkb->map->modmap[kc], xkb->server->vmodmap[kc],
                             xkb->server->behaviors[kc].type, xkb->server->behaviors[kc].data});
    }
    // With True as the last argument the whole description is freed and the mask of 0 plays no
    // part.
    XkbFreeKeyboard(xkb, 0, True);
    return out;
  }

  // The server answers with 256 bits, one for each keycode, lowest bit first. Keycode 64, for
  // example, is bit 0 of byte 8 (64 / 8 = 8, 64 % 8 = 0).
  std::vector<int> pressed_keys() {
    char keys[32];
    XQueryKeymap(display_, keys);
    std::vector<int> out;
    for (int kc = 0; kc < 256; ++kc)
      if (keys[kc / 8] & (1 << (kc % 8))) out.push_back(kc);
    return out;
  }

  // Locked modifiers are kept apart from those held down: Caps Lock shows here while its key is
  // up, and a held Alt does not.
  unsigned locked_mods() {
    XkbStateRec state{};
    XkbGetState(display_, XkbUseCoreKbd, &state);
    return state.locked_mods;
  }

  // The pieces one after another until the text holds `chars` characters.
  template <std::size_t N>
  static std::string repeated(const std::u8string (&pieces)[N], std::size_t chars) {
    // Length is counted in code points, not bytes, and whole pieces are appended, so no character
    // is ever cut. The result can be longer than asked: pieces of 10 characters with `chars` at 25
    // give 30.
    std::string out;
    for (std::size_t i = 0; platform::decode_utf8(out).size() < chars; ++i) out += text(pieces[i % N]);
    return out;
  }

  static std::string paragraph() {
    const std::u8string pieces[] = {
        u8"Le rapport d’été est prêt ; merci à l’équipe. ",
        u8"Die Größe der Änderung ist überschaubar. ",
        u8"We shipped 42 fixes (see #1337) — all green! ",
        u8"Ευχαριστώ 👍 ",
        u8"谢谢。 Plain prose keeps going, with commas, dots and quotes: \"ok\". ",
    };
    return repeated(pieces, 2000);
  }

  // About 900 characters, most of them off a US layout, many distinct ones.
  static std::string mostly_off_the_layout() {
    const std::u8string pieces[] = {
        u8"Καλημέρα σε όλους, η συνάντηση είναι στις 10. ",
        u8"今天的会议改到星期四下午，请大家准时参加。 ",
        u8"会議の資料は共有フォルダにあります。 👍🎉 ",
        u8"회의는 목요일입니다. Ευχαριστώ! 😀 ok\n",
        u8"数据库迁移已完成，测试全部通过 ✅ αβγδ 🚀 ",
        u8"Съешь же ещё этих мягких французских булок. ",
    };
    return repeated(pieces, 900);
  }

  // Stays null when SetUp skips the test.
  Display* display_ = nullptr;
  // gtest builds a new fixture for each test, so no test sees a worker that another one has used.
  InputWorker worker_;
};

TEST_F(InsertionX11, TextsArriveExactlyNoKeyStaysDownAndTheMappingIsRestored) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  // Most texts must arrive as they were sent; the control character case is the exception. There
  // CRLF becomes one newline, a lone carriage return becomes a newline too, and the escape is
  // dropped while the characters after it stay: "two\r\nthree\x1b[0m\rfour" arrives as
  // "two\nthree[0m\nfour".
  const Case cases[] = {
      {"ASCII with every shifted symbol", "Hello, World! 0123456789 ~!@#$%^&*()_+{}|:\"<>?`-=[]\\;',./",
       "Hello, World! 0123456789 ~!@#$%^&*()_+{}|:\"<>?`-=[]\\;',./"},
      {"French accents", text(u8"À l’été, Noël : « où » ça, cœur, École"),
       text(u8"À l’été, Noël : « où » ça, cœur, École")},
      {"German", text(u8"Grüße: Äpfel, Öl, Übermaß"), text(u8"Grüße: Äpfel, Öl, Übermaß")},
      {"Greek", text(u8"Καλημέρα κόσμε, ΑΒΓΔ"),
       text(u8"Καλημέρα κόσμε, ΑΒΓΔ")},
      {"emoji outside the BMP", text(u8"👍 done 😀🎉"), text(u8"👍 done 😀🎉")},
      {"CJK", text(u8"你好，世界。日本語、한국어"),
       text(u8"你好，世界。日本語、한국어")},
      {"tabs, newlines, CRLF and a stray escape", "one\n\ttwo\r\nthree\x1b[0m\rfour", "one\n\ttwo\nthree[0m\nfour"},
      {"a 2,000-character paragraph", paragraph(), paragraph()},
      {"900 characters mostly off the layout", mostly_off_the_layout(), mostly_off_the_layout()},
  };
  // Both snapshots are taken once, ahead of the first case. Taken anew inside the loop, they would
  // accept a key left changed by one case as the normal state of the next.
  auto before = mapping();
  auto before_xkb = xkb_keys();
  for (const auto& c : cases) {
    // A new receiver for each case starts with its own text, so nothing typed earlier can be part
    // of what is compared.
    TextReceiver receiver;
    ASSERT_TRUE(receiver.ready()) << c.name;
    auto status = type(c.text);
    ASSERT_TRUE(status.ok()) << c.name << ": " << status.error();
    EXPECT_EQ(pressed_keys(), std::vector<int>{}) << c.name;
    EXPECT_EQ(receiver.wait_for(c.expected), c.expected) << c.name;
    // Given back once the target has surely read the remapped keys.
    EXPECT_TRUE(sorvel_test_wait::wait_until([&] { return mapping() == before; }, 20s)) << c.name;
    // The core mapping holds keysyms only. Key types, actions or explicit flags could still differ
    // behind an equal one, so the full XKB entries are compared as well, once the wait above has
    // seen the keysyms return.
    EXPECT_EQ(xkb_keys(), before_xkb) << c.name;
  }
}

TEST_F(InsertionX11, ManyDistinctUnmappedCharactersOutnumberingTheSpareKeycodes) {
  // Greek and Cyrillic letters: far more distinct characters than spare keycodes.
  std::string letters;
  // 25 Greek code points (0x3B1 to 0x3C9) and 32 Cyrillic ones (0x430 to 0x44F) make 57 distinct
  // letters.
  for (char32_t cp = 0x3B1; cp <= 0x3C9; ++cp) platform::append_utf8(letters, cp);
  for (char32_t cp = 0x430; cp <= 0x44F; ++cp) platform::append_utf8(letters, cp);
  // The second round, 114 characters in all, asks again for letters whose keycode may have gone to
  // another letter in the meantime, so reuse in both directions is covered.
  letters += letters;
  TextReceiver receiver;
  ASSERT_TRUE(receiver.ready());
  auto before = mapping();
  ASSERT_TRUE(type(letters).ok());
  EXPECT_EQ(receiver.wait_for(letters), letters);
  EXPECT_TRUE(sorvel_test_wait::wait_until([&] { return mapping() == before; }, 20s));
}

TEST_F(InsertionX11, AnotherLayoutCapsLockAndAHeldAltDoNotChangeTheText) {
  if (std::system("command -v setxkbmap > /dev/null") != 0) GTEST_SKIP() << "needs setxkbmap";
  ASSERT_EQ(std::system("setxkbmap fr"), 0);
  // The first mask names the modifiers to change and the second gives their new values. Mask and
  // value together lock Caps Lock here; the same mask with 0 unlocks it further down.
  XkbLockModifiers(display_, XkbUseCoreKbd, LockMask, LockMask);
  // The user still holds Alt: typed letters would otherwise be shortcuts.
  KeyCode alt = XKeysymToKeycode(display_, XK_Alt_L);
  // A press with no matching release: to the server, Alt is now held.
  XTestFakeKeyEvent(display_, alt, True, CurrentTime);
  // The synthesizer does not use this connection, and the server promises no order between
  // connections. Without the sync, typing could begin before the lock and the held Alt have taken
  // effect.
  XSync(display_, False);
  const std::string typed = text(u8"azerty AZERTY qwerty 1234 ça médaille ; 50 %");
  {
    TextReceiver receiver;
    ASSERT_TRUE(receiver.ready());
    auto status = type(typed);
    EXPECT_TRUE(status.ok()) << status.error();
    EXPECT_EQ(receiver.wait_for(typed), typed);
    // The Alt pressed above counts as well: the list is empty only if typing let go of it and did
    // not press it again afterwards.
    EXPECT_EQ(pressed_keys(), std::vector<int>{});
    EXPECT_NE(locked_mods() & LockMask, 0u) << "Caps Lock is given back";
  }
  // Lock state and layout live in the X server and not in the fixture, so they have to be put back
  // by hand.
  XkbLockModifiers(display_, XkbUseCoreKbd, LockMask, 0);
  XSync(display_, False);
  EXPECT_EQ(std::system("setxkbmap us"), 0);
}

// Connected ahead of the text, a synthesizer leaves the keyboard alone (a
// locked Caps Lock, an Alt still held) until it types; then it types as one
// opened at once would.
TEST_F(InsertionX11, ASynthesizerConnectedAheadTouchesTheKeyboardOnlyWhenItTypes) {
  XkbLockModifiers(display_, XkbUseCoreKbd, LockMask, LockMask);
  KeyCode alt = XKeysymToKeycode(display_, XK_Alt_L);
  XTestFakeKeyEvent(display_, alt, True, CurrentTime);
  XSync(display_, False);
  // This passes connect_keyboard_synth, where `type` passes open_keyboard_synth; the checks that
  // follow depend on that difference.
  ASSERT_TRUE(prepare_insertion(worker_, platform::connect_keyboard_synth).ok());
  std::promise<void> behind;
  // Marks the point where the preparation is over: the task is posted behind it, and the test
  // waits for it before looking at the keyboard. The wait also keeps `behind` alive until the
  // task, which holds a reference to it, has set it.
  ASSERT_TRUE(worker_.post([&] { behind.set_value(); }));
  behind.get_future().wait();
  EXPECT_NE(locked_mods() & LockMask, 0u);
  // Exactly one key may be down: Alt must not have been released yet, and no other key may have
  // been pressed.
  EXPECT_EQ(pressed_keys(), std::vector<int>{alt});
  {
    TextReceiver receiver;
    ASSERT_TRUE(receiver.ready());
    const std::string typed = "Typed ahead, 42";
    auto status = type(typed);
    EXPECT_TRUE(status.ok()) << status.error();
    EXPECT_EQ(receiver.wait_for(typed), typed);
    EXPECT_EQ(pressed_keys(), std::vector<int>{});
    EXPECT_NE(locked_mods() & LockMask, 0u) << "Caps Lock is given back";
  }
  XkbLockModifiers(display_, XkbUseCoreKbd, LockMask, 0);
  XSync(display_, False);
}

TEST_F(InsertionX11, ControlVPastesTheClipboardAndLeavesControlUp) {
  TextReceiver receiver;
  ASSERT_TRUE(receiver.ready());
  const std::string pasted = text(u8"pasted é😀 text");
  // The clipboard has to be filled before the key stroke, because the text view asks for its
  // content on Control+V.
  ASSERT_TRUE(receiver.set_clipboard(pasted));
  auto status = simulate_paste(worker_, platform::open_keyboard_synth);
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(receiver.wait_for(pasted), pasted);
  EXPECT_EQ(pressed_keys(), std::vector<int>{});
}

}  // namespace
}  // namespace sorvel_desktop_lib::insertion
