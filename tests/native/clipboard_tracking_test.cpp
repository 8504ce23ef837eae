// Whether a tracked clipboard write was read: the paste fallback restores the
// user's clipboard on this answer and reports a paste nobody read as failed.
#include "shell/clipboard/tracked_write.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

using namespace sorvel_desktop_lib::shell::clipboard;

namespace {

// Events, in order, around one wait on the first write:
//   s  the target reads the first write     c  another program takes the clipboard
//   m  a clipboard manager reads it          p  the target's process reads it
//                                               through another connection
//   n  a newer write of ours                 e  the wait's bound passes
//   S  someone reads the newer write
struct Row {
  const char* name;
  std::string before;
  std::string after;
  std::vector<std::string> answers;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class ClipboardTracking : public ::testing::TestWithParam<Row> {};

TEST_P(ClipboardTracking, AnswersOnceWithWhatHappenedToTheWrite) {
  const Row& row = GetParam();
  using sorvel_desktop_lib::platform::Program;
  const Program kTarget{0x400000, 4100}, kTargetsOtherConnection{0x800000, 4100}, kManager{0x600000, 4200};
  TrackedWrites writes;
  std::uint64_t first = writes.begin(kTarget);
  std::uint64_t newer = 0;
  std::uint64_t token = 0;
  std::vector<std::string> answers;
  auto play = [&](const std::string& events) {
    for (char event : events) {
      if (event == 's') writes.served(first, kTarget);
      if (event == 'm') writes.served(first, kManager);
      if (event == 'p') writes.served(first, kTargetsOtherConnection);
      if (event == 'c') writes.cleared(newer ? newer : first);
      if (event == 'n') newer = writes.begin(kTarget);
      if (event == 'S') writes.served(newer, kTarget);
      if (event == 'e') writes.expire(token);
    }
  };
  play(row.before);
  token = writes.wait(first, [&](Taken taken) { answers.emplace_back(taken_name(taken)); });
  play(row.after);
  EXPECT_EQ(answers, row.answers);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClipboardTracking,
    ::testing::Values(
        Row{"ReadBeforeTheWait", "s", "e", {"served"}},
        Row{"ReadWhileWaiting", "", "se", {"served"}},
        Row{"ReadTwice", "", "sse", {"served"}},
        Row{"NobodyReads", "", "e", {"not_served"}},
        Row{"AnotherOwnerFirst", "", "cse", {"replaced"}},
        Row{"ReadThenTheUserCopies", "sc", "", {"served"}},
        Row{"OnlyAClipboardManagerReads", "m", "me", {"not_served"}},
        Row{"AClipboardManagerReadsThenTheTarget", "m", "se", {"served"}},
        Row{"AClipboardManagerReadsThenTakesTheClipboard", "", "mc", {"replaced"}},
        Row{"TheTargetsProcessReadsThroughAnotherConnection", "", "pe", {"served"}},
        Row{"AClipboardManagerReadsThenTheTargetsOtherConnection", "m", "pe", {"served"}},
        Row{"ReplacedBeforeTheWait", "c", "", {"replaced"}},
        Row{"ANewerWriteOfOursWhileWaiting", "", "nSe", {"replaced"}},
        Row{"ANewerWriteBeforeTheWait", "nS", "", {"replaced"}},
        Row{"AReadOfTheOldWriteDoesNotCountForTheNew", "n", "s", {"replaced"}}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

TEST(ClipboardTracking, AWaitOnAWriteNeverMadeIsReplaced) {
  TrackedWrites writes;
  std::vector<Taken> answers;
  EXPECT_EQ(writes.wait(7, [&](Taken taken) { answers.push_back(taken); }), 0u);
  EXPECT_EQ(answers, std::vector<Taken>{Taken::replaced});
}

TEST(ClipboardTracking, AWriteForNoKnownProgramIsTakenByAnyRead) {
  TrackedWrites writes;
  std::uint64_t id = writes.begin({});
  std::vector<Taken> answers;
  writes.wait(id, [&](Taken taken) { answers.push_back(taken); });
  writes.served(id, {0x600000, 4200});
  EXPECT_EQ(answers, std::vector<Taken>{Taken::served});
}

TEST(ClipboardTracking, TwoWaitersOnOneWriteBothHearAndEachBoundIsItsOwn) {
  TrackedWrites writes;
  std::uint64_t id = writes.begin();
  std::vector<std::string> heard;
  std::uint64_t a = writes.wait(id, [&](Taken t) { heard.push_back("a:" + std::string(taken_name(t))); });
  writes.wait(id, [&](Taken t) { heard.push_back("b:" + std::string(taken_name(t))); });
  writes.expire(a);
  writes.served(id);
  EXPECT_EQ(heard, (std::vector<std::string>{"a:not_served", "b:served"}));
}

}  // namespace
