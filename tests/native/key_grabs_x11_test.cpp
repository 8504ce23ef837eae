// The X11 key grabs against a private X server, with a second connection
// playing another program: what that program holds reads as held elsewhere,
// a test grab leaves nothing behind, and a grab holds under every lock key.
#include <gtest/gtest.h>

#include "platform/key_grabs.h"
#include "x_desktop.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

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

 private:
  static int on_error(Display*, XErrorEvent* event) {
    if (event->error_code == BadAccess) failed_ = true;
    return 0;
  }
  static inline bool failed_ = false;
  Display* display_;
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

TEST_F(KeyGrabsX11, AProbeTellsWhatAnotherProgramHoldsAndLeavesNothingGrabbed) {
  ASSERT_TRUE(other_.grab(XK_j, ControlMask | Mod1Mask));
  EXPECT_EQ(grabs_->probe(mod::control | mod::alt, "J"), GrabAnswer::held_elsewhere);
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

}  // namespace
}  // namespace sorvel_desktop_lib::platform
