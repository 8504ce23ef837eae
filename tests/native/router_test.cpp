#include "fakes/fake_app.h"
#include "lib/command_table.h"
#include "lib/fingerprint.h"
#include "lib/router.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>

using namespace sorvel_desktop_lib;
using namespace sorvel_desktop_lib::testing;

namespace {

std::shared_ptr<RecordingReply> call(FakeApp& app, std::string name, Json args = Json::object(),
                                     std::string window = "main") {
  auto reply = std::make_shared<RecordingReply>();
  invoke_router(app, shell::Invocation{std::move(name), std::move(args), std::move(window), true, reply});
  return reply;
}

}  // namespace

TEST(Router, UnknownNamesAreNotFoundWithTheNameAsSent) {
  FakeApp app;
  for (std::string name : {"Launch_set", "launch_sett", "", "launch set"}) {
    auto reply = call(app, name, {{"enabled", true}});
    ASSERT_TRUE(reply->settled()) << name;
    EXPECT_FALSE(reply->ok());
    EXPECT_EQ(reply->error(), "Command " + name + " not found");
  }
}

TEST(Router, TableNamesEachCommandOnceWithItsThread) {
  auto table = command_table_json();
  ASSERT_FALSE(table.empty());
  std::set<std::string> pool, names;
  for (const auto& c : table) {
    names.insert(c["name"].get<std::string>());
    if (c["runs"] == "pool") pool.insert(c["name"].get<std::string>());
  }
  EXPECT_EQ(names.size(), table.size());
  EXPECT_EQ(pool, (std::set<std::string>{"app_icon_get", "app_icon_set", "island_metrics", "island_pin_to_screen_top",
                                         "tray_set_title", "tray_set_recording", "tray_set_capture_menu",
                                         "microphone_start", "microphone_stop", "microphone_request_permission",
                                         "audio_ducking_apply", "audio_ducking_restore", "insertion_simulate_paste",
                                         "insertion_insert_at_cursor", "window_set_dock_icon_visible",
                                         "platform_get_focused_app"}));
}

// Runs the real argument reader over a copy of the table whose bodies only
// report that they ran.
class ArgumentTable : public ::testing::Test {
 protected:
  std::shared_ptr<RecordingReply> run(const std::string& name, Json args) {
    auto table = router::default_commands();
    for (auto& c : table) {
      c.body = [this](AppHandle&, const router::Args& a) -> Result<Json> {
        ++ran;
        last = std::make_unique<router::Args>(a);
        return Json("ran");
      };
      c.runs = router::Runs::ui;
    }
    auto reply = std::make_shared<RecordingReply>();
    router::dispatch(app, table, shell::Invocation{name, std::move(args), "main", true, reply});
    return reply;
  }
  FakeApp app;
  int ran = 0;
  std::unique_ptr<router::Args> last;
};

TEST_F(ArgumentTable, RejectsBadValuesBeforeTheBodyRuns) {
  const Json channel = "__sorvel_channel__:7";
  struct Case {
    const char* name;
    Json args;
    const char* error;  // empty: accepted
  };
  const Case cases[] = {
      {"launch_set", {{"enabled", "yes"}},
       "invalid args `enabled` for command `launch_set`: invalid type: string \"yes\", expected a boolean"},
      {"launch_set", Json::object(),
       "invalid args `enabled` for command `launch_set`: command launch_set missing required key enabled"},
      {"launch_set", {{"enabled", nullptr}},
       "invalid args `enabled` for command `launch_set`: invalid type: null, expected a boolean"},
      {"microphone_start", {{"sampleRate", -1}, {"channel", channel}},
       "invalid args `sampleRate` for command `microphone_start`: invalid value: integer `-1`, expected u32"},
      {"microphone_start", {{"sampleRate", 1.5}, {"channel", channel}},
       "invalid args `sampleRate` for command `microphone_start`: invalid type: floating point `1.5`, expected u32"},
      {"microphone_start", {{"sampleRate", 4294967296LL}, {"channel", channel}},
       "invalid args `sampleRate` for command `microphone_start`: invalid value: integer `4294967296`, expected u32"},
      {"microphone_start", {{"sampleRate", "16000"}, {"channel", channel}},
       "invalid args `sampleRate` for command `microphone_start`: invalid type: string \"16000\", expected u32"},
      {"microphone_start", {{"sampleRate", 0}, {"channel", channel}}, ""},
      {"microphone_start", {{"sampleRate", 4294967295LL}, {"channel", channel}}, ""},
      {"microphone_start", {{"sampleRate", 16000}, {"deviceLabel", nullptr}, {"channel", channel}}, ""},
      {"microphone_start", {{"sampleRate", 16000}, {"deviceLabel", 3}, {"channel", channel}},
       "invalid args `deviceLabel` for command `microphone_start`: invalid type: integer `3`, expected a string"},
      {"microphone_start", {{"sampleRate", 16000}},
       "invalid args `channel` for command `microphone_start`: command microphone_start missing required key channel"},
      {"microphone_start", {{"sampleRate", 16000}, {"channel", "not a channel"}},
       "invalid args `channel` for command `microphone_start`: invalid type: string \"not a channel\", expected a "
       "channel"},
      {"microphone_start", {{"channel", channel}},
       "invalid args `sampleRate` for command `microphone_start`: command microphone_start missing required key "
       "sampleRate"},
      {"microphone_stop", {{"keepWarm", true}}, ""},
      {"microphone_stop", {{"keepWarm", true}, {"until", nullptr}}, ""},
      {"microphone_stop", {{"keepWarm", false}, {"until", 1797495078428.988}}, ""},
      {"microphone_stop", {{"keepWarm", true}, {"until", "soon"}},
       "invalid args `until` for command `microphone_stop`: invalid type: string \"soon\", expected f64"},
      {"insertion_insert_at_cursor", {{"text", "hi"}}, ""},
      {"insertion_insert_at_cursor", {{"text", "hi"}, {"timeoutMs", nullptr}}, ""},
      {"insertion_insert_at_cursor", {{"text", "hi"}, {"timeoutMs", -5}},
       "invalid args `timeoutMs` for command `insertion_insert_at_cursor`: invalid value: integer `-5`, expected u32"},
      {"insertion_insert_at_cursor", {{"timeoutMs", 10}},
       "invalid args `text` for command `insertion_insert_at_cursor`: command insertion_insert_at_cursor missing "
       "required key text"},
      {"launch_set", {{"enabled", true}, {"extra", 1}, {"Enabled", "x"}}, ""},
      {"audio_ducking_apply", {{"percent", 40}}, ""},
      {"audio_ducking_apply", {{"percent", 1e300}},
       "invalid args `percent` for command `audio_ducking_apply`: invalid value: floating point `1e+300`, expected f32"},
      {"island_pin_to_screen_top", {{"topOffset", false}},
       "invalid args `topOffset` for command `island_pin_to_screen_top`: invalid type: boolean `false`, expected f64"},
      {"tray_set_capture_menu", {{"active", true}},
       "invalid args `muted` for command `tray_set_capture_menu`: command tray_set_capture_menu missing required key "
       "muted"},
      {"secrets_get", {{"provider", ""}}, ""},
  };
  for (const auto& c : cases) {
    ran = 0;
    auto reply = run(c.name, c.args);
    ASSERT_TRUE(reply->settled()) << c.name << " " << c.args.dump();
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(reply->ok()) << c.name << " " << c.args.dump() << ": " << reply->error();
      EXPECT_EQ(ran, 1);
    } else {
      EXPECT_FALSE(reply->ok()) << c.name << " " << c.args.dump();
      EXPECT_EQ(reply->error(), c.error) << c.args.dump();
      EXPECT_EQ(ran, 0) << "the body ran for " << c.name << " " << c.args.dump();
    }
  }
}

namespace {

// The commands' argument structs, as a body reads them.
struct MicrophoneStart {
  std::uint32_t sampleRate;
  std::optional<std::string> deviceLabel;
  shell::ChannelPtr channel;
  SORVEL_ARGS(MicrophoneStart, SORVEL_ARG(sampleRate), SORVEL_ARG(deviceLabel), SORVEL_ARG(channel))
};
struct InsertText {
  std::string text;
  std::optional<std::uint32_t> timeoutMs;
  SORVEL_ARGS(InsertText, SORVEL_ARG(text), SORVEL_ARG(timeoutMs))
};
struct Percent {
  float percent;
  SORVEL_ARGS(Percent, SORVEL_ARG(percent))
};
struct MicrophoneStop {
  bool keepWarm;
  std::optional<double> until;
  SORVEL_ARGS(MicrophoneStop, SORVEL_ARG(keepWarm), SORVEL_ARG(until))
};
struct Title {
  std::string title;
  SORVEL_ARGS(Title, SORVEL_ARG(title))
};

}  // namespace

TEST_F(ArgumentTable, BodiesReceiveTheValuesAsRead) {
  ASSERT_TRUE(run("microphone_start", {{"sampleRate", 4294967295LL}, {"channel", "__sorvel_channel__:9"}})->ok());
  auto start = router::unpack<MicrophoneStart>(*last);
  EXPECT_EQ(start.sampleRate, 4294967295u);
  EXPECT_FALSE(start.deviceLabel.has_value());
  EXPECT_EQ(start.channel, app.channel("9"));

  ASSERT_TRUE(run("insertion_insert_at_cursor", {{"text", "héllo"}, {"timeoutMs", 250}})->ok());
  auto insert = router::unpack<InsertText>(*last);
  EXPECT_EQ(insert.text, "héllo");
  EXPECT_EQ(insert.timeoutMs, 250u);

  ASSERT_TRUE(run("audio_ducking_apply", {{"percent", 37.5}})->ok());
  EXPECT_FLOAT_EQ(router::unpack<Percent>(*last).percent, 37.5f);

  ASSERT_TRUE(run("microphone_stop", {{"keepWarm", true}, {"until", 1797495078428.5}})->ok());
  EXPECT_EQ(router::unpack<MicrophoneStop>(*last).until, 1797495078428.5);
  ASSERT_TRUE(run("microphone_stop", {{"keepWarm", true}})->ok());
  EXPECT_FALSE(router::unpack<MicrophoneStop>(*last).until.has_value());
}

TEST(Router, FixedAnswers) {
  FakeApp app;
  struct Case {
    const char* name;
    Json value;
  };
  const Case cases[] = {
      {"platform_is_secure_field", false},
      {"platform_check_accessibility", true},
      {"platform_request_accessibility", true},
      {"microphone_check_permission", "granted"},
      {"system_audio_check_permission", "denied"},
      {"system_audio_request_permission", "denied"},
      {"system_audio_open_settings", nullptr},
      {"system_audio_stop", nullptr},
  };
  for (const auto& c : cases) {
    auto reply = call(app, c.name);
    ASSERT_TRUE(reply->settled()) << c.name << " did not answer before the router returned";
    EXPECT_TRUE(reply->ok()) << c.name << ": " << reply->error();
    EXPECT_EQ(reply->value(), c.value) << c.name;
  }
  auto start = call(app, "system_audio_start");
  EXPECT_EQ(start->error(), "unsupported: system audio capture is macOS only");
  EXPECT_EQ(start->error().size(), 47u);

  // The island window may not call them.
  EXPECT_EQ(call(app, "platform_is_secure_field", Json::object(), "island")->error(),
            "platform_is_secure_field not allowed on window \"island\"");
}

TEST(Router, PoisonedLocksAnswerTheirText) {
  FakeApp app;
  EXPECT_TRUE(call(app, "mic_watcher_set_enabled", {{"enabled", true}})->ok());
  app.states().system_audio.slot.poison_for_test();
  app.states().mic_watcher.slot.poison_for_test();
  EXPECT_EQ(call(app, "system_audio_stop")->error(), "system audio state lock poisoned");
  EXPECT_EQ(call(app, "mic_watcher_set_enabled", {{"enabled", true}})->error(), "mic watcher state lock poisoned");
}

TEST(Router, MuteWritesTheSharedFlag) {
  FakeApp app;
  auto muted = app.states().microphone.muted;
  EXPECT_EQ(call(app, "microphone_set_muted", {{"muted", true}})->value(), nullptr);
  EXPECT_TRUE(muted->load());
  EXPECT_TRUE(call(app, "microphone_set_muted", {{"muted", false}})->ok());
  EXPECT_FALSE(muted->load());
  // A rejected call leaves it alone.
  EXPECT_FALSE(call(app, "microphone_set_muted", {{"muted", 1}})->ok());
  EXPECT_FALSE(muted->load());
}

TEST(Router, FingerprintIsTheHexDigestOfTheIdentifier) {
  EXPECT_EQ(fingerprint_of("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(fingerprint_of(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // Bytes as read: no trimming or case change.
  EXPECT_NE(fingerprint_of("ABC"), fingerprint_of("abc"));
  EXPECT_NE(fingerprint_of("abc "), fingerprint_of("abc"));

  auto fixed = machine_fingerprint([]() -> Result<std::string> { return std::string("abc"); });
  ASSERT_TRUE(fixed);
  EXPECT_EQ(*fixed, fingerprint_of("abc"));
  auto failed = machine_fingerprint([]() -> Result<std::string> { return err("/etc/machine-id: No such file"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "read machine id: /etc/machine-id: No such file");
}

TEST(Router, FingerprintCommandIsStable) {
  FakeApp app;
  auto first = call(app, "fingerprint_get");
  auto second = call(app, "fingerprint_get");
  ASSERT_TRUE(first->settled());
  if (!first->ok()) {
    // No identifier on this machine: the error names the step.
    EXPECT_EQ(first->error().rfind("read machine id: ", 0), 0u) << first->error();
    return;
  }
  auto text = first->value().get<std::string>();
  EXPECT_EQ(text.size(), 64u);
  EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(first->value(), second->value());
}

TEST(Router, BlockingPoolBodyDoesNotDelayUiCommands) {
  FakeApp app;
  auto table = router::default_commands();
  std::atomic<bool> release{false};
  std::thread::id body_thread;
  for (auto& c : table) {
    if (c.name == "insertion_simulate_paste")
      c.body = [&](AppHandle&, const router::Args&) -> Result<Json> {
        body_thread = std::this_thread::get_id();
        // Held until the test lets go; the limit only keeps a broken router from hanging the run.
        auto until = std::chrono::steady_clock::now() + 60s;
        while (!release && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
        return Json("pasted");
      };
  }
  auto slow = std::make_shared<RecordingReply>();
  router::dispatch(app, table, shell::Invocation{"insertion_simulate_paste", Json::object(), "main", true, slow});
  auto fast = std::make_shared<RecordingReply>();
  router::dispatch(app, table, shell::Invocation{"platform_is_secure_field", Json::object(), "main", true, fast});

  // The fast one answered while the slow body is still held: it waited for nothing.
  EXPECT_TRUE(fast->settled());
  EXPECT_FALSE(slow->settled());
  EXPECT_EQ(fast->thread(), std::this_thread::get_id());

  release = true;
  ASSERT_TRUE(slow->wait());
  EXPECT_EQ(slow->value(), "pasted");
  EXPECT_NE(body_thread, std::this_thread::get_id());
}

TEST(Router, PoolCommandsAnswerFromTheirBodies) {
  FakeApp app;
  // The real bodies run: whatever they answer, the reply settles once.
  for (const char* name : {"app_icon_get", "island_metrics", "microphone_request_permission", "audio_ducking_restore"}) {
    auto reply = call(app, name);
    // Some bodies ask the main thread (island_metrics reads the monitors there).
    EXPECT_TRUE(app.main().run_until([&] { return reply->settled(); })) << name << ": no answer";
    EXPECT_EQ(reply->settle_count(), 1) << name;
  }
}

// An ordered call keeps its turn across whatever its body waits for on other
// threads, and gives it up however the call ends: the call that arrived after
// it runs after it, and always runs.
TEST(Router, AnOrderedCallHoldsItsTurnUntilItEndsWhicheverWayItEnds) {
  struct Case {
    const char* name;
    bool ahead_throws;
    std::function<Result<Json>()> ends;
    std::string error;  // empty: answers
  };
  const Case cases[] = {
      {"answers", false, [] { return Result<Json>(Json("first")); }, ""},
      {"fails", false, [] { return Result<Json>(err("refused")); }, "refused"},
      {"throws", false, []() -> Result<Json> { throw std::runtime_error("boom"); }, "tray_set_title: boom"},
      {"its step ahead of the turn throws", true, [] { return Result<Json>(Json("first")); }, "tray_set_title: boom"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeApp app;
    std::promise<void> open;
    std::shared_future<void> gate = open.get_future().share();
    std::atomic<bool> first_ended{false}, second_after_first{false};
    auto table = router::default_commands();
    for (auto& command : table) {
      if (command.name != "tray_set_title") continue;
      command.body = [&](AppHandle&, const router::Args& a) -> Result<Json> {
        if (router::unpack<Title>(a).title == "second") {
          second_after_first = first_ended.load();
          return Json("second");
        }
        gate.wait();
        first_ended = true;
        return c.ends();
      };
      if (c.ahead_throws)
        command.ahead = [&](AppHandle&, const router::Args& a, std::uint64_t) {
          if (router::unpack<Title>(a).title == "first") {
            first_ended = true;
            throw std::runtime_error("boom");
          }
        };
    }
    auto first = std::make_shared<RecordingReply>();
    auto second = std::make_shared<RecordingReply>();
    router::dispatch(app, table, shell::Invocation{"tray_set_title", {{"title", "first"}}, "main", true, first});
    router::dispatch(app, table, shell::Invocation{"tray_set_title", {{"title", "second"}}, "main", true, second});
    if (!c.ahead_throws) {
      EXPECT_FALSE(second->settled()) << "ran while the first call waited";
    }
    open.set_value();
    ASSERT_TRUE(first->wait());
    ASSERT_TRUE(second->wait());
    EXPECT_EQ(first->ok() ? "" : first->error(), c.error);
    EXPECT_EQ(second->value(), "second");
    EXPECT_TRUE(second_after_first);
  }
}

TEST(Router, BodiesThatThrowAnswerAnErrorText) {
  FakeApp app;
  auto table = router::default_commands();
  for (auto& c : table)
    if (c.name == "launch_is_enabled")
      c.body = [](AppHandle&, const router::Args&) -> Result<Json> { throw std::runtime_error("boom"); };
  auto reply = std::make_shared<RecordingReply>();
  router::dispatch(app, table, shell::Invocation{"launch_is_enabled", Json::object(), "main", true, reply});
  EXPECT_EQ(reply->error(), "launch_is_enabled: boom");
}

TEST(Router, ABodysCodeAndDataReachTheReplyThroughAnyContext) {
  struct Case {
    const char* name;
    Error failure;
    Error want;
  };
  const Case cases[] = {
      {"a plain text", err("disk full"), Error{"step: disk full", error_code::kFailed, nullptr}},
      {"a code with data", coded_err(error_code::kPartlyTyped, "typed 1 of 2", Json{{"typed", 1}, {"total", 2}}),
       Error{"step: typed 1 of 2", error_code::kPartlyTyped, Json{{"typed", 1}, {"total", 2}}}},
  };
  for (const auto& c : cases) {
    FakeApp app;
    auto table = router::default_commands();
    for (auto& command : table)
      if (command.name == "launch_is_enabled")
        command.body = [failure = c.failure](AppHandle&, const router::Args&) -> Result<Json> {
          return Result<Json>(failure).context("step");
        };
    auto reply = std::make_shared<RecordingReply>();
    router::dispatch(app, table, shell::Invocation{"launch_is_enabled", Json::object(), "main", true, reply});
    ASSERT_TRUE(reply->settled()) << c.name;
    EXPECT_EQ(reply->failure().text, c.want.text) << c.name;
    EXPECT_EQ(reply->failure().code, c.want.code) << c.name;
    EXPECT_EQ(reply->failure().data, c.want.data) << c.name;
  }
}

TEST(Router, CallsFromOutsideOurPagesAreRefused) {
  FakeApp app;
  auto reply = std::make_shared<RecordingReply>();
  invoke_router(app, shell::Invocation{"platform_is_secure_field", Json::object(), "main", false, reply});
  EXPECT_FALSE(reply->ok());
  EXPECT_EQ(reply->error(), "platform_is_secure_field not allowed outside the application's pages");
}

// Facility calls have one dispatch, the shell's; the router runs none, even a registered one.
TEST(Router, FacilityKeysAreNotItsToRun) {
  FakeApp app;
  bool ran = false;
  app.facilities().add(shell::command<shell::NoArgs>(
      "opener|open_url", [&](ShellHandle&, const shell::Caller&, const shell::NoArgs&, shell::ReplyPtr r) {
        ran = true;
        r->resolve("opened");
      }));
  auto reply = call(app, "opener|open_url", {{"url", "https://sorvel.app"}});
  ASSERT_TRUE(reply->settled());
  EXPECT_EQ(reply->error(), "Command opener|open_url not found");
  EXPECT_FALSE(ran);
}
