/*
 * Checks how captured audio is cut into fixed frames and how a capture session starts, streams,
 * fails and stops. One test drives the framer alone with raw bytes; the fixture tests put a fake
 * microphone backend under a fake app, push samples or failures in at the backend and read the
 * results back as recorded app events. A session occupies one state slot from a successful start
 * until a stop, so the order of calls decides whether a start succeeds. The last test covers the
 * fixed answers of the system audio and mic watcher commands, which hold on platforms other than
 * macOS.
 */
#include "audio_mix/audio_mix.h"
#include "fakes/fake_app.h"
#include "mic_watcher/mic_watcher.h"
#include "microphone/microphone.h"
#include "microphone_fake_backend.h"
#include "system_audio/system_audio.h"
#include "wait_until.h"

#include <gtest/gtest.h>

namespace sorvel_desktop_lib::audio_mix {
namespace {

using namespace std::chrono_literals;
using testing::FakeApp;
using testing::FakeBackend;

TEST(MixFramer, CutsExactFramesInOrderFromAwkwardSizes) {
  Framer framer;
  std::vector<std::vector<std::uint8_t>> frames;
  auto emit = [&](std::span<const std::uint8_t> f) { frames.emplace_back(f.begin(), f.end()); };
  std::uint16_t next = 0;
  // Samples are a running counter, low byte first, that continues across calls, so a lost,
  // repeated or reordered sample shows up as a wrong value. The 4901 values stay below 65536, so
  // none occurs twice.
  auto make = [&](std::size_t bytes) {
    std::vector<std::uint8_t> v;
    for (std::size_t i = 0; i + 1 < bytes; i += 2, ++next) {
      v.push_back(static_cast<std::uint8_t>(next & 0xff));
      v.push_back(static_cast<std::uint8_t>(next >> 8));
    }
    if (bytes % 2) v.push_back(0xEE);  // an odd byte is dropped, not shifted into the next sample
    return v;
  };
  for (std::size_t size : {998u, 2402u, 6400u, 1u, 3u}) framer.push(make(size), emit);
  // 499 + 1201 + 3200 + 0 + 1 samples = 4901: three frames, 101 held back.
  ASSERT_EQ(frames.size(), 3u);
  std::uint16_t expect = 0;
  for (auto& f : frames) {
    ASSERT_EQ(f.size(), 3200u);
    for (std::size_t i = 0; i < f.size(); i += 2, ++expect)
      ASSERT_EQ(static_cast<std::uint16_t>(f[i] | (f[i + 1] << 8)), expect);
  }
  // The pushes of 1 and 3 bytes arrive after the third frame is out, so only this count covers
  // them. If their odd bytes were carried over, those 4 bytes would make two samples and the count
  // would be 102.
  EXPECT_EQ(framer.buffered(), 101u);
}

class CaptureMix : public ::testing::Test {
 protected:
  void SetUp() override {
    microphone::MicrophoneOptions o;
    o.backend = backend;
    o.wait_limit = 2s;
    app.states().microphone.configure(o);
  }
  // The result is ignored because a test may end with the slot poisoned, where stop returns an
  // error. Stopping with no session succeeds, so tests that have already stopped are fine too.
  void TearDown() override { (void)stop(); }
  Status start(bool microphone_only) {
    return start_capture_mix(app, app.states().audio_mix, app.states().microphone, microphone_only);
  }
  Status stop() { return stop_capture_mix(app.states().audio_mix); }
  // Builds a fresh list from the events recorded so far, so a wait has to call it again on each
  // check.
  std::vector<Json> frames() {
    std::vector<Json> out;
    for (auto& e : app.recorded_events().named("capture:chunk")) out.push_back(e.payload);
    return out;
  }
  bool wait_for(const std::function<bool()>& done) { return sorvel_test_wait::wait_until(done, 10s); }

  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
  FakeApp app;
};

TEST_F(CaptureMix, MicrophoneOnlyStreamsHundredMillisecondFrames) {
  // Muted beforehand to show that a start clears the flag.
  app.states().microphone.muted->store(true);
  ASSERT_TRUE(start(true));
  EXPECT_FALSE(app.states().microphone.muted->load());
  auto stream = backend->latest();
  // 4000 samples fill two frames of 1600 and leave 800 over.
  for (int i = 0; i < 25; ++i) stream->deliver(std::vector<float>(160, 0.25f));  // 4000 samples
  ASSERT_TRUE(wait_for([&] { return frames().size() == 2; }));
  for (auto& f : frames()) {
    ASSERT_EQ(f.size(), 3200u);
    EXPECT_EQ(f[0], 0xff);  // 0.25 → 8191 = 0x1fff
    EXPECT_EQ(f[1], 0x1f);
  }
  EXPECT_FALSE(app.recorded_events().named("island:mic-level").empty());
  ASSERT_TRUE(stop());
  ASSERT_TRUE(backend->wait_closes(1));
  // A frame that must not come cannot be waited for, so a late one gets this long to appear before
  // the count is checked again.
  std::this_thread::sleep_for(80ms);
  EXPECT_EQ(frames().size(), 2u);  // the 800-sample tail never goes out
}

TEST_F(CaptureMix, SecondStartIsAlreadyRunningUntilStopped) {
  ASSERT_TRUE(start(true));
  auto again = start(true);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "already running");
  EXPECT_EQ(again.failure().code, error_code::kAlreadyRunning);
  ASSERT_TRUE(stop());
  ASSERT_TRUE(start(true));
  // The first and last starts account for both opens; the refused one never reached the backend.
  EXPECT_EQ(backend->opens(), 2);
}

TEST_F(CaptureMix, SystemAudioOpensAndClosesTheMicrophoneThenRefuses) {
  auto refused = start(false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "unsupported: system audio capture is macOS only");
  EXPECT_EQ(refused.error().size(), 47u);
  // The microphone is opened before system audio is refused, so the refusal has to release it
  // again. The start below then shows that the slot was left free.
  ASSERT_TRUE(backend->wait_closes(1));
  EXPECT_EQ(backend->opens(), 1);
  ASSERT_TRUE(start(true));
}

TEST_F(CaptureMix, MicrophoneFailuresArePrefixed) {
  backend->default_id.reset();
  auto r = start(true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "microphone start failed: no input device");
  EXPECT_EQ(backend->opens(), 0);
  backend->default_id = "mic16";
  ASSERT_TRUE(start(true));  // the failure left the state idle
}

TEST_F(CaptureMix, DeviceLossReportsOnceAndKeepsTheSessionUntilStop) {
  ASSERT_TRUE(start(true));
  backend->latest()->fail("Entity killed");
  ASSERT_TRUE(backend->wait_closes(1));
  ASSERT_TRUE(wait_for([&] { return app.recorded_events().named("capture:error").size() == 1; }));
  EXPECT_EQ(app.recorded_events().named("capture:error")[0].payload, Json("stream error: Entity killed"));
  // During a mix the loss is reported under the capture event alone, not a second time as a
  // microphone error.
  EXPECT_TRUE(app.recorded_events().named("microphone:error").empty());
  EXPECT_EQ(start(true).error(), "already running");
  ASSERT_TRUE(stop());
  ASSERT_TRUE(start(true));
}

TEST_F(CaptureMix, StopWithoutSessionAndPoisonedLock) {
  ASSERT_TRUE(stop());
  app.states().audio_mix.slot.poison_for_test();
  EXPECT_EQ(stop().error(), "audio mix state lock poisoned");
  EXPECT_EQ(start(true).error(), "audio mix state lock poisoned");
}

TEST(FixedAudioCommands, AnswerTheirValuesOnThisPlatform) {
  system_audio::SystemAudioState audio;
  mic_watcher::MicWatcherState watcher;
  EXPECT_EQ(system_audio::system_audio_start().error(), "unsupported: system audio capture is macOS only");
  EXPECT_TRUE(system_audio::system_audio_stop(audio));
  EXPECT_EQ(system_audio::system_audio_permission(), "denied");
  EXPECT_TRUE(mic_watcher::mic_watcher_set_enabled(watcher, true));
  EXPECT_TRUE(mic_watcher::mic_watcher_set_enabled(watcher, false));

  int stopped = 0;
  ASSERT_TRUE(audio.slot.with([&](system_audio::SystemAudioSlot& s) -> Status {
    // The first stop runs this callback and the second finds nothing left to run, so the counter
    // ends at 1.
    s.stop = [&] { ++stopped; };
    return ok_status();
  }));
  EXPECT_TRUE(system_audio::system_audio_stop(audio));
  EXPECT_TRUE(system_audio::system_audio_stop(audio));
  EXPECT_EQ(stopped, 1);

  // Poisoning comes last, since from here on these calls report the lock instead of their usual
  // answers.
  audio.slot.poison_for_test();
  watcher.slot.poison_for_test();
  EXPECT_EQ(system_audio::system_audio_stop(audio).error(), "system audio state lock poisoned");
  EXPECT_EQ(mic_watcher::mic_watcher_set_enabled(watcher, true).error(), "mic watcher state lock poisoned");
}

}  // namespace
}  // namespace sorvel_desktop_lib::audio_mix
