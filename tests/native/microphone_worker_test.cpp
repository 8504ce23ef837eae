#include "fakes/fake_app.h"
#include "lib/router.h"
#include "microphone/microphone.h"
#include "microphone_fake_backend.h"
#include "wait_until.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>

namespace sorvel_desktop_lib::microphone {
namespace {

using namespace std::chrono_literals;
using testing::FakeApp;
using testing::FakeBackend;
using testing::FakeClock;
using testing::RecordingChannel;

std::vector<float> tone(std::size_t n, float v = 0.25f) { return std::vector<float>(n, v); }

class MicrophoneWorker : public ::testing::Test {
 protected:
  void SetUp() override {
    backend->devices.push_back({"usb", "USB Mic", {2, 48000, platform::SampleFormat::F32}, std::nullopt});
    configure();
  }
  void TearDown() override {
    (void)microphone_stop(app, mic(), false);
    app.recorded_events();
  }
  void configure(std::shared_ptr<Clock> clock = nullptr, std::chrono::nanoseconds keep_warm = 15s,
                 std::chrono::milliseconds wait_limit = 2s, std::chrono::milliseconds flush_limit = 20ms) {
    MicrophoneOptions o;
    o.backend = backend;
    o.clock = clock;
    o.keep_warm = keep_warm;
    o.wait_limit = wait_limit;
    o.flush_limit = flush_limit;
    // Long enough that only the buffers, never a slow machine, end a tail.
    o.longest_tail = 60s;
    mic().configure(o);
  }
  MicrophoneState& mic() { return app.states().microphone; }
  std::shared_ptr<RecordingChannel> channel() { return std::make_shared<RecordingChannel>(); }
  Status start(std::shared_ptr<RecordingChannel> ch, std::optional<std::string> label = std::nullopt,
               std::uint32_t rate = 16000) {
    return microphone_start(app, mic(), rate, std::move(label), ch);
  }
  // As the page calls it, in line with the other starts and stops.
  std::shared_ptr<testing::RecordingReply> call(std::string name, Json args) {
    auto reply = std::make_shared<testing::RecordingReply>();
    invoke_router(app, shell::Invocation{std::move(name), std::move(args), "main", true, reply});
    return reply;
  }
  static double epoch_ms(std::chrono::system_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(t.time_since_epoch()).count();
  }
  std::size_t errors() { return app.recorded_events().named("microphone:error").size(); }
  // Waits until the worker has left the slot by itself.
  bool wait_slot_empty() {
    return sorvel_test_wait::wait_until([&] { return !mic().has_worker(); }, 10s, 1ms);
  }

  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
  FakeApp app;
};

TEST_F(MicrophoneWorker, StreamsChunksToItsChannelAndLevelsToTheIsland) {
  auto ch = channel();
  ASSERT_TRUE(start(ch));
  auto stream = backend->latest();
  ASSERT_TRUE(stream);
  ASSERT_TRUE(stream->deliver({0.5f, -0.5f}));
  ASSERT_EQ(ch->messages().size(), 1u);
  EXPECT_EQ(ch->messages()[0], Json::parse("[255,63,1,192]"));
  auto levels = app.recorded_events().named("island:mic-level");
  ASSERT_EQ(levels.size(), 1u);
  EXPECT_EQ(levels[0].window, "island");
  EXPECT_FLOAT_EQ(levels[0].payload["peak"].get<float>(), 0.5f);
  EXPECT_FLOAT_EQ(levels[0].payload["rms"].get<float>(), 0.5f);
}

TEST_F(MicrophoneWorker, StartStopSequences) {
  struct Step {
    std::optional<std::string> label;
    std::uint32_t rate;
    std::string result;  // "" is success
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> log;
  };
  const std::vector<Case> cases = {
      {"same arguments twice", {{std::nullopt, 16000, ""}, {std::nullopt, 16000, "already running"}}, {"open mic16"}},
      {"another label replaces, closing first",
       {{std::nullopt, 16000, ""}, {"USB Mic", 16000, ""}},
       {"open mic16", "close mic16", "open usb"}},
      {"a label differing only in case is another device",
       {{"USB Mic", 16000, ""}, {"usb mic", 16000, "device not found: usb mic"}},
       {"open usb", "close usb"}},
      {"another rate replaces", {{"USB Mic", 16000, ""}, {"USB Mic", 8000, ""}}, {"open usb", "close usb", "open usb"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend = std::make_shared<FakeBackend>();
    backend->devices.push_back({"usb", "USB Mic", {2, 48000, platform::SampleFormat::F32}, std::nullopt});
    configure();
    for (const auto& s : c.steps) {
      auto r = start(channel(), s.label, s.rate);
      EXPECT_EQ(r ? std::string() : r.error(), s.result);
    }
    EXPECT_EQ(backend->log(), c.log);
    ASSERT_TRUE(microphone_stop(app, mic(), false));
  }
}

TEST_F(MicrophoneWorker, AlreadyRunningLeavesTheFirstCaptureDelivering) {
  auto first = channel();
  ASSERT_TRUE(start(first));
  auto second = channel();
  auto again = start(second);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "already running");
  EXPECT_EQ(again.failure().code, error_code::kAlreadyRunning);
  backend->latest()->deliver(tone(4));
  EXPECT_EQ(first->messages().size(), 1u);
  EXPECT_TRUE(second->messages().empty());
}

TEST_F(MicrophoneWorker, APageThatWentAwayLeavesItsCaptureToTheNextStart) {
  auto gone = channel();
  ASSERT_TRUE(start(gone));
  gone->close();  // the page reloaded without stopping
  auto fresh = channel();
  ASSERT_TRUE(start(fresh));
  EXPECT_EQ(backend->opens(), 1);
  backend->latest()->deliver(tone(2));
  EXPECT_EQ(fresh->messages().size(), 1u);
  EXPECT_TRUE(gone->messages().empty());
}

int loudest_sample(const std::vector<Json>& messages) {
  int loudest = 0;
  for (auto& m : messages) {
    if (!m.is_array()) continue;
    for (std::size_t i = 0; i + 1 < m.size(); i += 2)
      loudest = std::max(loudest, std::abs(static_cast<std::int16_t>(m[i].get<int>() | (m[i + 1].get<int>() << 8))));
  }
  return loudest;
}

// A warm start after a parked period: the device is not reopened, the start
// itself hands over the latest parked buffer (the converter was fed while
// parked) and every driver buffer after it yields a chunk, and nothing from
// before the park reaches the new capture: neither the earlier dictation's
// audio nor the start of the parked period.
TEST_F(MicrophoneWorker, KeepWarmResumesAtOnceWithNothingFromBeforeThePark) {
  auto fake_clock = std::make_shared<FakeClock>();
  configure(fake_clock);
  auto first = channel();
  ASSERT_TRUE(start(first, "USB Mic"));
  auto stream = backend->latest();
  for (int i = 0; i < 5; ++i) stream->deliver(tone(2 * 480, 0.9f));  // the earlier dictation
  ASSERT_TRUE(microphone_stop(app, mic(), true));
  std::size_t first_count = first->messages().size();
  for (int i = 0; i < 10; ++i) stream->deliver(tone(2 * 480, 0.6f));  // parked, long before the press
  for (int i = 0; i < 3; ++i) stream->deliver(tone(2 * 480, 0.1f));   // parked, the last 30 ms
  fake_clock->advance(5s);
  auto second = channel();
  ASSERT_TRUE(start(second, "USB Mic"));
  EXPECT_EQ(backend->opens(), 1);
  EXPECT_TRUE(mic().delivering());
  ASSERT_EQ(second->messages().size(), 1u);
  EXPECT_LT(loudest_sample(second->messages()), 0.2 * 32767);
  stream->deliver(tone(2 * 480, 0.1f));
  EXPECT_EQ(second->messages().size(), 2u);
  for (int i = 0; i < 20; ++i) stream->deliver(tone(2 * 480, 0.1f));
  EXPECT_LT(loudest_sample(second->messages()), 0.2 * 32767);
  EXPECT_GT(loudest_sample(second->messages()), 0.05 * 32767);
  EXPECT_EQ(first->messages().size(), first_count);
}

TEST_F(MicrophoneWorker, AParkedStreamResumesOnlyWhileItIsStillTheDeviceMeant) {
  struct Case {
    const char* name;
    std::optional<std::string> label;
    std::function<void(FakeBackend&)> while_parked;
    std::string recorded;  // the device the second start records
    int opens;
  };
  const std::vector<Case> cases = {
      {"default unchanged", std::nullopt, [](FakeBackend&) {}, "mic16", 1},
      {"another default picked", std::nullopt, [](FakeBackend& b) { b.default_id = "usb"; }, "usb", 2},
      {"label still names it", "USB Mic", [](FakeBackend&) {}, "usb", 1},
      {"label now names another device", "USB Mic",
       [](FakeBackend& b) {
         b.devices[0].name = "USB Mic";
         b.devices[1].name = "Old USB Mic";
       },
       "mic16", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend = std::make_shared<FakeBackend>();
    backend->devices.push_back({"usb", "USB Mic", {2, 48000, platform::SampleFormat::F32}, std::nullopt});
    configure();
    ASSERT_TRUE(start(channel(), c.label));
    ASSERT_TRUE(microphone_stop(app, mic(), true));
    c.while_parked(*backend);
    ASSERT_TRUE(start(channel(), c.label));
    EXPECT_EQ(backend->opens(), c.opens);
    EXPECT_EQ(backend->log().back(), "open " + c.recorded);
    EXPECT_TRUE(mic().delivering());
    ASSERT_TRUE(microphone_stop(app, mic(), false));
  }
}

TEST_F(MicrophoneWorker, KeepWarmExpiresAfterFifteenSecondsAndASecondParkDoesNotExtendIt) {
  auto fake_clock = std::make_shared<FakeClock>();
  configure(fake_clock);
  ASSERT_TRUE(start(channel()));
  const auto expiry = fake_clock->now() + 15s;
  ASSERT_TRUE(microphone_stop(app, mic(), true));
  ASSERT_TRUE(fake_clock->waits_towards(expiry));  // the worker took the park
  fake_clock->advance(10s);
  ASSERT_TRUE(microphone_stop(app, mic(), true));
  ASSERT_TRUE(fake_clock->waits_towards(expiry));  // not moved by the second park
  EXPECT_EQ(backend->closes(), 0);
  fake_clock->advance(4999ms);
  ASSERT_TRUE(fake_clock->waits_towards(expiry));
  EXPECT_EQ(backend->closes(), 0);
  fake_clock->advance(1ms);
  ASSERT_TRUE(backend->wait_closes(1));
  ASSERT_TRUE(wait_slot_empty());
  ASSERT_TRUE(start(channel()));
  EXPECT_EQ(backend->opens(), 2);
}

// Starting right at the expiry either resumes or reopens; it never reports
// success with a stream that delivers nothing.
TEST_F(MicrophoneWorker, ResumeRacingExpiryNeverYieldsSilence) {
  configure(nullptr, 2ms);
  ASSERT_TRUE(start(channel()));
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(microphone_stop(app, mic(), true));
    std::this_thread::sleep_for(std::chrono::microseconds(1500 + (i % 10) * 100));
    auto next = channel();
    auto again = start(next);
    ASSERT_TRUE(again) << i << ": " << again.error();
    auto stream = backend->latest();
    ASSERT_TRUE(stream);
    ASSERT_TRUE(stream->deliver(tone(2))) << "run " << i << ": the stream in use is closed";
    ASSERT_EQ(next->messages().size(), 1u) << "run " << i;
  }
  EXPECT_EQ(backend->opens() - backend->closes(), 1);
  EXPECT_GT(backend->opens(), 1);  // some runs did reopen
  EXPECT_LT(backend->opens(), 301);  // and some resumed
}

TEST_F(MicrophoneWorker, StreamErrorWhileDeliveringIsReportedOnceAndEndsTheWorker) {
  ASSERT_TRUE(start(channel()));
  auto stream = backend->latest();
  stream->fail("Entity killed");
  stream->fail("Entity killed");
  ASSERT_TRUE(wait_slot_empty());
  auto events = app.recorded_events().named("microphone:error");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].window, "*");
  EXPECT_EQ(events[0].payload, Json("stream error: Entity killed"));
  EXPECT_TRUE(stream->closed());
  ASSERT_TRUE(start(channel()));
  EXPECT_EQ(backend->opens(), 2);
}

TEST_F(MicrophoneWorker, StreamErrorWhileParkedEndsSilently) {
  ASSERT_TRUE(start(channel()));
  ASSERT_TRUE(microphone_stop(app, mic(), true));
  backend->latest()->fail("Entity killed");
  ASSERT_TRUE(wait_slot_empty());
  EXPECT_EQ(errors(), 0u);
}

TEST_F(MicrophoneWorker, StopRacingAStreamErrorReportsAtMostOnce) {
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(start(channel()));
    auto stream = backend->latest();
    std::thread failing([&] { stream->fail("gone"); });
    ASSERT_TRUE(microphone_stop(app, mic(), i % 2 == 0));
    failing.join();
    ASSERT_TRUE(microphone_stop(app, mic(), false));
  }
  EXPECT_LE(errors(), 100u);
  EXPECT_EQ(backend->opens(), backend->closes());
}

TEST_F(MicrophoneWorker, FreshStartClearsMuteAndWarmResumeKeepsIt) {
  mic().muted->store(true);
  auto ch = channel();
  ASSERT_TRUE(start(ch));
  EXPECT_FALSE(mic().muted->load());
  ASSERT_TRUE(microphone_stop(app, mic(), true));
  mic().muted->store(true);
  auto warm = channel();
  ASSERT_TRUE(start(warm));
  EXPECT_TRUE(mic().muted->load());
  backend->latest()->deliver(tone(2, 0.9f));
  ASSERT_EQ(warm->messages().size(), 1u);
  EXPECT_EQ(warm->messages()[0], Json::parse("[0,0,0,0]"));
  mic().muted->store(false);
}

TEST_F(MicrophoneWorker, SetUpFailuresComeBackVerbatimAndLeaveNoWorker) {
  struct Case {
    const char* name;
    std::function<void(FakeBackend&)> script;
    std::optional<std::string> label;
    std::uint32_t rate;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"unknown label", [](FakeBackend&) {}, "Nope", 16000, "device not found: Nope"},
      {"no default", [](FakeBackend& b) { b.default_id.reset(); }, std::nullopt, 16000, "no input device"},
      {"server down", [](FakeBackend& b) { b.connect_error = "Connection refused"; }, std::nullopt, 16000,
       "no input device: Connection refused"},
      {"listing fails", [](FakeBackend& b) { b.list_error = "Connection terminated"; }, "Test Mic", 16000,
       "enumerate devices failed: Connection terminated"},
      {"config fails", [](FakeBackend& b) { b.devices[0].config_error = "Invalid argument"; }, std::nullopt, 16000,
       "config unsupported: Invalid argument"},
      {"odd format",
       [](FakeBackend& b) { b.devices[0].config.format = platform::SampleFormat::I24; },
       std::nullopt, 16000, "unsupported sample format I24"},
      {"zero rate", [](FakeBackend&) {}, std::nullopt, 0, "resampler init failed: sample rate must be above zero"},
      {"build fails", [](FakeBackend& b) { b.build_error = "Timeout"; }, std::nullopt, 16000,
       "build input stream failed: Timeout"},
      {"play fails", [](FakeBackend& b) { b.play_error = "Bad state"; }, std::nullopt, 16000,
       "stream play failed: Bad state"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend = std::make_shared<FakeBackend>();
    c.script(*backend);
    configure();
    auto r = start(channel(), c.label, c.rate);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.text);
    EXPECT_FALSE(mic().has_worker());
    EXPECT_EQ(backend->opens(), backend->closes());
  }
}

TEST_F(MicrophoneWorker, UnreadableNamesAreSkippedWhenMatching) {
  backend->devices.insert(backend->devices.begin(),
                          {"anon", std::nullopt, {1, 16000, platform::SampleFormat::F32}, std::nullopt});
  backend->devices.push_back({"dup", "USB Mic", {1, 16000, platform::SampleFormat::F32}, std::nullopt});
  ASSERT_TRUE(start(channel(), "USB Mic"));
  EXPECT_EQ(backend->log(), (std::vector<std::string>{"open usb"}));
}

TEST_F(MicrophoneWorker, StopWithoutKeepWarmAnswersOnlyAfterTheDeviceIsClosed) {
  ASSERT_TRUE(start(channel()));
  ASSERT_TRUE(microphone_stop(app, mic(), false));
  EXPECT_EQ(backend->closes(), 1);
  EXPECT_FALSE(mic().has_worker());
  ASSERT_TRUE(microphone_stop(app, mic(), false));  // nothing to stop
  ASSERT_TRUE(start(channel()));
  EXPECT_EQ(backend->opens(), 2);
}

TEST_F(MicrophoneWorker, StopDeliversTheConverterTailToTheStoppingChannel) {
  // The flush waits for the driver's next buffer; on a loaded machine that can
  // come later than the usual limit, and a stop that gives up drops the tail.
  configure(nullptr, 15s, 2s, 10s);
  auto ch = channel();
  ASSERT_TRUE(start(ch, "USB Mic"));
  auto stream = backend->latest();
  stream->start_driver(480, 10ms);
  std::this_thread::sleep_for(300ms);
  const double before_stop = stream->delivered_frames() / 3.0;
  ASSERT_TRUE(microphone_stop(app, mic(), false));
  std::size_t samples = 0;
  for (auto& m : ch->messages()) samples += m.size() / 2;
  // Everything delivered before the stop comes out, a third of a sample per
  // 48 kHz frame; without the flush the block pending in the converter and its
  // delay line would be missing. A buffer that arrives after the flush is not
  // part of the capture.
  EXPECT_GE(static_cast<double>(samples), before_stop - 2.0);
  EXPECT_LE(static_cast<double>(samples), stream->delivered_frames() / 3.0 + 2.0);
}

// The page ends its stream at the marker instead of waiting for stragglers,
// so the marker must come after the tail and nothing may follow it, while the
// driver goes on delivering (parked) or is being closed.
TEST_F(MicrophoneWorker, StopEndsTheChannelWithOneMarkerAfterItsLastChunk) {
  for (bool keep_warm : {true, false}) {
    SCOPED_TRACE(keep_warm ? "keep warm" : "close");
    auto ch = channel();
    ASSERT_TRUE(start(ch, "USB Mic"));
    auto stream = backend->latest();
    stream->start_driver(480, 2ms);  // fast buffers, so a chunk is often in flight
    ASSERT_TRUE(sorvel_test_wait::wait_until([&] { return ch->messages().size() >= 2; }, 10s, 1ms));
    ASSERT_TRUE(microphone_stop(app, mic(), keep_warm));
    if (keep_warm) {
      // A closing stop returns with the stream closed; a parked one delivers on.
      const auto at_stop = stream->delivered_frames();
      ASSERT_TRUE(sorvel_test_wait::wait_until([&] { return stream->delivered_frames() >= at_stop + 3 * 480; },
                                               10s, 1ms));
    }
    auto messages = ch->messages();
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages.back(), Json::parse("{\"end\":true}"));
    for (std::size_t i = 0; i + 1 < messages.size(); ++i) ASSERT_TRUE(messages[i].is_array()) << i;
    // A second stop of a parked worker sends nothing more.
    ASSERT_TRUE(microphone_stop(app, mic(), keep_warm));
    EXPECT_EQ(ch->messages().size(), messages.size());
    ASSERT_TRUE(microphone_stop(app, mic(), false));
  }
}

std::size_t samples_in(const std::vector<Json>& messages) {
  std::size_t n = 0;
  for (auto& m : messages)
    if (m.is_array()) n += m.size() / 2;
  return n;
}

// The release's tail: the capture goes on until the first buffer that comes
// at or after the tail's end, every sample up to there reaches the channel
// (the converter drained), then the end marker; the driver gives short
// buffers meanwhile and its usual ones again once the capture is parked.
TEST_F(MicrophoneWorker, AStopWithATailCapturesToItsEndWithEverySampleOnTheWay) {
  auto clock = std::make_shared<FakeClock>();
  configure(clock);
  auto ch = channel();
  ASSERT_TRUE(start(ch, "USB Mic"));  // 48 kHz, two channels, into 16 kHz
  auto stream = backend->latest();
  ASSERT_TRUE(stream->deliver(tone(2 * 480)));
  auto stopping = std::async(std::launch::async, [&] {
    return microphone_stop(app, mic(), true, std::chrono::system_clock::now() + 30s);
  });
  ASSERT_TRUE(sorvel_test_wait::wait_until([&] { return !stream->short_buffers().empty(); }, 5s, 1ms));
  EXPECT_EQ(stream->short_buffers(), std::vector<bool>{true});
  int buffers = 1;
  for (; buffers <= 4; ++buffers) {
    clock->advance(7s);  // the last one 28 s on, before the tail's end
    ASSERT_TRUE(stream->deliver(tone(2 * 480)));
  }
  EXPECT_NE(stopping.wait_for(0s), std::future_status::ready);
  EXPECT_TRUE(mic().delivering());
  clock->advance(3s);
  ASSERT_TRUE(stream->deliver(tone(2 * 480)));  // past the end: the last one
  ++buffers;
  ASSERT_EQ(stopping.wait_for(5s), std::future_status::ready);
  ASSERT_TRUE(stopping.get());
  auto messages = ch->messages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), Json::parse("{\"end\":true}"));
  EXPECT_NEAR(static_cast<double>(samples_in(messages)), buffers * 160.0, 2.0);
  ASSERT_TRUE(stream->deliver(tone(2 * 480)));
  EXPECT_EQ(ch->messages().size(), messages.size());
  ASSERT_TRUE(sorvel_test_wait::wait_until([&] { return stream->short_buffers().size() == 2; }, 5s, 1ms));
  EXPECT_EQ(stream->short_buffers(), (std::vector<bool>{true, false}));
}

// An Escape during the tail: a stop without one ends it at the next buffer.
TEST_F(MicrophoneWorker, AStopWithoutATailEndsATailBeingCaptured) {
  auto ch = channel();
  ASSERT_TRUE(start(ch, "USB Mic"));
  auto stream = backend->latest();
  stream->start_driver(480, 10ms);
  auto tailed = call("microphone_stop", {{"keepWarm", true}, {"until", epoch_ms(std::chrono::system_clock::now() + 50s)}});
  ASSERT_TRUE(sorvel_test_wait::wait_until([&] { return !stream->short_buffers().empty(); }, 5s, 1ms));
  auto escaped = call("microphone_stop", {{"keepWarm", true}});
  ASSERT_TRUE(escaped->wait());
  EXPECT_TRUE(escaped->ok()) << escaped->error();
  ASSERT_TRUE(tailed->wait(5s));
  ASSERT_TRUE(tailed->ok()) << tailed->error();
  auto messages = ch->messages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), Json::parse("{\"end\":true}"));
  EXPECT_EQ(std::count(messages.begin(), messages.end(), Json::parse("{\"end\":true}")), 1);
  EXPECT_FALSE(mic().delivering());
}

TEST_F(MicrophoneWorker, AHungDeviceDoesNotHangTheCommands) {
  configure(nullptr, 15s, 100ms);
  backend->build_gate = std::make_shared<testing::Gate>();
  auto t0 = std::chrono::steady_clock::now();
  auto r = start(channel());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "microphone worker did not start in time");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  EXPECT_FALSE(mic().has_worker());
  // When the device finally opens, the abandoned worker closes it itself.
  backend->build_gate->open();
  ASSERT_TRUE(backend->wait_closes(1));
  backend->build_gate.reset();
  ASSERT_TRUE(start(channel()));
}

// A worker given up on is still the state's: the state does not end before
// it has, so nothing the worker reaches (backend, event sink) goes first.
TEST_F(MicrophoneWorker, AStateEndsOnlyAfterTheWorkersItGaveUpOn) {
  auto gate = std::make_shared<testing::Gate>();
  std::weak_ptr<FakeBackend> held;
  std::thread opener;
  {
    MicrophoneState state;
    auto gated = std::make_shared<FakeBackend>();
    gated->build_gate = gate;
    held = gated;
    MicrophoneOptions o;
    o.backend = std::move(gated);
    o.wait_limit = 50ms;
    state.configure(std::move(o));
    auto r = microphone_start(app, state, 16000, std::nullopt, channel());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "microphone worker did not start in time");
    state.configure(MicrophoneOptions{});  // now only the worker holds the backend
    ASSERT_FALSE(held.expired());
    // The device opens while the state is ending.
    opener = std::thread([gate] { gate->open(); });
  }
  EXPECT_TRUE(held.expired()) << "a worker outlived its state";
  opener.join();
}

TEST_F(MicrophoneWorker, ConcurrentCommandsLeaveOneWorkerOrNoneAndNoOpenDevice) {
  // Starts and stops as four busy callers would send them, on every pool
  // thread at once, must leave exactly one or zero workers and no leaked device.
  std::vector<std::shared_ptr<testing::RecordingReply>> replies;
  std::promise<void> release;
  std::shared_future<void> busy = release.get_future().share();
  for (int t = 0; t < 8; ++t) app.pool().submit([busy] { busy.wait(); });
  for (int i = 0; i < 50; ++i)
    for (int t = 0; t < 4; ++t) {
      if ((i + t) % 3 == 0)
        replies.push_back(call("microphone_stop", {{"keepWarm", (i % 2) == 0}}));
      else
        replies.push_back(call("microphone_start", {{"sampleRate", 16000},
                                                    {"deviceLabel", (i % 4) == 0 ? Json("USB Mic") : Json(nullptr)},
                                                    {"channel", "__sorvel_channel__:t" + std::to_string(t) + "i" + std::to_string(i)}}));
    }
  release.set_value();
  for (auto& reply : replies) ASSERT_TRUE(reply->wait());
  ASSERT_TRUE(microphone_stop(app, mic(), false));
  EXPECT_EQ(backend->opens(), backend->closes());
  EXPECT_FALSE(mic().has_worker());
}

// Calls dispatched one after another from the page run in that order, however
// the pool's threads pick them up: each start here replaces the previous
// device, so the device log shows the order the commands ran in.
TEST_F(MicrophoneWorker, CommandsRunInTheOrderTheyWereDispatched) {
  const std::vector<std::optional<std::string>> labels = {std::nullopt, "USB Mic", std::nullopt, "USB Mic"};
  std::vector<std::string> expected;
  std::vector<std::string> names;
  for (const auto& label : labels) {
    std::string id = label ? "usb" : "mic16";
    if (!expected.empty()) expected.push_back("close " + names.back());
    expected.push_back("open " + id);
    names.push_back(id);
  }
  expected.push_back("close " + names.back());

  for (int round = 0; round < 20; ++round) {
    std::vector<std::shared_ptr<testing::RecordingReply>> replies;
    auto dispatch = [&](std::string name, Json args) {
      auto reply = std::make_shared<testing::RecordingReply>();
      invoke_router(app, shell::Invocation{std::move(name), std::move(args), "main", true, reply});
      replies.push_back(reply);
    };
    std::size_t logged = backend->log().size();
    // A busy pool: its threads come free together and pick the calls up at once.
    std::promise<void> release;
    std::shared_future<void> busy = release.get_future().share();
    for (int t = 0; t < 8; ++t) app.pool().submit([busy] { busy.wait(); });
    for (std::size_t i = 0; i < labels.size(); ++i)
      dispatch("microphone_start", {{"sampleRate", 16000},
                                    {"deviceLabel", labels[i] ? Json(*labels[i]) : Json(nullptr)},
                                    {"channel", "__sorvel_channel__:r" + std::to_string(round) + "c" + std::to_string(i)}});
    dispatch("microphone_stop", {{"keepWarm", false}});
    release.set_value();
    for (auto& reply : replies) {
      ASSERT_TRUE(reply->wait()) << "round " << round;
      EXPECT_TRUE(reply->ok()) << reply->error();
    }
    auto log = backend->log();
    ASSERT_EQ(std::vector<std::string>(log.begin() + static_cast<std::ptrdiff_t>(logged), log.end()), expected)
        << "round " << round;
  }
}

// A call whose body never runs (its pool went away first) must not hold up
// the calls behind it.
TEST_F(MicrophoneWorker, ATurnThatNeverRunsGivesUpItsPlace) {
  auto first = mic().turns->take();
  auto second = mic().turns->take();
  auto started = call("microphone_start", {{"sampleRate", 16000}, {"channel", "__sorvel_channel__:third"}});
  EXPECT_FALSE(started->settled()) << "ran before the calls ahead of it";
  second.reset();
  first.reset();
  ASSERT_TRUE(started->wait(10s));
  EXPECT_TRUE(started->ok()) << started->error();
}

TEST(MicrophonePermission, IsGrantedWithoutAsking) {
  FakeApp app;
  auto answer = microphone_request_permission(app);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, "granted");
}

}  // namespace
}  // namespace sorvel_desktop_lib::microphone
