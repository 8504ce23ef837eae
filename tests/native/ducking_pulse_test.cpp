// Ducking against a real PulseAudio server started for this suite: a stereo
// null sink at 80 %/60 % is lowered to 40 %/30 % and put back exactly, also
// under a storm of applies and restores taken in arrival order.
#include "audio_ducking/audio_ducking.h"
#include "fakes/fake_app.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <fstream>
#include <future>
#include <thread>

extern char** environ;

namespace sorvel_desktop_lib::audio_ducking {
namespace {

using namespace std::chrono_literals;

std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
  if (!p) return out;
  char buf[256];
  while (fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  return out;
}

// The raw channel volumes pactl reports for sink "duck", e.g. {52429, 39322}.
std::vector<long> sink_channels() {
  std::string out = run("pactl get-sink-volume duck");
  std::vector<long> values;
  for (std::size_t at = out.find(": "); at != std::string::npos; at = out.find(": ", at + 1)) {
    char* end = nullptr;
    long v = std::strtol(out.c_str() + at + 2, &end, 10);
    if (end != out.c_str() + at + 2) values.push_back(v);
  }
  return values;
}

class DuckingPulse : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (run("command -v pulseaudio").empty()) return;
    dir_ = new testing::TempDir();
    std::string d = dir_->path().string();
    std::filesystem::create_directories(d + "/xdg");
    std::ofstream(d + "/test.pa") << "load-module module-native-protocol-unix socket=" << d
                                  << "/native auth-anonymous=1\n"
                                     "load-module module-null-sink sink_name=duck channels=2\n"
                                     "set-default-sink duck\n";
    saved_ = getenv("PULSE_SERVER") ? std::optional<std::string>(getenv("PULSE_SERVER")) : std::nullopt;
    setenv("PULSE_SERVER", ("unix:" + d + "/native").c_str(), 1);
    std::string pa = d + "/test.pa", log = d + "/pulse.log";
    const char* argv[] = {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--system=false", "-F",
                          pa.c_str(), "--log-target=stderr", nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Its own runtime folder, off the session bus and the display, so it runs beside a desktop's server.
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
    for (int i = 0; pid_ && i < 200 && !ready_; ++i) {
      ready_ = !run("pactl info").empty() && !sink_channels().empty();
      if (!ready_) std::this_thread::sleep_for(25ms);
    }
  }
  static void TearDownTestSuite() {
    if (pid_) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = 0;
    }
    if (saved_)
      setenv("PULSE_SERVER", saved_->c_str(), 1);
    else
      unsetenv("PULSE_SERVER");
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!dir_) GTEST_SKIP() << "pulseaudio is not installed";
    ASSERT_TRUE(ready_) << "the private PulseAudio server did not start";
    run("pactl set-sink-volume duck 80% 60%");
    start_ = sink_channels();
    ASSERT_EQ(start_, (std::vector<long>{52428, 39321}));  // 80 % and 60 %
  }
  static inline testing::TempDir* dir_ = nullptr;
  static inline pid_t pid_ = 0;
  static inline bool ready_ = false;
  static inline std::optional<std::string> saved_;
  testing::FakeApp app;
  std::vector<long> start_;
};

TEST_F(DuckingPulse, HalvesBothChannelsAndPutsThemBackExactly) {
  auto& state = app.states().ducking;
  ASSERT_TRUE(audio_ducking_apply(app, state, 50));
  auto ducked = sink_channels();
  ASSERT_EQ(ducked.size(), 2u);
  EXPECT_NEAR(ducked[0], start_[0] / 2, 2);  // 40 %
  EXPECT_NEAR(ducked[1], start_[1] / 2, 2);  // 30 %
  ASSERT_TRUE(audio_ducking_restore(app, state));
  EXPECT_EQ(sink_channels(), start_);
}

TEST_F(DuckingPulse, AStormOfAppliesAndRestoresEndsAtTheStartingLevel) {
  auto& state = app.states().ducking;
  std::vector<std::future<Status>> runs;
  for (int i = 0; i < 15; ++i) {
    auto apply = take_turn(state);
    auto restore = take_turn(state);
    runs.push_back(std::async(std::launch::async, [&, restore] { return audio_ducking_restore(app, state, restore); }));
    runs.push_back(std::async(std::launch::async, [&, apply, i] {
      return audio_ducking_apply(app, state, static_cast<float>(10 + 5 * i), apply);
    }));
  }
  for (auto& r : runs) ASSERT_TRUE(r.get());
  EXPECT_EQ(sink_channels(), start_);
}

}  // namespace
}  // namespace sorvel_desktop_lib::audio_ducking
