// The focused-application record: title cutting, executable names, the field
// order, and the X11 query against a private server where the test itself
// plays the window manager (_NET_ACTIVE_WINDOW) and the client (its window).
#include <gtest/gtest.h>

#include "fakes/fake_app.h"
#include "focused_app/focused_app.h"
#include "platform/unicode.h"
#include "x_desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>
#include <vector>

namespace sorvel_desktop_lib::focused_app {
namespace {

// Copies the UTF-8 bytes of a u8 literal into a std::string, since char8_t text does not convert
// to one by itself.
std::string text(std::u8string_view s) { return std::string(s.begin(), s.end()); }

std::u16string units(std::size_t n, char16_t unit) { return std::u16string(n, unit); }

TEST(FocusedAppTitle, CutsAt511UnitsWithoutSplittingAPair) {
  const std::u16string smile = u"\U0001F600";  // two units
  struct Case {
    const char* name;
    std::u16string title;
    std::string expected;
  };
  // The limit counts UTF-16 units, and the emoji takes two. 509 + 2 = 511 fits whole; 510 + 2 =
  // 512 cuts between the halves, and the lone first half comes out as U+FFFD.
  const Case cases[] = {
      {"empty", u"", ""},
      {"emoji kept whole", u"Inbox \U0001F600 caf\u00e9", text(u8"Inbox \U0001F600 caf\u00e9")},
      {"511 units unchanged", units(511, u'a'), std::string(511, 'a')},
      {"600 units cut to 511", units(600, u'b'), std::string(511, 'b')},
      {"pair ending exactly at 511", units(509, u'c') + smile, std::string(509, 'c') + text(u8"\U0001F600")},
      {"pair straddling unit 511", units(510, u'd') + smile, std::string(510, 'd') + text(u8"\uFFFD")},
      {"unpaired surrogate inside", u"a" + std::u16string(1, char16_t(0xDC00)) + u"b", text(u8"a\uFFFDb")},
  };
  for (const auto& c : cases) EXPECT_EQ(cut_title(c.title), c.expected) << c.name;
}

TEST(FocusedAppExeName, IsTheLastComponentOrTheWholePath) {
  struct Case {
    std::string path;
    std::string expected;
  };
  // The whole path stands in when nothing follows the last slash, and also when the path is not
  // valid UTF-8: the 0xFF byte becomes EF BF BD, which is U+FFFD, and the folders stay.
  const Case cases[] = {
      {"/usr/bin/foo", "foo"},
      {"/opt/My App/app-bin", "app-bin"},
      {"/", "/"},
      {"", ""},
      {"/usr/lib/", "/usr/lib/"},
      {"plain", "plain"},
      {"/srv/bad\xFFname", "/srv/bad\xEF\xBF\xBDname"},
  };
  for (const auto& c : cases) EXPECT_EQ(exe_name(c.path), c.expected) << c.path;
}

TEST(FocusedAppRecord, HasItsFourFieldsInOrderWithNoUrl) {
  platform::ForegroundWindow window{u"Draft \u2014 notes", "/usr/bin/editor"};
  // Compares the dumped text, so the order of the fields counts as well as their values.
  EXPECT_EQ(focused_app_record(window).dump(),
            text(u8R"({"bundleId":"/usr/bin/editor","exeName":"editor","windowTitle":"Draft — notes","focusedUrl":null})"));
  // A path that is not text still gives valid JSON.
  platform::ForegroundWindow odd{u"", "/tmp/x\xC3"};
  // 0xC3 opens a two-byte sequence that never ends, so it is replaced, and exeName falls back to
  // the whole path as in the exe_name cases.
  EXPECT_EQ(focused_app_record(odd).dump(),
            text(u8R"({"bundleId":"/tmp/x�","exeName":"/tmp/x�","windowTitle":"","focusedUrl":null})"));
}

// The test changes the X server through its own connection d_, while the query under test reads
// through another. Every change must therefore reach the server before query() is called.
class FocusedAppX11 : public sorvel_test_x::XDesktopTest<false> {
 protected:
  void SetUp() override {
    if (!desktop_->ready()) GTEST_SKIP() << "needs Xvfb";
    d_ = XOpenDisplay(nullptr);
    ASSERT_NE(d_, nullptr);
    window_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 100, 100, 0, 0, 0);
  }
  void TearDown() override {
    // TearDown also runs after a skipped or failed SetUp, when d_ is still null. Closing the
    // connection destroys the windows made on it.
    if (d_) XCloseDisplay(d_);
  }

  Atom atom(const char* name) { return XInternAtom(d_, name, False); }
  // The value is a long because Xlib reads format-32 data as an array of C longs, even where a
  // long has 64 bits; a 32-bit integer here would be read past its end.
  void set_cardinal(Window w, const char* name, Atom type, long value) {
    XChangeProperty(d_, w, atom(name), type, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&value), 1);
    // Waits until the server has handled the change. Without it the query, on its other
    // connection, could still read the old property.
    XSync(d_, False);
  }
  void set_text(const char* name, Atom type, const std::string& value) {
    XChangeProperty(d_, window_, atom(name), type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(value.data()), static_cast<int>(value.size()));
    XSync(d_, False);
  }
  // The window manager's part: the active window's id is a property of the root window, not of the
  // window itself.
  void activate(Window w) { set_cardinal(DefaultRootWindow(d_), "_NET_ACTIVE_WINDOW", XA_WINDOW, static_cast<long>(w)); }

  Json query() {
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value. A failed
    // query yields the text "error", so it cannot pass for the null that other tests expect.
    auto result = platform_get_focused_app(app_);
    EXPECT_TRUE(result.ok());
    return result.ok() ? *result : Json("error");
  }

  testing::FakeApp app_;
  Display* d_ = nullptr;
  Window window_ = 0;
};

TEST_F(FocusedAppX11, NamesTheActiveWindowsProcessAndTitle) {
  // The window claims the test's own pid, so the expected executable is the test binary.
  std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  set_cardinal(window_, "_NET_WM_PID", XA_CARDINAL, getpid());
  const std::string title = text(u8"R\u00e9union \U0001F4C5 \u2014 Agenda");
  set_text("_NET_WM_NAME", atom("UTF8_STRING"), title);
  // Set to a different text on purpose: the expected title shows that _NET_WM_NAME wins when both
  // are present.
  set_text("WM_NAME", XA_STRING, "legacy name");
  activate(window_);
  // No class is set on this window, so bundleId is the executable's path.
  Json expected = {{"bundleId", exe}, {"exeName", std::filesystem::path(exe).filename().string()},
                   {"windowTitle", title}, {"focusedUrl", nullptr}};
  EXPECT_EQ(query(), expected);
}

// Profiles know a Linux application by its window class; the executable
// stays in exeName. The reply keeps the record's field order.
TEST_F(FocusedAppX11, AWindowWithAClassIsNamedByItInFieldOrder) {
  std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string exe_name = std::filesystem::path(exe).filename().string();
  set_cardinal(window_, "_NET_WM_PID", XA_CARDINAL, getpid());
  set_text("_NET_WM_NAME", atom("UTF8_STRING"), "main.cpp");
  // Writable arrays, as XClassHint holds plain char pointers. The instance name "code" and the
  // class "Code" differ only in case, so the expected "Code" shows which one is used.
  char name[] = "code", cls[] = "Code";
  XClassHint hint{name, cls};
  XSetClassHint(d_, window_, &hint);
  XSync(d_, False);
  activate(window_);
  EXPECT_EQ(query().dump(),
            R"({"bundleId":"Code","exeName":")" + exe_name + R"(","windowTitle":"main.cpp","focusedUrl":null})");
}

// The query keeps its connection between presses: each answer must still be
// the window and title of the moment.
TEST_F(FocusedAppX11, FollowsTheActiveWindowFromOneQueryToTheNext) {
  Window other = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 100, 100, 0, 0, 0);
  // Both windows share one pid, so only the title tells the answers apart.
  for (Window w : {window_, other}) set_cardinal(w, "_NET_WM_PID", XA_CARDINAL, getpid());
  auto name = [&](Window w, const std::string& title) {
    XChangeProperty(d_, w, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
    XSync(d_, False);
  };
  name(window_, "first");
  name(other, "second");
  const std::pair<Window, std::string> steps[] = {{window_, "first"}, {other, "second"}, {window_, "first"}};
  for (const auto& [w, title] : steps) {
    activate(w);
    EXPECT_EQ(query().value("windowTitle", std::string("?")), title);
  }
  // Renamed without a new activation, so a title remembered from the last query would be caught.
  name(window_, "renamed");
  EXPECT_EQ(query().value("windowTitle", std::string("?")), "renamed");
  XDestroyWindow(d_, other);
  // The XSync inside also sends the destroy request queued just before, so the query finds neither
  // the other window nor an active one.
  activate(None);
  EXPECT_TRUE(query().is_null());
}

// The command runs on the pool: queries from several threads at once share
// the one connection and each answers with the active window.
TEST_F(FocusedAppX11, AnswersQueriesFromSeveralThreadsAtOnce) {
  set_cardinal(window_, "_NET_WM_PID", XA_CARDINAL, getpid());
  set_text("_NET_WM_NAME", atom("UTF8_STRING"), "shared");
  activate(window_);
  // Each thread keeps the first answer that is not the window's title, or the title.
  std::vector<std::string> seen(8, "shared");
  std::vector<std::thread> threads;
  // Each thread writes only its own element, and the vector is not resized while they run, so the
  // references hold without a lock.
  for (auto& answer : seen)
    threads.emplace_back([this, &answer] {
      // Up to 8 x 20 = 160 queries in all. A thread stops at its first wrong answer, which stays
      // in `seen` for the failure message.
      for (int i = 0; i < 20 && answer == "shared"; ++i) {
        auto result = platform_get_focused_app(app_);
        // The object check comes first because value() throws on a null answer.
        answer = result.ok() && result->is_object() ? result->value("windowTitle", std::string("?")) : "no answer";
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(seen, std::vector<std::string>(8, "shared"));
}

TEST_F(FocusedAppX11, AReplacedBinaryIsNamedByItsInstalledPath) {
  // The pid in the name keeps test runs at the same time apart.
  auto dir = std::filesystem::temp_directory_path() / ("focused-app-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto exe = dir / "updated-app";
  std::filesystem::copy_file("/bin/sleep", exe, std::filesystem::copy_options::overwrite_existing);
  pid_t child = fork();
  if (child == 0) {
    execl(exe.c_str(), "updated-app", "30", static_cast<char*>(nullptr));
    // Reached only if execl fails. _exit leaves without running the exit handlers copied from the
    // test process.
    _exit(127);
  }
  // Wait until the child runs the copy, then replace it as an update would.
  for (int i = 0; i < 200 && std::filesystem::read_symlink("/proc/" + std::to_string(child) + "/exe") != exe; ++i)
    usleep(10000);
  // Before its exec the child's link still names the test binary, hence the wait of up to 200 x 10
  // ms. Once the file is gone, Linux adds " (deleted)" to the link's target, and the expected path
  // is the one without it.
  std::filesystem::remove(exe);
  set_cardinal(window_, "_NET_WM_PID", XA_CARDINAL, child);
  activate(window_);
  Json got = query();
  // After the query, which needs the process alive, and before the checks, so that a failing one
  // leaves no child or folder behind.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  std::filesystem::remove_all(dir);
  EXPECT_EQ(got.value("bundleId", std::string()), exe.string());
  EXPECT_EQ(got.value("exeName", std::string()), "updated-app");
}

TEST_F(FocusedAppX11, FallsBackToTheLegacyNameAndCutsLongTitles) {
  set_cardinal(window_, "_NET_WM_PID", XA_CARDINAL, getpid());
  activate(window_);
  struct Case {
    const char* name;
    const char* property;  // nullptr: no name at all
    Atom type;
    std::string value;
    std::string expected;
  };
  // The Latin-1 byte E9 must come back as UTF-8, a missing name is an empty title rather than a
  // null answer, and the last two rows meet the same 511-unit cut as cut_title.
  const Case cases[] = {
      {"WM_NAME in Latin-1", "WM_NAME", XA_STRING, "caf\xE9", text(u8"caf\u00e9")},
      {"no name", nullptr, XA_STRING, "", ""},
      {"600 characters", "_NET_WM_NAME", atom("UTF8_STRING"), std::string(600, 'x'), std::string(511, 'x')},
      {"emoji across the cut", "_NET_WM_NAME", atom("UTF8_STRING"), std::string(510, 'y') + text(u8"\U0001F600"),
       std::string(510, 'y') + text(u8"\uFFFD")},
  };
  for (const auto& c : cases) {
    // Both names are cleared, since one left from the previous row would show up in the "no name"
    // case.
    XDeleteProperty(d_, window_, atom("_NET_WM_NAME"));
    XDeleteProperty(d_, window_, atom("WM_NAME"));
    if (c.property) set_text(c.property, c.type, c.value);
    XSync(d_, False);
    EXPECT_EQ(query().value("windowTitle", std::string("?")), c.expected) << c.name;
  }
}

TEST_F(FocusedAppX11, EveryFailureIsNull) {
  // A process that has exited.
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  // Reaped, because an exited child keeps its /proc entry until its parent has waited for it.
  waitpid(gone, nullptr, 0);
  Window destroyed = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 10, 10, 0, 0, 0);
  // Given a valid pid first, so that being destroyed is the only thing wrong with this window. Its
  // id is still a number that activate can write afterwards.
  set_cardinal(destroyed, "_NET_WM_PID", XA_CARDINAL, getpid());
  XDestroyWindow(d_, destroyed);
  XSync(d_, False);

  struct Case {
    const char* name;
    std::function<void()> arrange;
  };
  const Case cases[] = {
      {"no _NET_ACTIVE_WINDOW", [&] { XDeleteProperty(d_, DefaultRootWindow(d_), atom("_NET_ACTIVE_WINDOW")); }},
      {"_NET_ACTIVE_WINDOW is None", [&] { activate(None); }},
      {"window without _NET_WM_PID", [&] { activate(window_); }},
      {"pid of an exited process", [&] {
         set_cardinal(window_, "_NET_WM_PID", XA_CARDINAL, gone);
         activate(window_);
       }},
      {"active window already destroyed", [&] { activate(destroyed); }},
  };
  for (const auto& c : cases) {
    // Runs before arrange, so the row without a pid finds none, while the exited-process row sets
    // its own afterwards.
    XDeleteProperty(d_, window_, atom("_NET_WM_PID"));
    c.arrange();
    XSync(d_, False);
    EXPECT_EQ(query(), Json(nullptr)) << c.name;
  }
}

}  // namespace
}  // namespace sorvel_desktop_lib::focused_app
