// Ducking over a fake volume: what is set, what the state file says, how
// failures leave things, and that apply and restore keep their arrival order.
#include "audio_ducking/audio_ducking.h"
#include "fakes/fake_app.h"
#include "lib/router.h"
#include "platform/hresult_text.h"
#include "test_files.h"

#include "wait_until.h"

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <random>
#include <thread>

namespace sorvel_desktop_lib::audio_ducking {
namespace {

using testing::FakeApp;
using sorvel_test_files::slurp;
using sorvel_test_files::spit;

// One stereo device "spk" (and a second "headset" to switch to); every call is logged.
class FakeVolume : public platform::MasterVolume {
 public:
  struct Device {
    std::vector<std::uint32_t> channels;
  };
  std::mutex mutex;
  std::map<std::string, Device> devices{{"spk", {{52429, 52429}}}, {"headset", {{10000, 10000}}}};
  std::string default_device = "spk";
  bool fail_read = false, fail_set = false, unreachable = false;
  std::vector<std::string> log;
  std::chrono::microseconds delay{0};

  // A round scale, so 0.8 reads back as 0.8f.
  static constexpr double kNorm = 10000.0;
  static std::uint32_t raw(double level) { return static_cast<std::uint32_t>(std::lround(level * kNorm)); }
  float level(const std::string& device = "spk") {
    std::lock_guard guard(mutex);
    auto& c = devices[device].channels;
    return static_cast<float>(*std::max_element(c.begin(), c.end()) / kNorm);
  }
  std::vector<std::uint32_t> channels(const std::string& device = "spk") {
    std::lock_guard guard(mutex);
    return devices[device].channels;
  }
  void set_channels(const std::string& device, std::vector<std::uint32_t> c) {
    std::lock_guard guard(mutex);
    devices[device].channels = std::move(c);
  }
  int sets() {
    std::lock_guard guard(mutex);
    return static_cast<int>(std::count_if(log.begin(), log.end(), [](auto& e) { return e.rfind("read", 0) != 0; }));
  }

  Result<platform::VolumeReading> read() override {
    pause();
    std::lock_guard guard(mutex);
    log.push_back("read");
    if (fail_read) return err("audio ducking: read failed");
    platform::VolumeReading r;
    r.device = default_device;
    r.channels = devices[default_device].channels;
    r.level = static_cast<float>(*std::max_element(r.channels.begin(), r.channels.end()) / kNorm);
    return r;
  }
  Status set_level(const platform::VolumeReading& base, float level) override {
    pause();
    std::lock_guard guard(mutex);
    log.push_back(fmt::format("set {} {}", base.device, level));
    if (fail_set) return err("audio ducking: set failed");
    if (!devices.count(base.device)) return err("audio ducking: no such device");
    auto top = *std::max_element(base.channels.begin(), base.channels.end());
    auto& c = devices[base.device].channels;
    for (std::size_t i = 0; i < c.size(); ++i) c[i] = raw(base.channels[i] / static_cast<double>(top) * level);
    return ok_status();
  }
  Status put_back(const platform::VolumeReading& r) override {
    pause();
    std::lock_guard guard(mutex);
    log.push_back("put_back " + r.device);
    if (fail_set) return err("audio ducking: set failed");
    if (!devices.count(r.device)) return err("audio ducking: no such device");
    devices[r.device].channels = r.channels;
    return ok_status();
  }
  Status set_default_level(float level) override {
    std::lock_guard guard(mutex);
    log.push_back(fmt::format("set_default {}", level));
    if (fail_set) return err("audio ducking: set failed");
    for (auto& v : devices[default_device].channels) v = raw(level);
    return ok_status();
  }
  Status set_device_level(const std::string& device, float level) override {
    std::lock_guard guard(mutex);
    log.push_back(fmt::format("set_device {} {}", device, level));
    if (fail_set) return err("audio ducking: set failed");
    if (!devices.count(device)) return err("audio ducking: no such device");
    for (auto& v : devices[device].channels) v = raw(level);
    return ok_status();
  }
  Result<bool> has_device(const std::string& device) override {
    std::lock_guard guard(mutex);
    if (unreachable) return err("audio ducking: the sound server did not answer");
    return devices.count(device) > 0;
  }
  Result<std::optional<platform::VolumeReading>> read_device(const std::string& device) override {
    std::lock_guard guard(mutex);
    if (unreachable) return err("audio ducking: the sound server did not answer");
    auto it = devices.find(device);
    if (it == devices.end()) return std::optional<platform::VolumeReading>();
    platform::VolumeReading r;
    r.device = device;
    r.channels = it->second.channels;
    r.level = static_cast<float>(*std::max_element(r.channels.begin(), r.channels.end()) / kNorm);
    return std::optional<platform::VolumeReading>(std::move(r));
  }
  // Headphones pulled out: the system falls back to another output.
  void unplug(const std::string& device, const std::string& new_default) {
    std::lock_guard guard(mutex);
    devices.erase(device);
    default_device = new_default;
  }

 private:
  void pause() {
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
  }
};

class Ducking : public ::testing::Test {
 protected:
  void SetUp() override {
    state().volume = volume;
    volume->set_channels("spk", {FakeVolume::raw(0.8), FakeVolume::raw(0.8)});
  }
  DuckingState& state() { return app.states().ducking; }
  // As the page calls it: in line with the other commands and the background repairs.
  std::shared_ptr<testing::RecordingReply> dispatch(std::string name, Json args = Json::object()) {
    auto reply = std::make_shared<testing::RecordingReply>();
    invoke_router(app, shell::Invocation{std::move(name), std::move(args), "main", true, reply});
    return reply;
  }
  Status command(std::string name, Json args = Json::object()) {
    auto reply = dispatch(std::move(name), std::move(args));
    if (!reply->wait()) return err("no answer");
    if (!reply->ok()) return err(reply->error());
    return ok_status();
  }
  std::string file() { return slurp(state_path(app)); }
  bool file_exists() { return std::filesystem::exists(state_path(app)); }

  FakeApp app;
  std::shared_ptr<FakeVolume> volume = std::make_shared<FakeVolume>();
};

TEST_F(Ducking, ApplyLowersFromTheSavedLevelByTheClampedPercent) {
  struct Case {
    float percent;
    float expected;
  };
  for (auto c : {Case{50, 0.4f}, Case{0, 0.8f}, Case{150, 0.0f}, Case{-10, 0.8f}, Case{25, 0.6f}}) {
    SCOPED_TRACE(c.percent);
    ASSERT_TRUE(audio_ducking_apply(app, state(), c.percent));
    EXPECT_NEAR(volume->level(), c.expected, 1e-4);
    EXPECT_EQ(file(), fmt::format("{{\"snapshot\":0.8,\"active\":true,\"device\":\"spk\",\"ducked\":{}}}", c.expected));
    ASSERT_TRUE(audio_ducking_restore(app, state()));
    EXPECT_NEAR(volume->level(), 0.8f, 1e-6);
  }
}

TEST_F(Ducking, ASecondApplyWithTheSamePercentSetsNothingAndWritesNothing) {
  ASSERT_TRUE(audio_ducking_apply(app, state(), 50));
  std::filesystem::remove(state_path(app));
  ASSERT_TRUE(audio_ducking_apply(app, state(), 50));
  EXPECT_EQ(volume->sets(), 1);
  EXPECT_FALSE(file_exists());
}

TEST_F(Ducking, ANewPercentWhileDuckedStartsFromTheFirstSnapshot) {
  ASSERT_TRUE(audio_ducking_apply(app, state(), 50));
  ASSERT_TRUE(audio_ducking_apply(app, state(), 75));
  EXPECT_NEAR(volume->level(), 0.2f, 1e-4);
  EXPECT_EQ(std::count(volume->log.begin(), volume->log.end(), "read"), 1);
}

TEST_F(Ducking, RestorePutsBackTheChannelsExactlyAndWritesTheInactiveFile) {
  volume->set_channels("spk", {FakeVolume::raw(0.8), FakeVolume::raw(0.6)});
  auto before = volume->channels();
  ASSERT_TRUE(audio_ducking_apply(app, state(), 50));
  EXPECT_NEAR(volume->channels()[0] / FakeVolume::kNorm, 0.4, 1e-4);
  EXPECT_NEAR(volume->channels()[1] / FakeVolume::kNorm, 0.3, 1e-4);
  ASSERT_TRUE(audio_ducking_restore(app, state()));
  EXPECT_EQ(volume->channels(), before);
  EXPECT_EQ(file(), "{\"snapshot\":null,\"active\":false}");
}

TEST_F(Ducking, RestoreGoesToTheDeviceThatWasDuckedEvenAfterTheDefaultChanged) {
  ASSERT_TRUE(audio_ducking_apply(app, state(), 50));
  volume->default_device = "headset";
  ASSERT_TRUE(audio_ducking_restore(app, state()));
  EXPECT_NEAR(volume->level("spk"), 0.8f, 1e-6);
  EXPECT_NEAR(volume->level("headset"), 1.0f, 1e-6);
}

TEST_F(Ducking, ABoostedLevelIsRestoredAsItWas) {
  volume->set_channels("spk", {FakeVolume::raw(1.3), FakeVolume::raw(1.3)});
  auto before = volume->channels();
  ASSERT_TRUE(audio_ducking_apply(app, state(), 50));
  EXPECT_NEAR(volume->level(), 0.65f, 1e-4);
  ASSERT_TRUE(audio_ducking_restore(app, state()));
  EXPECT_EQ(volume->channels(), before);
}

TEST_F(Ducking, RestoreWithoutASnapshotWritesTheInactiveFileAndSetsNothing) {
  ASSERT_TRUE(audio_ducking_restore(app, state()));
  EXPECT_EQ(volume->sets(), 0);
  EXPECT_EQ(file(), "{\"snapshot\":null,\"active\":false}");
}

TEST_F(Ducking, AFailedReadLeavesNoSnapshotSoTheNextApplyReadsAgain) {
  volume->fail_read = true;
  auto failed = audio_ducking_apply(app, state(), 50);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "audio ducking: read failed");
  EXPECT_FALSE(state().has_snapshot);
  EXPECT_FALSE(file_exists());
  volume->fail_read = false;
  ASSERT_TRUE(audio_ducking_apply(app, state(), 50));
  EXPECT_NEAR(volume->level(), 0.4f, 1e-4);
}

TEST_F(Ducking, AFailedSetOnApplyIsNotRetriedWithTheSamePercentUntilARestore) {
  volume->fail_set = true;
  ASSERT_FALSE(audio_ducking_apply(app, state(), 50));
  EXPECT_FALSE(file_exists());
  volume->fail_set = false;
  ASSERT_TRUE(audio_ducking_apply(app, state(), 50));
  EXPECT_EQ(volume->sets(), 1);
  EXPECT_NEAR(volume->level(), 0.8f, 1e-6);
  ASSERT_TRUE(audio_ducking_restore(app, state()));
  ASSERT_TRUE(audio_ducking_apply(app, state(), 50));
  EXPECT_NEAR(volume->level(), 0.4f, 1e-4);
}

TEST_F(Ducking, AFailedRestoreKeepsTheOriginalLevelForTheNextTry) {
  ASSERT_TRUE(audio_ducking_apply(app, state(), 50));
  volume->fail_set = true;
  auto failed = audio_ducking_restore(app, state());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "audio ducking: set failed");
  EXPECT_EQ(file(), "{\"snapshot\":0.8,\"active\":true,\"device\":\"spk\",\"ducked\":0.4}");
  volume->fail_set = false;
  // A new dictation ducks from the saved level, not from the still lowered one.
  ASSERT_TRUE(audio_ducking_apply(app, state(), 50));
  EXPECT_EQ(file(), "{\"snapshot\":0.8,\"active\":true,\"device\":\"spk\",\"ducked\":0.4}");
  ASSERT_TRUE(audio_ducking_restore(app, state()));
  EXPECT_NEAR(volume->level(), 0.8f, 1e-6);
}

TEST_F(Ducking, ExitRestoreLeavesTheFileActiveWhenTheSetFails) {
  ASSERT_TRUE(audio_ducking_apply(app, state(), 50));
  volume->fail_set = true;
  restore_at_exit(app, state());
  EXPECT_EQ(file(), "{\"snapshot\":0.8,\"active\":true,\"device\":\"spk\",\"ducked\":0.4}");
  volume->fail_set = false;
  restore_at_exit(app, state());
  EXPECT_NEAR(volume->level(), 0.8f, 1e-6);
  EXPECT_EQ(file(), "{\"snapshot\":null,\"active\":false}");
}

TEST_F(Ducking, StartRepairFollowsTheStateFile) {
  struct Case {
    const char* content;
    const char* expected_log;  // "" for no volume call
    bool rewritten;
  };
  const Case cases[] = {
      {R"({"snapshot":0.75,"active":true})", "set_default 0.75", true},
      {R"({"active":true,"extra":[1],"snapshot":0.5})", "set_default 0.5", true},
      {R"({"snapshot":1.4,"active":true})", "set_default 1", true},
      // Only the device that was ducked, never the current default instead.
      {R"({"snapshot":0.75,"active":true,"device":"headset"})", "set_device headset 0.75", true},
      {R"({"snapshot":0.75,"active":true,"device":"unplugged"})", "", false},
      // Still at the level it was lowered to, or at one the user has set since (theirs stands).
      {R"({"snapshot":0.75,"active":true,"device":"headset","ducked":1})", "set_device headset 0.75", true},
      {R"({"snapshot":0.75,"active":true,"device":"headset","ducked":0.4})", "", true},
      {R"({"snapshot":0.75,"active":true,"device":"headset","ducked":"low"})", "", false},
      {R"({"snapshot":0.75,"active":true,"device":7})", "", false},
      {R"({"active":true})", "", true},
      {R"({"snapshot":null,"active":true})", "", true},
      {R"({"snapshot":0.5,"active":false})", "", false},
      {R"({"snapshot":0.5})", "", false},
      {R"({"snapshot":0.5,"active":true,"active":true})", "", false},
      {R"({"snapshot":0.5,"active":"yes"})", "", false},
      {R"({"snapshot":"0.5","active":true})", "", false},
      {R"([0.5,true])", "", false},
      {"garbage", "", false},
      {nullptr, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content ? c.content : "(no file)");
    std::filesystem::remove(state_path(app));
    if (c.content) spit(state_path(app), c.content);
    FakeVolume fresh;
    repair_at_start_with(app, fresh);
    EXPECT_EQ(fmt::format("{}", fmt::join(fresh.log, ",")), c.expected_log);
    if (c.rewritten)
      EXPECT_EQ(file(), "{\"snapshot\":null,\"active\":false}");
    else if (c.content)
      EXPECT_EQ(file(), c.content);
    else
      EXPECT_FALSE(file_exists());
  }
}

TEST_F(Ducking, AnUnpluggedDeviceIsOwedItsLevelUntilItReturnsAndTheNewDefaultIsDuckedAfresh) {
  volume->set_channels("headset", {FakeVolume::raw(1.0), FakeVolume::raw(1.0)});
  for (bool restore_between : {true, false}) {
    SCOPED_TRACE(restore_between ? "restored after the unplug" : "ducked again without a restore");
    volume->devices["headset"] = {{FakeVolume::raw(1.0), FakeVolume::raw(1.0)}};
    volume->default_device = "spk";
    ASSERT_TRUE(audio_ducking_apply(app, state(), 50));
    volume->unplug("spk", "headset");
    if (restore_between) {
      ASSERT_TRUE(audio_ducking_restore(app, state()));
      EXPECT_EQ(file(), "{\"snapshot\":0.8,\"active\":true,\"device\":\"spk\",\"ducked\":0.4}");
    }
    ASSERT_TRUE(audio_ducking_apply(app, state(), 40));
    EXPECT_NEAR(volume->level("headset"), 0.6f, 1e-4);
    EXPECT_EQ(file(),
              "{\"snapshot\":1,\"active\":true,\"device\":\"headset\",\"ducked\":0.6,\"others\":[{\"snapshot\":0.8,"
              "\"device\":\"spk\",\"ducked\":0.4}]}");
    ASSERT_TRUE(audio_ducking_restore(app, state()));
    EXPECT_NEAR(volume->level("headset"), 1.0f, 1e-6);
    EXPECT_EQ(file(), "{\"snapshot\":0.8,\"active\":true,\"device\":\"spk\",\"ducked\":0.4}");
    // Plugged in again at the lowered level the sound server kept for it.
    volume->set_channels("spk", {FakeVolume::raw(0.4), FakeVolume::raw(0.4)});
    volume->default_device = "spk";
    ASSERT_TRUE(audio_ducking_apply(app, state(), 50));
    EXPECT_NEAR(volume->level("headset"), 1.0f, 1e-6) << "only the owed output is touched";
    ASSERT_TRUE(audio_ducking_restore(app, state()));
    EXPECT_NEAR(volume->level("spk"), 0.8f, 1e-6);
    EXPECT_EQ(file(), "{\"snapshot\":null,\"active\":false}");
  }
}

TEST(DuckingStateFile, FurtherOwedOutputsReadBackAndBadOnesMakeTheFileUnreadable) {
  PersistedState two{0.5f, true, "spk", {{0.25f, "headset", 0.125f}, {1.0f, "hdmi"}}, 0.3f};
  EXPECT_EQ(serialize_state(two),
            R"({"snapshot":0.5,"active":true,"device":"spk","ducked":0.3,"others":[{"snapshot":0.25,"device":"headset",)"
            R"("ducked":0.125},{"snapshot":1,"device":"hdmi"}]})");
  auto back = parse_state(serialize_state(two));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->ducked, 0.3f);
  ASSERT_EQ(back->others.size(), 2u);
  EXPECT_EQ(back->others[1].device, "hdmi");
  EXPECT_EQ(back->others[1].ducked, std::nullopt);
  EXPECT_EQ(back->others[0].snapshot, 0.25f);
  EXPECT_EQ(back->others[0].ducked, 0.125f);
  for (const char* bad : {R"({"snapshot":0.5,"active":true,"others":{}})",
                          R"({"snapshot":0.5,"active":true,"others":[{"device":"x"}]})",
                          R"({"snapshot":0.5,"active":true,"others":[{"snapshot":0.2,"device":3}]})",
                          R"({"snapshot":0.5,"active":true,"others":[{"snapshot":0.2,"device":"x","ducked":[]}]})"})
    EXPECT_FALSE(parse_state(bad)) << bad;
}

TEST_F(Ducking, WhereOutputsHaveNoNamesTheFileHasOnlyTheLevelAndTheFlag) {
  volume->devices[""] = {{FakeVolume::raw(0.8), FakeVolume::raw(0.8)}};
  volume->default_device = "";
  ASSERT_TRUE(audio_ducking_apply(app, state(), 50));
  EXPECT_EQ(file(), "{\"snapshot\":0.8,\"active\":true}");
  ASSERT_TRUE(audio_ducking_restore(app, state()));
  EXPECT_NEAR(volume->level(""), 0.8f, 1e-6);
}

TEST_F(Ducking, ARestoreThatCannotReachTheServerKeepsTheSnapshot) {
  ASSERT_TRUE(audio_ducking_apply(app, state(), 50));
  volume->fail_set = true;
  volume->unreachable = true;
  ASSERT_FALSE(audio_ducking_restore(app, state()));
  EXPECT_EQ(file(), "{\"snapshot\":0.8,\"active\":true,\"device\":\"spk\",\"ducked\":0.4}");
  volume->fail_set = false;
  volume->unreachable = false;
  ASSERT_TRUE(audio_ducking_restore(app, state()));
  EXPECT_NEAR(volume->level(), 0.8f, 1e-6);
}

TEST_F(Ducking, ARepairTheServerRefusedWaitsForItAndComesBeforeTheNextDucking) {
  spit(state_path(app), R"({"snapshot":0.75,"active":true,"device":"spk"})");
  volume->set_channels("spk", {FakeVolume::raw(0.3), FakeVolume::raw(0.3)});  // left lowered
  volume->fail_set = true;
  repair_at_start(app, state());
  EXPECT_EQ(file(), R"({"snapshot":0.75,"active":true,"device":"spk"})") << "still to be repaired";
  volume->fail_set = false;
  // The next dictation first puts the level back, then ducks from it.
  ASSERT_TRUE(command("audio_ducking_apply", {{"percent", 50}}));
  EXPECT_NEAR(volume->level(), 0.375f, 1e-4);
  ASSERT_TRUE(command("audio_ducking_restore"));
  EXPECT_NEAR(volume->level(), 0.75f, 1e-6);
  restore_at_exit(app, state());
}

TEST_F(Ducking, ARepairIsTriedAgainInTheBackgroundUntilTheServerAnswers) {
  spit(state_path(app), R"({"snapshot":0.75,"active":true,"device":"spk"})");
  volume->set_channels("spk", {FakeVolume::raw(0.3), FakeVolume::raw(0.3)});
  volume->unreachable = true;
  repair_at_start(app, state());
  EXPECT_NEAR(volume->level(), 0.3f, 1e-6);
  volume->unreachable = false;
  EXPECT_TRUE(sorvel_test_wait::wait_until([&] { return file() == "{\"snapshot\":null,\"active\":false}"; },
                                           std::chrono::seconds(20), std::chrono::milliseconds(20)));
  EXPECT_NEAR(volume->level(), 0.75f, 1e-6);
  restore_at_exit(app, state());
}

TEST_F(Ducking, TheMainPageGoingAwayPutsADuckedVolumeBack) {
  follow_pages(app, state());
  ASSERT_TRUE(audio_ducking_apply(app, state(), 50));
  app.facilities().page_replaced(app, "island");
  app.facilities().page_replaced(app, "main");
  EXPECT_TRUE(sorvel_test_wait::wait_until([&] { return file() == "{\"snapshot\":null,\"active\":false}"; },
                                           std::chrono::seconds(5), std::chrono::milliseconds(5)));
  EXPECT_NEAR(volume->level(), 0.8f, 1e-6);
  const int sets = volume->sets();
  app.facilities().page_replaced(app, "main");  // nothing ducked: nothing to do
  ASSERT_TRUE(audio_ducking_restore(app, state()));
  EXPECT_EQ(volume->sets(), sets);
}

TEST(DuckingStateFile, WrittenBytesAndFloatsThatReadBackBitForBit) {
  EXPECT_EQ(serialize_state({0.8f, true, ""}), "{\"snapshot\":0.8,\"active\":true}");
  EXPECT_EQ(serialize_state({0.8f, true, "spk"}), "{\"snapshot\":0.8,\"active\":true,\"device\":\"spk\"}");
  auto named = parse_state(serialize_state({0.5f, true, "alsa_output.\"usb\"\\analog"}));
  ASSERT_TRUE(named);
  EXPECT_EQ(named->device, "alsa_output.\"usb\"\\analog");
  EXPECT_EQ(serialize_state({std::nullopt, false}), "{\"snapshot\":null,\"active\":false}");
  for (float f : {0.1f, 0.3333f, 1.0f, 0.8f, 0.123456789f, 1e-7f}) {
    auto back = parse_state(serialize_state({f, true}));
    ASSERT_TRUE(back && back->snapshot);
    std::uint32_t a, b;
    std::memcpy(&a, &f, 4);
    std::memcpy(&b, &*back->snapshot, 4);
    EXPECT_EQ(a, b) << serialize_state({f, true});
  }
}

TEST_F(Ducking, ArrivalOrderHoldsWhateverThreadRunsFirst) {
  // The calls arrive in order; the pool's threads come free together and run
  // them in any order, and the last restore still wins.
  volume->delay = std::chrono::microseconds(200);
  std::mt19937 random(7);
  for (int round = 0; round < 40; ++round) {
    std::vector<std::shared_ptr<testing::RecordingReply>> replies;
    std::promise<void> release;
    std::shared_future<void> busy = release.get_future().share();
    for (int t = 0; t < 4; ++t) app.pool().submit([busy] { busy.wait(); });
    int calls = 1 + static_cast<int>(random() % 5);
    for (int i = 0; i < calls; ++i) {
      replies.push_back(dispatch("audio_ducking_apply", {{"percent", 10 * (1 + random() % 9)}}));
      replies.push_back(dispatch("audio_ducking_restore"));
    }
    release.set_value();
    for (auto& r : replies) {
      ASSERT_TRUE(r->wait());
      ASSERT_TRUE(r->ok()) << r->error();
    }
    ASSERT_NEAR(volume->level(), 0.8f, 1e-6) << "round " << round;
    ASSERT_EQ(file(), "{\"snapshot\":null,\"active\":false}");
  }
}

TEST(HresultText, CodesAndSystemMessages) {
  EXPECT_EQ(platform::hresult_code_text(0x80010106u), "HRESULT(0x80010106)");
  EXPECT_EQ(platform::hresult_code_text(0x1u), "HRESULT(0x00000001)");
  EXPECT_EQ(platform::hresult_text("Element not found.\r\n", 0x80070490u), "Element not found. (0x80070490)");
  EXPECT_EQ(platform::hresult_text("", 0x88890004u), "0x88890004");
  EXPECT_EQ(platform::hresult_text(" \r\n", 0x8000ffffu), "0x8000FFFF");
}

}  // namespace
}  // namespace sorvel_desktop_lib::audio_ducking
