// Typing and paste logic over a recording synthesizer: what is typed, how a
// failure part-way is counted, Control always released, and the input thread.
#include "fakes/fake_keyboard_synth.h"
#include "insertion/insertion.h"
#include "platform/unicode.h"
#include "wait_until.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <future>

namespace sorvel_desktop_lib::insertion {
namespace {

using namespace std::chrono_literals;
using testing::SynthLog;
using testing::fake_synth_factory;

// The text after its first `n` code points.
std::string after_code_points(const std::string& text, std::size_t n) {
  // Works in code points because that is the unit of the typed count in a failure. With n at or
  // past the end the result is empty.
  std::u32string cps = platform::decode_utf8(text);
  std::string out;
  for (std::size_t i = n; i < cps.size(); ++i) platform::append_utf8(out, cps[i]);
  return out;
}

// The worker is local, so it is gone before the caller looks at the log. Callers rely on that: the
// synthesizer is discarded only after the answer, and they expect the discard to be recorded
// already.
Status type_with_fake(const std::string& text, const std::shared_ptr<SynthLog>& log) {
  InputWorker worker;
  return insert_at_cursor(worker, fake_synth_factory(log), text);
}

// The input thread writes the log, so the text is copied out under its mutex.
std::string typed(const std::shared_ptr<SynthLog>& log) {
  std::lock_guard guard(log->mutex);
  return log->typed;
}

TEST(InsertionTyping, TypesTextWithLineBreaksNormalisedAndControlsDropped) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  // The third text needs its length of 13 because it contains a NUL, where a plain C string would
  // end. Its literals are split so that a letter such as b is not read as another hex digit of the
  // escape before it. Only the escape byte itself is dropped, so "[31m" stays. In the second text
  // CR CR LF makes two line breaks, the lone CR and then the pair. The last row sits just above
  // the C1 range, which ends at U+009F.
  const Case cases[] = {
      {"accents, tab, newline, euro, emoji", "h\xC3\xA9llo\tw\xC3\xB6rld\n\xE2\x82\xAC \xF0\x9F\x98\x80",
       "h\xC3\xA9llo\tw\xC3\xB6rld\n\xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"CRLF and lone CR", "a\r\nb\rc\r\r\nd", "a\nb\nc\n\nd"},
      {"C0 controls and DEL", std::string("a\x01" "b\x1b[31mc\x7f" "d\x00" "e", 13), "ab[31mcde"},
      {"C1 controls (NEL, CSI)", "x\xC2\x85y\xC2\x9Bz", "xyz"},
      {"no-break space and C1 neighbours kept", "\xC2\xA0\xC2\xA1", "\xC2\xA0\xC2\xA1"},
  };
  for (const auto& c : cases) {
    auto log = std::make_shared<SynthLog>();
    auto status = type_with_fake(c.text, log);
    EXPECT_TRUE(status.ok()) << c.name << ": " << (status.ok() ? "" : status.error());
    EXPECT_EQ(typed(log), c.expected) << c.name;
  }
}

TEST(InsertionTyping, FailurePartWayCountsCodePointsConsumedSoTheRestCanBePasted) {
  struct Case {
    const char* name;
    std::string text;
    int fail_at;  // synthesizer step that fails
    std::size_t typed_count;
    std::size_t total;
  };
  // Steps count from 0 and cover only what is really sent, while typed_count covers the source
  // text. In the third row step 0 types a, the control takes no step, and step 1 fails on b, so 2
  // of 4 are consumed. CRLF is one step but two code points: failing at step 1 leaves 1 consumed,
  // failing at step 2 leaves 3.
  const Case cases[] = {
      {"plain", "abc", 1, 1, 3},
      {"first character", "abc", 0, 0, 3},
      {"dropped control before the failure counts as consumed", "a\x01" "bc", 1, 2, 4},
      {"CRLF fails as one line break", "x\r\ny", 1, 1, 4},
      {"after CRLF", "x\r\ny", 2, 3, 4},
      {"code points, not bytes or UTF-16 units", "\xF0\x9F\x98\x80\xC3\xA9z", 2, 2, 3},
  };
  for (const auto& c : cases) {
    auto log = std::make_shared<SynthLog>();
    log->fail_at = c.fail_at;
    log->cause = "the X server refused a key event";
    auto status = type_with_fake(c.text, log);
    ASSERT_FALSE(status.ok()) << c.name;
    EXPECT_EQ(status.error(), fmt::format("type text: typed {} of {} characters: the X server refused a key event",
                                          c.typed_count, c.total))
        << c.name;
    // The page reads the counts from the code's data, never from the text.
    EXPECT_EQ(status.failure().code, error_code::kPartlyTyped) << c.name;
    EXPECT_EQ(status.failure().data, (Json{{"typed", c.typed_count}, {"total", c.total}})) << c.name;
    // What went out plus the rest, typed again, is the whole text once.
    auto rest_log = std::make_shared<SynthLog>();
    ASSERT_TRUE(type_with_fake(after_code_points(c.text, c.typed_count), rest_log).ok());
    auto whole_log = std::make_shared<SynthLog>();
    ASSERT_TRUE(type_with_fake(c.text, whole_log).ok());
    // This is why a typed CRLF must count as two. For "x\r\ny" failing on y, a count of 2 would
    // leave "\ny" to be typed again and the line break would appear twice.
    EXPECT_EQ(typed(log) + typed(rest_log), typed(whole_log)) << c.name;
    // A failed run must still end by discarding its synthesizer.
    EXPECT_EQ(log->snapshot().back(), "discard") << c.name;
  }
}

// Keys our own key grab (or a held modifier) took never reached the window:
// typing goes on from the first of them, and a text whose later keys arrived
// past a hole fails with the count that did arrive in order.
TEST(InsertionTyping, KeysThatWentAstrayAreTypedAgainFromTheFirstLost) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<SynthLog::Loss> losses;
    std::string error;  // empty: success, the whole text in the window
  };
  // The second number of a loss is the index of the first lost character: 3 in "abc\nde" is the
  // line break. A loss with an empty text is recovered by typing again from there. One with a text
  // ends the run with that text as the cause, and a loss from 2 is reported as 2 typed.
  const Case cases[] = {
      {"lost amid the text", "abcdef", {{4, 2, ""}}, ""},
      {"the last characters, a line break among them", "abc\nde", {{6, 3, ""}}, ""},
      {"lost twice", "abcdef", {{3, 1, ""}, {5, 5, ""}}, ""},
      {"later keys arrived past the hole", "abcdef", {{4, 2, "keys arrived past a hole"}},
       "type text: typed 2 of 6 characters: keys arrived past a hole"},
  };
  for (const auto& c : cases) {
    auto log = std::make_shared<SynthLog>();
    log->losses = c.losses;
    auto status = type_with_fake(c.text, log);
    EXPECT_EQ(status.ok() ? "" : status.error(), c.error) << c.name;
    if (c.error.empty()) {
      // Equality also catches a recovery that starts too early, since repeated characters would
      // show up here.
      EXPECT_EQ(typed(log), c.text) << c.name;
    } else {
      EXPECT_EQ(status.failure().code, error_code::kPartlyTyped) << c.name;
      // The counts are written out for the single failing row; another failing row would need its
      // own.
      EXPECT_EQ(status.failure().data, (Json{{"typed", 2}, {"total", 6}})) << c.name;
    }
  }
}

TEST(InsertionTyping, EmptyTextSendsNothingAndOpensNoSynthesizer) {
  auto log = std::make_shared<SynthLog>();
  EXPECT_TRUE(type_with_fake("", log).ok());
  // The factory must not even be called, so empty text succeeds without any synthesizer being
  // available.
  EXPECT_EQ(log->opened, 0);
  EXPECT_TRUE(log->snapshot().empty());
}

TEST(InsertionTyping, RunsOnTheInputThreadWithAFreshSynthesizerEachTime) {
  auto log = std::make_shared<SynthLog>();
  InputWorker worker;
  ASSERT_TRUE(insert_at_cursor(worker, fake_synth_factory(log), "a").ok());
  ASSERT_TRUE(insert_at_cursor(worker, fake_synth_factory(log), "b").ok());
  worker.stop();  // the last synthesizer is discarded after the answer
  EXPECT_NE(log->thread, std::this_thread::get_id());
  EXPECT_EQ(log->opened, 2);
  // The order matters as well as the count: the first synthesizer is discarded before the second
  // one types.
  EXPECT_EQ(log->snapshot(), (std::vector<std::string>{"enter a", "discard", "enter b", "discard"}));
}

// The look-ahead: the next task types with the synthesizer connected ahead,
// begun before its first key; the one after opens its own.
TEST(InsertionTyping, TheNextTaskTypesWithTheSynthesizerConnectedAhead) {
  for (bool paste : {false, true}) {
    SCOPED_TRACE(paste ? "paste" : "typing");
    // Two logs tell the synthesizers apart: whatever lands in ahead came from the prepared one,
    // whatever lands in fresh from one the task opened itself.
    auto ahead = std::make_shared<SynthLog>();
    auto fresh = std::make_shared<SynthLog>();
    InputWorker worker;
    ASSERT_TRUE(prepare_insertion(worker, fake_synth_factory(ahead)).ok());
    if (paste) ASSERT_TRUE(simulate_paste(worker, fake_synth_factory(fresh)).ok());
    else ASSERT_TRUE(insert_at_cursor(worker, fake_synth_factory(fresh), "a").ok());
    // This has to be checked before the second insertion, which does open a fresh one.
    EXPECT_EQ(fresh->opened, 0);
    ASSERT_TRUE(insert_at_cursor(worker, fake_synth_factory(fresh), "b").ok());
    worker.stop();
    EXPECT_EQ(ahead->opened, 1);
    EXPECT_EQ(fresh->opened, 1);
    // Only the synthesizer connected ahead records a "begin"; the fresh one starts directly with
    // its key.
    std::vector<std::string> first{"begin", "enter a", "discard"};
    if (paste) first = {"begin", "press control", "click v", "release control", "discard"};
    EXPECT_EQ(ahead->snapshot(), first);
    EXPECT_EQ(fresh->snapshot(), (std::vector<std::string>{"enter b", "discard"}));
  }
}

TEST(InsertionTyping, ASynthesizerConnectedAheadThatNoTaskUsedGoesWithTheWorker) {
  auto ahead = std::make_shared<SynthLog>();
  {
    InputWorker worker;
    ASSERT_TRUE(prepare_insertion(worker, fake_synth_factory(ahead)).ok());
    ASSERT_TRUE(prepare_insertion(worker, fake_synth_factory(ahead)).ok());  // the first one goes
    // This task queues behind both preparations, so once it has run they are finished. The single
    // discard seen then belongs to the first synthesizer, while the second is still waiting for a
    // task and goes only when the worker leaves its scope.
    std::promise<void> behind;
    ASSERT_TRUE(worker.post([&] { behind.set_value(); }));
    behind.get_future().wait();
    EXPECT_EQ(ahead->snapshot(), std::vector<std::string>{"discard"});
  }
  EXPECT_EQ(ahead->opened, 2);
  EXPECT_EQ(ahead->snapshot(), (std::vector<std::string>{"discard", "discard"}));
}

TEST(InsertionPaste, PressesControlClicksVAndReleasesControlEvenAfterAFailure) {
  struct Case {
    const char* name;
    int fail_at;
    std::string error;  // empty: success
    std::vector<std::string> steps;
  };
  // fail_at counts the steps press, click and release from 0, and -1 means no failure. If the
  // press fails, Control is not down and no release follows. If the click or the release fails,
  // Control is still held, so the discard has to release it, and the error names the step that
  // failed first.
  const Case cases[] = {
      {"success", -1, "", {"press control", "click v", "release control", "discard"}},
      {"press fails", 0, "press: boom", {"press control (failed)", "discard"}},
      {"click fails", 1, "click v: boom",
       {"press control", "click v (failed)", "release control (discard)", "discard"}},
      {"release fails", 2, "release: boom",
       {"press control", "click v", "release control (failed)", "release control (discard)", "discard"}},
      {"taken by our own key grab: sent again", -1, "",
       {"press control", "click v", "release control", "lost from 0", "press control", "click v", "release control",
        "discard"}},
  };
  for (const auto& c : cases) {
    auto log = std::make_shared<SynthLog>();
    log->fail_at = c.fail_at;
    // The loss is chosen by the word "grab" in the case name, so renaming that row would silently
    // remove it. The loss starts at 0, so the whole chord is sent again, not just the v.
    if (std::string(c.name).find("grab") != std::string::npos) log->losses = {{1, 0, ""}};
    log->cause = "boom";
    InputWorker worker;
    auto status = simulate_paste(worker, fake_synth_factory(log));
    // Every key is up by the answer; the synthesizer itself goes after it.
    EXPECT_TRUE(log->held.empty()) << c.name;
    // The discard follows the answer, so the steps are complete only once the worker has stopped.
    worker.stop();
    EXPECT_EQ(status.ok() ? "" : status.error(), c.error) << c.name;
    EXPECT_EQ(log->snapshot(), c.steps) << c.name;
    EXPECT_TRUE(log->held.empty()) << c.name;
  }
}

TEST(InsertionDispatch, StoppedWorkerAndDroppedTaskAnswerWithTheirOwnTexts) {
  auto log = std::make_shared<SynthLog>();
  InputWorker stopped;
  stopped.stop();
  auto refused = insert_at_cursor(stopped, fake_synth_factory(log), "abc");
  ASSERT_FALSE(refused.ok());
  // rfind with position 0 tests for a prefix. The prefix separates a task that was never accepted
  // from one accepted and then dropped, which is checked at the end.
  EXPECT_EQ(refused.error().rfind("input thread dispatch: ", 0), 0u) << refused.error();
  EXPECT_EQ(log->opened, 0);

  // A task still queued when the worker stops is dropped unanswered.
  InputWorker worker;
  std::atomic<bool> running{false}, release{false};
  // This task keeps the input thread busy until release is set, so the insertion posted next has
  // to stay in the queue.
  ASSERT_TRUE(worker.post([&] {
    running = true;
    sorvel_test_wait::wait_until([&] { return release.load(); }, 10s);
  }));
  ASSERT_TRUE(sorvel_test_wait::wait_until([&] { return running.load(); }, 5s));
  auto typing = std::async(std::launch::async, [&] { return insert_at_cursor(worker, fake_synth_factory(log), "abc"); });
  ASSERT_TRUE(sorvel_test_wait::wait_until([&] { return worker.queued() == 1; }, 5s));
  // stop waits for the running task, and that task waits for release, so calling it on this thread
  // would block before release could be set.
  std::thread stopper([&] { worker.stop(); });
  // The input thread is still held by the first task, so an empty queue here means the insertion
  // was dropped and not started. Setting release any earlier could let it run.
  ASSERT_TRUE(sorvel_test_wait::wait_until([&] { return worker.queued() == 0; }, 5s));
  release = true;
  stopper.join();
  auto dropped = typing.get();
  ASSERT_FALSE(dropped.ok());
  EXPECT_EQ(dropped.error().rfind("input thread reply: ", 0), 0u) << dropped.error();
  EXPECT_EQ(log->opened, 0);
}

// The page classifies failures by these words; our own wording must not
// trigger them.
TEST(InsertionDispatch, OwnErrorWordingAvoidsTheClassifierWords) {
  std::vector<std::string> texts;
  InputWorker stopped;
  stopped.stop();
  texts.push_back(insert_at_cursor(stopped, fake_synth_factory(std::make_shared<SynthLog>()), "a").error());
  texts.push_back(simulate_paste(stopped, fake_synth_factory(std::make_shared<SynthLog>())).error());
  InputWorker worker;
  // Stands for a synthesizer that cannot be opened, so the error arises before any key is sent.
  auto no_synth = [] { return Result<std::unique_ptr<platform::KeyboardSynth>>(err("cannot open the X display")); };
  texts.push_back(insert_at_cursor(worker, no_synth, "a").error());
  texts.push_back(simulate_paste(worker, no_synth).error());
  // Three steps suit both ways: press, click and release for the paste, and one for each letter of
  // "abc". A shorter text would not reach step 2 and would succeed.
  for (int step = 0; step < 3; ++step) {
    for (bool paste : {true, false}) {
      auto log = std::make_shared<SynthLog>();
      log->fail_at = step;
      // A neutral cause, so that a forbidden word found below can only come from our own wording.
      log->cause = "x";
      auto status = paste ? simulate_paste(worker, fake_synth_factory(log))
                          : insert_at_cursor(worker, fake_synth_factory(log), "abc");
      ASSERT_FALSE(status.ok());
      texts.push_back(status.error());
    }
  }
  // Each text is copied because it is lower-cased in place, and the original wording is compared
  // afterwards.
  for (auto text : texts) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const char* word : {"timeout", "caret", "permission", "accessibility"})
      EXPECT_EQ(text.find(word), std::string::npos) << text;
  }
  // Index 2 is the first text added after the two from the stopped worker, so the order of the
  // push_back calls above matters.
  EXPECT_EQ(texts[2], "keyboard synthesizer: cannot open the X display");
}

}  // namespace
}  // namespace sorvel_desktop_lib::insertion
