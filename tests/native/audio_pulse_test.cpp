// The PulseAudio backend against a private server started for this suite:
// a stereo FIFO source with known samples, a 48 kHz sine source, and module
// unloading for a device that disappears.
#include "fakes/fake_app.h"
#include "private_pulse.h"
#include "microphone/microphone.h"
#include "platform/audio_input.h"
#include "wait_until.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace sorvel_desktop_lib::microphone {
namespace {

using namespace std::chrono_literals;
using testing::FakeApp;
using testing::RecordingChannel;

using sorvel_test_pulse::run;

// Notes when each message arrived.
class StampedChannel : public RecordingChannel {
 public:
  void send(const Json& message) override {
    {
      std::lock_guard guard(mutex_);
      stamps_.push_back(std::chrono::steady_clock::now());
    }
    RecordingChannel::send(message);
  }
  std::vector<std::chrono::steady_clock::time_point> stamps() const {
    std::lock_guard guard(mutex_);
    return stamps_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::chrono::steady_clock::time_point> stamps_;
};

// A speaker and, as the default source, a 48 kHz sine.
constexpr const char* kModules =
    "load-module module-null-sink sink_name=spk\n"
    "load-module module-sine-source source_name=sine rate=48000 frequency=1000\n"
    "set-default-source sine\n";

// Waits until the server at PULSE_SERVER answers.
bool wait_for_server() {
  for (int i = 0; i < 200; ++i) {
    if (platform::system_audio_input()->connect()) return true;
    std::this_thread::sleep_for(25ms);
  }
  return false;
}

class PulseServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    installed_ = sorvel_test_pulse::installed();
    if (!installed_) return;
    pulse_ = new sorvel_test_pulse::PrivatePulse(kModules);
    ready_ = pulse_->spawned() && wait_for_server();
  }
  static void TearDownTestSuite() {
    delete pulse_;
    pulse_ = nullptr;
  }
  void SetUp() override {
    if (!installed_) GTEST_SKIP() << "pulseaudio is not installed";
    // Installed but not starting is a fault to see, not a reason to skip.
    ASSERT_TRUE(ready_) << "the private PulseAudio server did not start:\n" << server_log();
  }
  void TearDown() override { (void)microphone_stop(app, app.states().microphone, false); }

  static std::string server_log() { return pulse_ ? pulse_->log() : std::string(); }

  // A FIFO source of 16 kHz stereo s16; returns the module index.
  std::string load_pipe_source(const std::string& fifo) {
    return run("pactl load-module module-pipe-source source_name=stereo file=" + fifo +
               " format=s16le rate=16000 channels=2 " R"("source_properties=\"device.description='Test Mic Stereo'\"")");
  }
  static std::vector<std::int16_t> samples(const std::shared_ptr<RecordingChannel>& ch) {
    std::vector<std::int16_t> out;
    for (auto& m : ch->messages())
      for (std::size_t i = 0; i + 1 < m.size(); i += 2)
        out.push_back(static_cast<std::int16_t>(m[i].get<int>() | (m[i + 1].get<int>() << 8)));
    return out;
  }
  static std::size_t samples_in(const std::vector<Json>& messages, std::size_t count) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < count && i < messages.size(); ++i)
      if (messages[i].is_array()) n += messages[i].size() / 2;
    return n;
  }
  static bool wait_for(const std::function<bool()>& done) { return sorvel_test_wait::wait_until(done, 5s, 5ms); }

  FakeApp app;
  static inline sorvel_test_pulse::PrivatePulse* pulse_ = nullptr;
  static inline bool ready_ = false;
  static inline bool installed_ = false;
};

TEST_F(PulseServer, FifoSourceComesOutAsTheExactDownmixedSamples) {
  std::string fifo = (pulse_->dir() / "stereo.fifo").string();
  std::string module = load_pipe_source(fifo);
  ASSERT_FALSE(module.empty());
  auto ch = std::make_shared<RecordingChannel>();
  auto started = microphone_start(app, app.states().microphone, 16000, "Test Mic Stereo", ch);
  ASSERT_TRUE(started) << started.error();

  constexpr int kFrames = 4000;
  std::vector<std::int16_t> interleaved;
  for (int i = 0; i < kFrames; ++i) {
    interleaved.push_back(static_cast<std::int16_t>((i * 7) % 30000 - 15000));
    interleaved.push_back(static_cast<std::int16_t>(12000 - (i * 3) % 24000));
  }
  int fd = open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, interleaved.data(), interleaved.size() * 2), static_cast<ssize_t>(interleaved.size() * 2));
  ASSERT_TRUE(wait_for([&] { return samples(ch).size() >= static_cast<std::size_t>(kFrames); }));
  close(fd);

  auto got = samples(ch);
  int off_by_more = 0;
  for (int i = 0; i < kFrames; ++i) {
    double mono = (interleaved[2 * i] / 32768.0 + interleaved[2 * i + 1] / 32768.0) / 2;
    int expected = static_cast<int>(mono * 32767.0);
    if (std::abs(got[i] - expected) > 1) ++off_by_more;
  }
  EXPECT_EQ(off_by_more, 0);
  ASSERT_TRUE(microphone_stop(app, app.states().microphone, false));
  run("pactl unload-module " + module);
}

TEST_F(PulseServer, LabelsMatchTheSourceDescriptionExactly) {
  std::string module = load_pipe_source((pulse_->dir() / "labels.fifo").string());
  ASSERT_FALSE(module.empty());
  auto wrong = microphone_start(app, app.states().microphone, 16000, "test mic stereo", std::make_shared<RecordingChannel>());
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "device not found: test mic stereo");
  auto zero = microphone_start(app, app.states().microphone, 0, std::nullopt, std::make_shared<RecordingChannel>());
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().rfind("resampler init failed: ", 0), 0u) << zero.error();
  EXPECT_FALSE(app.states().microphone.has_worker());
  run("pactl unload-module " + module);
}

TEST_F(PulseServer, DefaultSourceAt48kHzComesOutAt16kHzWithLevels) {
  auto ch = std::make_shared<RecordingChannel>();
  ASSERT_TRUE(microphone_start(app, app.states().microphone, 16000, std::nullopt, ch));
  ASSERT_TRUE(wait_for([&] { return samples(ch).size() >= 16000; }));
  ASSERT_TRUE(microphone_stop(app, app.states().microphone, false));
  auto s = samples(ch);
  int crossings = 0;
  for (std::size_t i = s.size() - 8000 + 1; i < s.size(); ++i)
    if ((s[i - 1] < 0) != (s[i] < 0)) ++crossings;
  EXPECT_NEAR(crossings, 1000, 15);  // 1 kHz over the last half second
  EXPECT_FALSE(app.recorded_events().named("island:mic-level").empty());
  // How soon the first audio comes is a figure of `make bench` (bench/audio.sh).
}

// The release's tail on a real server, from a source that follows the
// buffer sizes asked for (the sine source's blocks are a third of a second):
// short buffers are asked for while it runs, the capture goes on until its
// end with nothing of it lost, and one end marker closes the channel.
TEST_F(PulseServer, AStopWithATailCapturesAllOfItThenEnds) {
  std::string module = run("pactl load-module module-virtual-source source_name=vmic master=spk.monitor "
                           R"("source_properties=\"device.description='Test Virtual Mic'\"")");
  ASSERT_FALSE(module.empty());
  auto ch = std::make_shared<StampedChannel>();
  ASSERT_TRUE(microphone_start(app, app.states().microphone, 16000, "Test Virtual Mic", ch));
  ASSERT_TRUE(wait_for([&] { return samples(ch).size() >= 1600; }));
  const std::size_t chunks_before = ch->messages().size();
  const std::size_t before = samples_in(ch->messages(), chunks_before);
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(microphone_stop(app, app.states().microphone, true, std::chrono::system_clock::now() + 300ms));
  EXPECT_GE(std::chrono::steady_clock::now() - asked, 299ms);
  auto messages = ch->messages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), Json::parse(R"({"end":true})"));
  // 300 ms at 16 kHz came after the stop was asked, give or take one usual
  // buffer. The tail ends at the first buffer read at or after its end, so if
  // this process was held up near the end, what the server had meanwhile is
  // read late and partly cut off: allow the longest hold-up past one buffer.
  auto stamps = ch->stamps();
  std::chrono::steady_clock::duration longest_gap{};
  for (std::size_t i = chunks_before; i + 1 < stamps.size(); ++i)
    longest_gap = std::max(longest_gap, stamps[i] - stamps[i - 1]);
  const auto held_up = std::max<std::chrono::steady_clock::duration>(longest_gap - 10ms, {});
  const auto allowed = 160u + static_cast<std::size_t>(std::chrono::duration_cast<std::chrono::milliseconds>(held_up).count()) * 16u;
  EXPECT_GE(samples(ch).size() - before, 4800u - std::min<std::size_t>(allowed, 4800u))
      << "longest gap between buffers: "
      << std::chrono::duration_cast<std::chrono::milliseconds>(longest_gap).count() << " ms";
  EXPECT_FALSE(app.states().microphone.delivering());
  ASSERT_TRUE(microphone_stop(app, app.states().microphone, false));
  run("pactl unload-module " + module);
}

TEST_F(PulseServer, UnloadingTheSourceReportsAStreamErrorAndEndsTheCapture) {
  std::string module = load_pipe_source((pulse_->dir() / "unplug.fifo").string());
  ASSERT_FALSE(module.empty());
  ASSERT_TRUE(microphone_start(app, app.states().microphone, 16000, "Test Mic Stereo", std::make_shared<RecordingChannel>()));
  run("pactl unload-module " + module);
  ASSERT_TRUE(wait_for([&] { return !app.states().microphone.has_worker(); }));
  auto errors = app.recorded_events().named("microphone:error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].payload.get<std::string>().rfind("stream error: ", 0), 0u) << errors[0].payload;
}

TEST_F(PulseServer, AServerThatDiesEndsTheCaptureWithAnErrorInsteadOfHanging) {
  std::string ours = getenv("PULSE_SERVER");
  sorvel_test_pulse::PrivatePulse other(kModules);  // points PULSE_SERVER at itself
  ASSERT_TRUE(other.spawned());
  bool up = wait_for_server();
  Status started = up ? microphone_start(app, app.states().microphone, 16000, std::nullopt,
                                         std::make_shared<RecordingChannel>())
                      : Status(err("no server"));
  setenv("PULSE_SERVER", ours.c_str(), 1);
  ASSERT_TRUE(started) << started.error();
  other.kill_now();
  ASSERT_TRUE(wait_for([&] { return !app.states().microphone.has_worker(); }));
  auto errors = app.recorded_events().named("microphone:error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].payload.get<std::string>().rfind("stream error: ", 0), 0u) << errors[0].payload;
  // The next start talks to the suite's server again.
  ASSERT_TRUE(microphone_start(app, app.states().microphone, 16000, std::nullopt, std::make_shared<RecordingChannel>()));
}

// The source index each recording stream of ours reads from.
std::vector<std::string> recording_sources() {
  std::vector<std::string> out;
  std::istringstream lines(run("pactl list source-outputs short"));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string index, source;
    if (fields >> index >> source) out.push_back(source);
  }
  return out;
}

std::string source_index(const std::string& name) {
  std::istringstream lines(run("pactl list sources short"));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string index, n;
    if (fields >> index >> n && n == name) return index;
  }
  return {};
}

TEST_F(PulseServer, AWarmStartFollowsANewDefaultSource) {
  std::string module = run("pactl load-module module-sine-source source_name=headset rate=48000 frequency=440");
  ASSERT_FALSE(module.empty());
  const std::string sine = source_index("sine"), headset = source_index("headset");
  ASSERT_TRUE(microphone_start(app, app.states().microphone, 16000, std::nullopt, std::make_shared<RecordingChannel>()));
  ASSERT_EQ(recording_sources(), std::vector<std::string>{sine});
  ASSERT_TRUE(microphone_stop(app, app.states().microphone, true));

  // Parked and started again with nothing changed: the same stream goes on.
  const std::string parked_stream = run("pactl list source-outputs short | cut -f1");
  ASSERT_TRUE(microphone_start(app, app.states().microphone, 16000, std::nullopt, std::make_shared<RecordingChannel>()));
  EXPECT_EQ(run("pactl list source-outputs short | cut -f1"), parked_stream);
  ASSERT_TRUE(microphone_stop(app, app.states().microphone, true));

  run("pactl set-default-source headset");
  auto ch = std::make_shared<RecordingChannel>();
  ASSERT_TRUE(microphone_start(app, app.states().microphone, 16000, std::nullopt, ch));
  EXPECT_EQ(recording_sources(), std::vector<std::string>{headset});
  EXPECT_TRUE(wait_for([&] { return samples(ch).size() >= 1600; }));

  ASSERT_TRUE(microphone_stop(app, app.states().microphone, false));
  run("pactl set-default-source sine");
  run("pactl unload-module " + module);
}

TEST_F(PulseServer, WithOnlySpeakersThereIsNoInputDevice) {
  std::string ours = getenv("PULSE_SERVER");
  // No microphone at all: the server's fallback default is the speaker's monitor.
  sorvel_test_pulse::PrivatePulse speakers_only("load-module module-null-sink sink_name=spk\n");
  ASSERT_TRUE(speakers_only.spawned());
  ASSERT_TRUE(wait_for_server());
  EXPECT_EQ(run("pactl get-default-source"), "spk.monitor");
  auto session = platform::system_audio_input()->connect();
  Status started = microphone_start(app, app.states().microphone, 16000, std::nullopt,
                                    std::make_shared<RecordingChannel>());
  setenv("PULSE_SERVER", ours.c_str(), 1);
  ASSERT_TRUE(session);
  auto listed = (*session)->devices();
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed.value().empty());
  auto def = (*session)->default_device();
  ASSERT_TRUE(def);
  EXPECT_FALSE(def.value().has_value());
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "no input device");
  EXPECT_FALSE(app.states().microphone.has_worker());
}

TEST_F(PulseServer, ListsSourcesWithTheirDescriptions) {
  auto session = platform::system_audio_input()->connect();
  ASSERT_TRUE(session);
  auto devices = (*session)->devices();
  ASSERT_TRUE(devices);
  bool sine = false;
  for (auto& d : devices.value())
    if (d.id == "sine" && d.name && !d.name->empty()) sine = true;
  EXPECT_TRUE(sine);
  auto def = (*session)->default_device();
  ASSERT_TRUE(def);
  ASSERT_TRUE(def.value());
  EXPECT_EQ(def.value()->id, "sine");
}

}  // namespace
}  // namespace sorvel_desktop_lib::microphone
