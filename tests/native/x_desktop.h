// A private X server for tests that type or read windows, so they never touch
// the developer's display or keyboard mapping: Xvfb on a free display number,
// optionally with openbox (it sets _NET_ACTIVE_WINDOW and gives new windows
// the focus). DISPLAY points at it while the object lives. Also a fixture
// that shares one server across a suite, and a driver for the GTK text
// receiver helper.
#pragma once

// gtest before Xlib: Xlib's None and Bool macros break gtest's headers.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace sorvel_test_x {

using namespace std::chrono_literals;

inline pid_t spawn(const std::vector<std::string>& argv, int in_fd = -1, int out_fd = -1, int keep_fd = -1) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (in_fd >= 0) posix_spawn_file_actions_adddup2(&fa, in_fd, 0);
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
  if (keep_fd < 0) posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) pid = 0;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

inline void stop(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  pid = 0;
}

// One line from `fd`, waiting at most `limit`.
inline std::optional<std::string> read_line(int fd, std::chrono::milliseconds limit) {
  std::string line;
  auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char c;
    if (read(fd, &c, 1) != 1) return std::nullopt;
    if (c == '\n') return line;
    line.push_back(c);
  }
}

inline bool read_exact(int fd, std::string& out, std::size_t n, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  out.resize(n);
  std::size_t got = 0;
  while (got < n) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    ssize_t r = read(fd, out.data() + got, n - got);
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

class XDesktop {
 public:
  explicit XDesktop(bool with_window_manager) {
    if (const char* d = std::getenv("DISPLAY")) saved_display_ = d;
    int fds[2];
    if (pipe(fds) != 0) return;
    xvfb_ = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                   "-noreset"},
                  -1, -1, -1);
    close(fds[1]);
    auto number = xvfb_ ? read_line(fds[0], 10s) : std::nullopt;
    close(fds[0]);
    if (!number || number->empty()) return;
    display_ = ":" + *number;
    setenv("DISPLAY", display_.c_str(), 1);
    if (with_window_manager) {
      wm_ = spawn({"openbox", "--sm-disable"});
      if (!wm_ || !wait_for_window_manager()) return;
    }
    ready_ = true;
  }
  ~XDesktop() {
    stop(wm_);
    stop(xvfb_);
    if (saved_display_)
      setenv("DISPLAY", saved_display_->c_str(), 1);
    else
      unsetenv("DISPLAY");
  }
  XDesktop(const XDesktop&) = delete;
  XDesktop& operator=(const XDesktop&) = delete;

  bool ready() const { return ready_; }
  const std::string& display() const { return display_; }

 private:
  bool wait_for_window_manager() {
    auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until) {
      if (Display* d = XOpenDisplay(display_.c_str())) {
        Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", True);
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        bool found = check != None &&
                     XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, AnyPropertyType, &type, &format,
                                        &items, &after, &data) == Success &&
                     items > 0;
        if (data) XFree(data);
        XCloseDisplay(d);
        if (found) return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  std::optional<std::string> saved_display_;
  std::string display_;
  pid_t xvfb_ = 0;
  pid_t wm_ = 0;
  bool ready_ = false;
};

// A fixture whose suite shares one private X server, with or without the
// window manager; a suite's SetUp skips its tests when `desktop_` is not ready.
template <bool with_window_manager>
class XDesktopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { desktop_ = new XDesktop(with_window_manager); }
  static void TearDownTestSuite() {
    delete desktop_;
    desktop_ = nullptr;
  }

  static inline XDesktop* desktop_ = nullptr;
};

// The text receiver: a focused GTK text view on the current DISPLAY.
class TextReceiver {
 public:
  TextReceiver() {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    fcntl(in[1], F_SETFD, FD_CLOEXEC);
    fcntl(out[0], F_SETFD, FD_CLOEXEC);
    pid_ = spawn({SORVEL_TEXT_RECEIVER}, in[0], out[1]);
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
    auto line = pid_ ? read_line(from_, 15s) : std::nullopt;
    ready_ = line && *line == "ready";
  }
  ~TextReceiver() {
    if (to_ >= 0) {
      (void)!write(to_, "quit\n", 5);
      close(to_);
    }
    if (from_ >= 0) close(from_);
    stop(pid_);
  }
  TextReceiver(const TextReceiver&) = delete;
  TextReceiver& operator=(const TextReceiver&) = delete;

  bool ready() const { return ready_; }

  std::optional<std::string> text() {
    if (!send("dump\n")) return std::nullopt;
    auto count = read_line(from_, 5s);
    if (!count) return std::nullopt;
    std::string body;
    if (!read_exact(from_, body, std::stoul(*count) + 1, 5s)) return std::nullopt;
    body.pop_back();
    return body;
  }

  bool clear() { return send("clear\n") && read_line(from_, 5s) == std::optional<std::string>("ok"); }
  // Puts one line of text on the clipboard, owned by the receiver.
  bool set_clipboard(const std::string& line) {
    return send("clip\n") && send((line + "\n").c_str()) && read_line(from_, 5s) == std::optional<std::string>("ok");
  }

  // Polls until the buffer holds `expected`, or no longer begins like it (a
  // wrong or a lost character: the text only grows), or `limit` passes.
  std::string wait_for(const std::string& expected, std::chrono::milliseconds limit = 60s) {
    auto until = std::chrono::steady_clock::now() + limit;
    std::string last;
    while (std::chrono::steady_clock::now() < until) {
      auto now_text = text();
      if (!now_text) return last;
      last = *now_text;
      if (last == expected || expected.compare(0, last.size(), last) != 0) return last;
      std::this_thread::sleep_for(5ms);
    }
    return last;
  }

 private:
  bool send(const char* line) { return to_ >= 0 && write(to_, line, std::strlen(line)) == static_cast<ssize_t>(std::strlen(line)); }

  pid_t pid_ = 0;
  int to_ = -1;
  int from_ = -1;
  bool ready_ = false;
};

}  // namespace sorvel_test_x
