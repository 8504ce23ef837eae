// A PulseAudio daemon of a suite's own: its socket in a temporary folder,
// PULSE_SERVER pointed at it while it lives. It gets its own runtime folder and
// stays off the session bus and the display, so it runs beside a desktop's own
// server (a second daemon on the bus would find the name taken and exit), and
// parallel suites each run one.
#pragma once

#include "fakes/fake_app.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace sorvel_test_pulse {

// What `command` prints on stdout (stderr dropped), trailing blanks trimmed.
inline std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
  if (!p) return out;
  char buf[256];
  while (fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

inline bool installed() { return !run("command -v pulseaudio").empty(); }

class PrivatePulse {
 public:
  // `modules`: lines of a .pa script, loaded after the daemon's socket.
  explicit PrivatePulse(const std::string& modules) {
    std::string d = dir_.path().string();
    std::filesystem::create_directories(d + "/xdg");
    std::ofstream(d + "/test.pa") << "load-module module-native-protocol-unix socket=" << d
                                  << "/native auth-anonymous=1\n"
                                  << modules;
    if (const char* saved = getenv("PULSE_SERVER")) saved_ = saved;
    setenv("PULSE_SERVER", ("unix:" + d + "/native").c_str(), 1);
    std::string pa = d + "/test.pa", log = d + "/pulse.log";
    const char* argv[] = {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--system=false", "-F",
                          pa.c_str(), "--log-target=stderr", nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
      bool drop = false;
      for (const char* name : {"XDG_RUNTIME_DIR=", "HOME=", "DBUS_SESSION_BUS_ADDRESS=", "DISPLAY=", "PULSE_SERVER="})
        drop = drop || std::strncmp(*e, name, std::strlen(name)) == 0;
      if (!drop) env_text.push_back(*e);
    }
    env_text.push_back("XDG_RUNTIME_DIR=" + d + "/xdg");
    env_text.push_back("HOME=" + d);
    std::vector<char*> env;
    for (auto& t : env_text) env.push_back(t.data());
    env.push_back(nullptr);
    if (posix_spawnp(&pid_, "pulseaudio", &fa, nullptr, const_cast<char* const*>(argv), env.data()) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~PrivatePulse() {
    if (pid_) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (saved_)
      setenv("PULSE_SERVER", saved_->c_str(), 1);
    else
      unsetenv("PULSE_SERVER");
  }
  PrivatePulse(const PrivatePulse&) = delete;
  PrivatePulse& operator=(const PrivatePulse&) = delete;

  bool spawned() const { return pid_ != 0; }
  // Ends the daemon at once, as a crash would.
  void kill_now() {
    if (!pid_) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }
  const std::filesystem::path& dir() const { return dir_.path(); }
  std::string log() const {
    std::ifstream in(dir_.path() / "pulse.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  sorvel_desktop_lib::testing::TempDir dir_;
  pid_t pid_ = 0;
  std::optional<std::string> saved_;
};

}  // namespace sorvel_test_pulse
