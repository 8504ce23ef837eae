// Ducking against a real PulseAudio server started for this suite: a stereo
// null sink at 80 %/60 % is lowered to 40 %/30 % and put back exactly, also
// under a storm of applies and restores taken in arrival order; an output
// owed its level (left lowered by a crash, or unplugged while lowered) gets
// its own level back when it is there again, unless the user has set another
// one since, and nothing else is touched.
#include "audio_ducking/audio_ducking.h"
#include "fakes/fake_app.h"
#include "lib/router.h"
#include "private_pulse.h"

#include <gtest/gtest.h>


#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

namespace sorvel_desktop_lib::audio_ducking {
namespace {

using namespace std::chrono_literals;

using sorvel_test_pulse::run;

// The raw channel volumes pactl reports for a sink, e.g. {52429, 39322}.
std::vector<long> sink_channels(const std::string& sink = "duck") {
  std::string out = run("pactl get-sink-volume " + sink);
  std::vector<long> values;
  for (std::size_t at = out.find(": "); at != std::string::npos; at = out.find(": ", at + 1)) {
    char* end = nullptr;
    long v = std::strtol(out.c_str() + at + 2, &end, 10);
    if (end != out.c_str() + at + 2) values.push_back(v);
  }
  return values;
}

// As the page calls it: in line with the other commands and the background repairs.
std::shared_ptr<testing::RecordingReply> dispatch(testing::FakeApp& app, std::string name, Json args = Json::object()) {
  auto reply = std::make_shared<testing::RecordingReply>();
  invoke_router(app, shell::Invocation{std::move(name), std::move(args), "main", true, reply});
  return reply;
}
Status command(testing::FakeApp& app, std::string name, Json args = Json::object()) {
  auto reply = dispatch(app, std::move(name), std::move(args));
  if (!reply->wait()) return err("no answer");
  if (!reply->ok()) return err(reply->error());
  return ok_status();
}

class DuckingPulse : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!sorvel_test_pulse::installed()) return;
    pulse_ = new sorvel_test_pulse::PrivatePulse(
        "load-module module-null-sink sink_name=duck channels=2\n"
        "set-default-sink duck\n");
    for (int i = 0; pulse_->spawned() && i < 200 && !ready_; ++i) {
      ready_ = !run("pactl info").empty() && !sink_channels().empty();
      if (!ready_) std::this_thread::sleep_for(25ms);
    }
  }
  static void TearDownTestSuite() {
    delete pulse_;
    pulse_ = nullptr;
  }
  void SetUp() override {
    if (!pulse_) GTEST_SKIP() << "pulseaudio is not installed";
    ASSERT_TRUE(ready_) << "the private PulseAudio server did not start";
    run("pactl set-default-sink duck");
    run("pactl set-sink-volume duck 80% 60%");
    start_ = sink_channels();
    ASSERT_EQ(start_, (std::vector<long>{52428, 39321}));  // 80 % and 60 %
  }
  static inline sorvel_test_pulse::PrivatePulse* pulse_ = nullptr;
  static inline bool ready_ = false;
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
  std::vector<std::shared_ptr<testing::RecordingReply>> replies;
  // A busy pool: its threads come free together and pick the calls up at once.
  std::promise<void> release;
  std::shared_future<void> busy = release.get_future().share();
  for (int t = 0; t < 4; ++t) app.pool().submit([busy] { busy.wait(); });
  for (int i = 0; i < 15; ++i) {
    replies.push_back(dispatch(app, "audio_ducking_apply", {{"percent", 10 + 5 * i}}));
    replies.push_back(dispatch(app, "audio_ducking_restore"));
  }
  release.set_value();
  for (auto& r : replies) {
    ASSERT_TRUE(r->wait());
    ASSERT_TRUE(r->ok()) << r->error();
  }
  EXPECT_EQ(sink_channels(), start_);
}

// Another output, e.g. headphones; answers its module for unplugging it.
std::string plug(const std::string& sink, const std::string& volume) {
  std::string module = run("pactl load-module module-null-sink sink_name=" + sink + " channels=2");
  for (int i = 0; i < 200 && sink_channels(sink).empty(); ++i) std::this_thread::sleep_for(10ms);
  run("pactl set-sink-volume " + sink + " " + volume);
  return module;
}

void unplug(const std::string& module, const std::string& sink) {
  run("pactl unload-module " + module);
  for (int i = 0; i < 200 && !sink_channels(sink).empty(); ++i) std::this_thread::sleep_for(10ms);
}

std::string state_file(testing::FakeApp& app) {
  std::ifstream in(state_path(app));
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(DuckingPulse, APendingRepairOfAnUnpluggedOutputTouchesOnlyThatOutputOnceItIsBack) {
  auto& state = app.states().ducking;
  // An earlier run crashed while "phones" was lowered; it is unplugged now.
  std::filesystem::create_directories(state_path(app).parent_path());
  std::ofstream(state_path(app)) << R"({"snapshot":0.9,"active":true,"device":"phones"})";
  repair_at_start(app, state);
  // A dictation ducks the default output; its repeated applies leave it ducked.
  ASSERT_TRUE(command(app, "audio_ducking_apply", {{"percent", 50}}));
  ASSERT_TRUE(command(app, "audio_ducking_apply", {{"percent", 50}}));
  auto ducked = sink_channels();
  ASSERT_EQ(ducked.size(), 2u);
  EXPECT_NEAR(ducked[0], start_[0] / 2, 2);
  EXPECT_NEAR(ducked[1], start_[1] / 2, 2);
  ASSERT_TRUE(command(app, "audio_ducking_restore"));
  EXPECT_EQ(sink_channels(), start_);
  EXPECT_EQ(state_file(app), R"({"snapshot":0.9,"active":true,"device":"phones"})") << "phones are still owed";
  // Plugged in again at the level the crash left: the next dictation repairs it first.
  auto module = plug("phones", "30%");
  ASSERT_TRUE(command(app, "audio_ducking_apply", {{"percent", 50}}));
  EXPECT_EQ(sink_channels("phones"), (std::vector<long>{58982, 58982}));  // 90 %
  ASSERT_TRUE(command(app, "audio_ducking_restore"));
  EXPECT_EQ(sink_channels(), start_);
  EXPECT_EQ(state_file(app), R"({"snapshot":null,"active":false})");
  unplug(module, "phones");
}

// Plugs `sink` back in at `volume` with the commands and the background
// repairs held off, so none of them sees it before it has that level.
std::string plug_held(DuckingState& state, const std::string& sink, const std::string& volume) {
  auto turn = state.turns->take();
  turn->wait();
  auto module = plug(sink, volume);
  turn->release();
  return module;
}

TEST_F(DuckingPulse, AnOutputUnpluggedWhileDuckedGetsItsLevelBackOnlyIfItReturnsAtTheDuckedLevel) {
  struct Case {
    const char* name;
    const char* returns_at;
    bool users_level;  // left there; otherwise it gets its level from before the ducking
  };
  const Case cases[] = {
      // The lowered level the sound server kept for it.
      {"back at the ducked level", "35% 25%", false},
      // The user turned it up meanwhile: theirs stands.
      {"back at a level the user set", "60% 45%", true},
  };
  auto& state = app.states().ducking;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto module = plug("phones", "70% 50%");
    const auto phones = sink_channels("phones");
    run("pactl set-default-sink phones");
    ASSERT_TRUE(command(app, "audio_ducking_apply", {{"percent", 50}}));
    // Unplugged while lowered: the server falls back to "duck", and the dictation ends.
    unplug(module, "phones");
    run("pactl set-default-sink duck");
    ASSERT_TRUE(command(app, "audio_ducking_restore"));
    EXPECT_EQ(sink_channels(), start_) << "the other output was never touched";
    auto owed = parse_state(state_file(app));
    ASSERT_TRUE(owed && owed->active) << state_file(app);
    EXPECT_EQ(owed->device, "phones");
    module = plug_held(state, "phones", c.returns_at);
    const auto returned = sink_channels("phones");
    // The next dictation on "duck" settles what "phones" is owed first.
    ASSERT_TRUE(command(app, "audio_ducking_apply", {{"percent", 50}}));
    EXPECT_EQ(sink_channels("phones"), c.users_level ? returned : phones);
    auto now = parse_state(state_file(app));
    ASSERT_TRUE(now) << state_file(app);
    EXPECT_EQ(now->device, "duck");
    EXPECT_TRUE(now->others.empty()) << "phones are owed nothing now: " << state_file(app);
    ASSERT_TRUE(command(app, "audio_ducking_restore"));
    EXPECT_EQ(sink_channels(), start_);
    EXPECT_EQ(sink_channels("phones"), c.users_level ? returned : phones);
    EXPECT_EQ(state_file(app), R"({"snapshot":null,"active":false})");
    unplug(module, "phones");
  }
}

}  // namespace
}  // namespace sorvel_desktop_lib::audio_ducking
