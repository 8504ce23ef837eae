// The X11 key grabs against a private X server, with a second connection
// playing another program: what that program has grabbed reads as taken elsewhere,
// a test grab leaves nothing behind, and a grab holds under every lock key.
#include <gtest/gtest.h>

#include "fakes/fake_keyboard_synth.h"
#include "insertion/insertion.h"
#include "platform/key_grabs.h"
#include "x_desktop.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <glib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace sorvel_desktop_lib::platform {
namespace {

namespace mod = key_modifier;

// Another X client; grab() answers false on BadAccess.
class OtherClient {
 public:
  OtherClient() : display_(XOpenDisplay(nullptr)) {}
  ~OtherClient() {
    if (display_) XCloseDisplay(display_);
  }
  OtherClient(const OtherClient&) = delete;
  OtherClient& operator=(const OtherClient&) = delete;

  bool open() const { return display_ != nullptr; }

  bool grab(KeySym keysym, unsigned modifiers) {
    failed_ = false;
    XErrorHandler previous = XSetErrorHandler(&OtherClient::on_error);
    XGrabKey(display_, XKeysymToKeycode(display_, keysym), modifiers, DefaultRootWindow(display_), False, GrabModeAsync,
             GrabModeAsync);
    XSync(display_, False);
    XSetErrorHandler(previous);
    return !failed_;
  }
  void ungrab(KeySym keysym, unsigned modifiers) {
    XUngrabKey(display_, XKeysymToKeycode(display_, keysym), modifiers, DefaultRootWindow(display_));
    XSync(display_, False);
  }
  // The user's key, through XTest.
  void key(KeySym keysym, bool down) {
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, keysym), down ? True : False, CurrentTime);
    XSync(display_, False);
  }
  // Takes the keyboard device XTest types on for itself (as XInput2 clients
  // may): its events stop reaching the core keyboard and its grabs.
  bool grab_typing_device() {
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display_, XIAllDevices, &count);
    for (int i = 0; i < count; ++i)
      if (devices[i].use == XISlaveKeyboard && std::strstr(devices[i].name, "XTEST")) typing_device_ = devices[i].deviceid;
    XIFreeDeviceInfo(devices);
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_KeyPress);
    XISetMask(bits, XI_KeyRelease);
    XIEventMask mask{typing_device_, sizeof bits, bits};
    int answer = XIGrabDevice(display_, typing_device_, DefaultRootWindow(display_), CurrentTime, None, XIGrabModeAsync,
                              XIGrabModeAsync, False, &mask);
    XSync(display_, False);
    return typing_device_ >= 0 && answer == GrabSuccess;
  }
  void ungrab_typing_device() {
    XIUngrabDevice(display_, typing_device_, CurrentTime);
    XSync(display_, False);
  }
  // Locks (or latches) modifiers as Shift Lock or sticky keys would; 0 undoes it.
  void lock_modifiers(unsigned modifiers, bool latch) {
    if (latch) XkbLatchModifiers(display_, XkbUseCoreKbd, Mod1Mask | ShiftMask, modifiers);
    else XkbLockModifiers(display_, XkbUseCoreKbd, Mod1Mask | ShiftMask, modifiers);
    XSync(display_, False);
  }
  // Whether the core keyboard counts the key down.
  bool core_down(KeySym keysym) {
    char keys[32] = {};
    XQueryKeymap(display_, keys);
    KeyCode code = XKeysymToKeycode(display_, keysym);
    return keys[code / 8] & (1 << (code % 8));
  }
  // Whether this program could take the whole keyboard now (and lets it go).
  bool keyboard_free() {
    int answer = XGrabKeyboard(display_, DefaultRootWindow(display_), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    XUngrabKeyboard(display_, CurrentTime);
    XSync(display_, False);
    return answer == GrabSuccess;
  }

 private:
  static int on_error(Display*, XErrorEvent* event) {
    if (event->error_code == BadAccess) failed_ = true;
    return 0;
  }
  static inline bool failed_ = false;
  Display* display_;
  int typing_device_ = -1;
};

class KeyGrabsX11 : public sorvel_test_x::XDesktopTest<false> {
 protected:
  void SetUp() override {
    if (!desktop_->ready()) GTEST_SKIP() << "needs Xvfb";
    ASSERT_TRUE(other_.open());
    grabs_ = open_key_grabs([](const KeyGrabEvent&) {});
  }

  OtherClient other_;
  std::unique_ptr<KeyGrabs> grabs_;
};

TEST_F(KeyGrabsX11, AProbeTellsWhatAnotherProgramHasTakenAndLeavesNothingGrabbed) {
  ASSERT_TRUE(other_.grab(XK_j, ControlMask | Mod1Mask));
  EXPECT_EQ(grabs_->probe(mod::control | mod::alt, "J"), GrabAnswer::taken_elsewhere);
  EXPECT_EQ(grabs_->probe(mod::control, "J"), GrabAnswer::grabbed) << "another modifier set is free";
  EXPECT_EQ(grabs_->probe(mod::control, "NoSuchKey"), GrabAnswer::no_such_key);
  // The probe let Ctrl+J go again: the other program can have it.
  EXPECT_TRUE(other_.grab(XK_j, ControlMask));
  other_.ungrab(XK_j, ControlMask);
  other_.ungrab(XK_j, ControlMask | Mod1Mask);
  EXPECT_EQ(grabs_->probe(mod::control | mod::alt, "J"), GrabAnswer::grabbed);
  EXPECT_TRUE(other_.grab(XK_j, ControlMask | Mod1Mask));
  other_.ungrab(XK_j, ControlMask | Mod1Mask);
}

TEST_F(KeyGrabsX11, AGrabHoldsWithAndWithoutCapsAndNumLockAndGoesWhole) {
  auto answer = grabs_->grab(mod::alt, "Escape");
  ASSERT_EQ(answer.kind, GrabAnswer::grabbed);
  for (unsigned locks : {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)})
    EXPECT_FALSE(other_.grab(XK_Escape, Mod1Mask | locks)) << "locks " << locks;
  grabs_->ungrab(mod::alt, answer.key);
  for (unsigned locks : {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)}) {
    EXPECT_TRUE(other_.grab(XK_Escape, Mod1Mask | locks)) << "locks " << locks;
    other_.ungrab(XK_Escape, Mod1Mask | locks);
  }
}

// Runs the main loop until `done`, for at most a few seconds.
bool pump_until(const std::function<bool()>& done) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    g_main_context_iteration(nullptr, FALSE);
  }
  return true;
}

// While a grabbed combination is held the keyboard is ours: keys typed for
// the focused window must wait, and kept, it stays ours while Alt is down.
TEST_F(KeyGrabsX11, TheKeyboardIsOursFromAGrabbedPressUntilItsKeyIsUpOrWhileKeptUntilItsModifiersAreUpToo) {
  std::vector<KeyGrabEvent> heard;
  grabs_ = open_key_grabs([&](const KeyGrabEvent& event) { heard.push_back(event); });
  ASSERT_EQ(grabs_->grab(mod::alt, "D").kind, GrabAnswer::grabbed);
  EXPECT_FALSE(own_key_grab_active());

  for (bool kept : {false, true}) {
    SCOPED_TRACE(kept ? "kept" : "not kept");
    heard.clear();
    other_.key(XK_Alt_L, true);
    other_.key(XK_d, true);
    ASSERT_TRUE(pump_until([&] { return heard.size() == 1; }));
    EXPECT_TRUE(heard[0].pressed);
    EXPECT_TRUE(own_key_grab_active());
    EXPECT_FALSE(other_.keyboard_free());
    if (kept) grabs_->keep_while_held(mod::alt);
    other_.key(XK_d, false);
    ASSERT_TRUE(pump_until([&] { return heard.size() == 2; }));
    EXPECT_FALSE(heard[1].pressed) << "the release is heard";
    EXPECT_EQ(own_key_grab_active(), kept) << "Alt is still down";
    EXPECT_EQ(other_.keyboard_free(), !kept);
    if (kept) {
      // Escape under Alt comes here, whoever holds Alt+Escape.
      other_.key(XK_Escape, true);
      other_.key(XK_Escape, false);
      ASSERT_TRUE(pump_until([&] { return heard.size() == 4; }));
      EXPECT_EQ(heard[2].modifiers, mod::alt);
    }
    other_.key(XK_Alt_L, false);
    ASSERT_TRUE(pump_until([&] { return !own_key_grab_active(); }));
    EXPECT_TRUE(other_.keyboard_free());
  }

  // Kept, then no longer wanted: it goes with the key, Alt or not.
  heard.clear();
  other_.key(XK_Alt_L, true);
  other_.key(XK_d, true);
  ASSERT_TRUE(pump_until([&] { return heard.size() == 1; }));
  grabs_->keep_while_held(mod::alt);
  grabs_->stop_keeping();
  EXPECT_TRUE(own_key_grab_active()) << "D is still down";
  other_.key(XK_d, false);
  ASSERT_TRUE(pump_until([&] { return !own_key_grab_active(); }));
  EXPECT_EQ(heard.size(), 2u);
  other_.key(XK_Alt_L, false);
}

TEST_F(KeyGrabsX11, WaitingForTheKeyboardEndsWhenTheHeldKeyIsUp) {
  std::vector<KeyGrabEvent> heard;
  grabs_ = open_key_grabs([&](const KeyGrabEvent& event) { heard.push_back(event); });
  ASSERT_EQ(grabs_->grab(mod::alt, "D").kind, GrabAnswer::grabbed);
  other_.key(XK_Alt_L, true);
  other_.key(XK_d, true);
  ASSERT_TRUE(pump_until([&] { return own_key_grab_active(); }));
  std::atomic<bool> waited{false};
  std::thread typist([&] {
    EXPECT_EQ(wait_until_own_key_grab_ends(std::chrono::minutes(1), {}), KeyGrabWait::ended);
    waited = true;
  });
  other_.key(XK_d, false);
  other_.key(XK_Alt_L, false);
  EXPECT_TRUE(pump_until([&] { return waited.load(); }));
  typist.join();
}

// Whoever waits for the keyboard can stop waiting: when asked to, or after
// its bound with the key still down.
TEST_F(KeyGrabsX11, WaitingForTheKeyboardEndsWhenGivenUpOrPastItsBound) {
  ASSERT_EQ(grabs_->grab(mod::alt, "D").kind, GrabAnswer::grabbed);
  other_.key(XK_Alt_L, true);
  other_.key(XK_d, true);
  ASSERT_TRUE(pump_until([&] { return own_key_grab_active(); }));
  std::atomic<bool> give_up{false};
  struct Case {
    const char* name;
    std::chrono::milliseconds limit;
    KeyGrabWait end;
  };
  for (const Case& c : {Case{"given up", std::chrono::minutes(1), KeyGrabWait::given_up},
                        Case{"past the bound", std::chrono::milliseconds(50), KeyGrabWait::held_longer}}) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> waited{false};
    std::thread typist([&] {
      EXPECT_EQ(wait_until_own_key_grab_ends(c.limit, [&] { return give_up.load(); }), c.end);
      waited = true;
    });
    if (c.end == KeyGrabWait::given_up) give_up = true;
    EXPECT_TRUE(pump_until([&] { return waited.load(); }));
    typist.join();
    give_up = false;
    EXPECT_TRUE(own_key_grab_active()) << "the keys are still down";
  }
  other_.key(XK_d, false);
  other_.key(XK_Alt_L, false);
  ASSERT_TRUE(pump_until([&] { return !own_key_grab_active(); }));
}

// A modifier locked or latched (Shift Lock, sticky keys) is not a key held:
// the kept keyboard goes when the keys are physically up.
TEST_F(KeyGrabsX11, ALockedOrLatchedModifierDoesNotKeepTheKeyboard) {
  std::vector<KeyGrabEvent> heard;
  grabs_ = open_key_grabs([&](const KeyGrabEvent& event) { heard.push_back(event); });
  ASSERT_EQ(grabs_->grab(mod::alt, "D").kind, GrabAnswer::grabbed);
  for (bool latch : {false, true}) {
    SCOPED_TRACE(latch ? "latched" : "locked");
    heard.clear();
    other_.key(XK_Alt_L, true);
    other_.key(XK_d, true);
    ASSERT_TRUE(pump_until([&] { return heard.size() == 1; }));
    grabs_->keep_while_held(mod::alt);
    other_.key(XK_d, false);
    ASSERT_TRUE(pump_until([&] { return heard.size() == 2; }));
    other_.lock_modifiers(Mod1Mask, latch);
    other_.key(XK_Alt_L, false);
    EXPECT_TRUE(pump_until([&] { return !own_key_grab_active(); })) << "Alt is up, only " << (latch ? "latched" : "locked");
    EXPECT_TRUE(other_.keyboard_free());
    other_.lock_modifiers(0, latch);
    grabs_->stop_keeping();
    ASSERT_TRUE(pump_until([&] { return !own_key_grab_active(); }));
  }
}

// Another client takes the keyboard device while our combination is held:
// the keys' release goes to it, never to us, and X's core keyboard still
// counts them down. Once they are up the keyboard is free again, and who
// waited for it goes on.
TEST_F(KeyGrabsX11, AReleaseThatNeverReachesUsStillEndsTheGrabOnceTheKeysAreUp) {
  std::vector<KeyGrabEvent> heard;
  grabs_ = open_key_grabs([&](const KeyGrabEvent& event) { heard.push_back(event); });
  ASSERT_EQ(grabs_->grab(mod::alt, "D").kind, GrabAnswer::grabbed);
  for (bool kept : {false, true}) {
    SCOPED_TRACE(kept ? "kept" : "not kept");
    heard.clear();
    other_.key(XK_Alt_L, true);
    other_.key(XK_d, true);
    ASSERT_TRUE(pump_until([&] { return heard.size() == 1; }));
    if (kept) grabs_->keep_while_held(mod::alt);
    std::atomic<bool> waited{false};
    std::thread typist([&] {
      EXPECT_EQ(wait_until_own_key_grab_ends(std::chrono::minutes(1), {}), KeyGrabWait::ended);
      waited = true;
    });
    ASSERT_TRUE(other_.grab_typing_device());
    other_.key(XK_d, false);
    other_.key(XK_Alt_L, false);
    other_.ungrab_typing_device();
    EXPECT_TRUE(pump_until([&] { return waited.load(); }));
    typist.join();
    // The release X never sent is told all the same.
    ASSERT_GE(heard.size(), 2u);
    EXPECT_FALSE(heard[1].pressed);
    EXPECT_EQ(heard[1].key, heard[0].key);
    EXPECT_FALSE(own_key_grab_active());
    EXPECT_TRUE(other_.keyboard_free());
    // The core keyboard no longer counts them down: a text typed next keeps its d and carries no Alt.
    EXPECT_TRUE(pump_until([&] { return !other_.core_down(XK_d) && !other_.core_down(XK_Alt_L); }));
    // Pressed and let go again, the core keyboard agrees once more, and the
    // combination is heard as before.
    grabs_->stop_keeping();
    other_.key(XK_d, true);
    other_.key(XK_d, false);
    other_.key(XK_Alt_L, true);
    other_.key(XK_Alt_L, false);
    ASSERT_TRUE(pump_until([&] { return !own_key_grab_active(); }));
    heard.clear();
    other_.key(XK_Alt_L, true);
    other_.key(XK_d, true);
    other_.key(XK_d, false);
    other_.key(XK_Alt_L, false);
    // (Releases of the keys let go above may still come first.)
    auto press = [&] { return std::find_if(heard.begin(), heard.end(), [](const KeyGrabEvent& e) { return e.pressed; }); };
    ASSERT_TRUE(pump_until([&] {
      auto at = press();
      return at != heard.end() && std::any_of(at + 1, heard.end(), [&](const KeyGrabEvent& e) { return !e.pressed && e.key == at->key; });
    }));
    ASSERT_TRUE(pump_until([&] { return !own_key_grab_active(); }));
  }
}

// A text due while our combination is held waits for the keys, and goes out
// only when they are up: never once the program is stopping or the page has
// called the insertion off. Who sent it hears the wait begin and end.
TEST_F(KeyGrabsX11, ATextWaitsForTheHeldCombinationAndGoesOutOnlyIfNotGivenUp) {
  ASSERT_EQ(grabs_->grab(mod::alt, "D").kind, GrabAnswer::grabbed);
  enum class Then { let_go, stop, call_off };
  struct Case {
    const char* name;
    Then then;
    std::string typed;
    std::vector<std::string> phases;
  };
  const Case cases[] = {
      {"let go", Then::let_go, "hello", {"waiting", "typing"}},
      {"the input thread stops", Then::stop, "", {"waiting"}},
      {"called off", Then::call_off, "", {"waiting"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    other_.key(XK_Alt_L, true);
    other_.key(XK_d, true);
    ASSERT_TRUE(pump_until([&] { return own_key_grab_active(); }));
    auto log = std::make_shared<sorvel_desktop_lib::testing::SynthLog>();
    auto called_off = std::make_shared<std::atomic<bool>>(false);
    std::mutex mutex;
    std::vector<std::string> phases;
    insertion::InputWorker worker;
    insertion::Delivery delivery{called_off, [&](const char* phase) {
                                   std::lock_guard guard(mutex);
                                   phases.push_back(phase);
                                 }};
    auto sent = std::async(std::launch::async, [&] {
      return insertion::insert_at_cursor(worker, sorvel_desktop_lib::testing::fake_synth_factory(log), "hello", delivery);
    });
    auto heard = [&] {
      std::lock_guard guard(mutex);
      return phases;
    };
    ASSERT_TRUE(pump_until([&] { return !heard().empty(); }));
    if (c.then == Then::let_go) {
      other_.key(XK_d, false);
      other_.key(XK_Alt_L, false);
    } else if (c.then == Then::stop) {
      worker.stop();
    } else {
      called_off->store(true);
    }
    ASSERT_TRUE(pump_until([&] { return sent.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    auto status = sent.get();
    if (c.typed.empty()) {
      ASSERT_FALSE(status.ok());
      EXPECT_STREQ(status.failure().code.c_str(), error_code::kNotTyped) << status.error();
    } else {
      EXPECT_TRUE(status.ok()) << status.error();
    }
    {
      std::lock_guard guard(log->mutex);
      EXPECT_EQ(log->typed, c.typed);
    }
    EXPECT_EQ(heard(), c.phases);
    other_.key(XK_d, false);
    other_.key(XK_Alt_L, false);
    ASSERT_TRUE(pump_until([&] { return !own_key_grab_active(); }));
  }
}

// Typing pauses while the user holds a shortcut modifier, and that pause,
// like the wait before typing, gives up when the input thread stops: the
// insertion says how much arrived, and that is what the window holds.
TEST_F(KeyGrabsX11, TypingPausedForAHeldModifierGivesUpWhenTheInputThreadStops) {
  sorvel_test_x::TextReceiver receiver;
  ASSERT_TRUE(receiver.ready());
  const std::string text(20000, 'a');
  insertion::InputWorker worker;
  auto sent = std::async(std::launch::async,
                         [&] { return insertion::insert_at_cursor(worker, open_keyboard_synth, text, {}); });
  ASSERT_TRUE(pump_until([&] {
    auto shown = receiver.text();
    return shown && !shown->empty();
  }));
  other_.key(XK_Control_L, true);
  std::thread stopper([&] { worker.stop(); });
  ASSERT_TRUE(pump_until([&] { return sent.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  stopper.join();
  other_.key(XK_Control_L, false);
  auto status = sent.get();
  ASSERT_FALSE(status.ok());
  EXPECT_STREQ(status.failure().code.c_str(), error_code::kPartlyTyped) << status.error();
  std::size_t typed = status.failure().data.at("typed").get<std::size_t>();
  EXPECT_LT(typed, text.size());
  EXPECT_EQ(receiver.wait_for(text.substr(0, typed)), text.substr(0, typed));
}

}  // namespace
}  // namespace sorvel_desktop_lib::platform
