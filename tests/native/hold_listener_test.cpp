// The host's combination grammar (stricter than the page's: its own table)
// and the state kept by the four commands where no listener can run.
#include "hold_listener/hold_listener.h"

#include <gtest/gtest.h>

#include <functional>

namespace sorvel_desktop_lib::hold_listener {
namespace {

TEST(HoldComboParser, AcceptsAndRefusesPerTheHostGrammar) {
  struct Case {
    std::string combo;
    std::string error;  // empty: valid
  };
  const Case cases[] = {
      {"Alt+D", ""},
      {"Fn", ""},
      {"Ctrl+Alt", ""},
      {"Alt+F09", ""},
      {"Shift+F012", ""},
      {"CmdOrCtrl+Space", ""},
      {"Super+Backspace", ""},
      {"", "empty token"},
      {"Alt+", "empty token"},
      {"+Alt", "empty token"},
      {"Ctrl++A", "empty token"},
      {"Ctrl+ctrl+", "empty token"},
      {"Cmd+Meta+D", "duplicate modifier"},
      {"Super+CmdOrCtrl", "duplicate modifier"},
      {"Ctrl+Ctrl", "duplicate modifier"},
      {"Ctrl+a", "unsupported key"},
      {"ctrl+A", "unsupported key"},
      {"Ctrl+A+b", "unsupported key"},
      {"Alt+F13", "unsupported key"},
      {"Alt+F0", "unsupported key"},
      {"Alt+F256", "unsupported key"},
      {"Alt+Enter", "unsupported key"},
      {"Alt+ D", "unsupported key"},
      {"Ctrl+A+B", "multiple keys"},
      {"A+Ctrl+A", "multiple keys"},
      {"A", "native shortcut requires a modifier"},
      {"F5", "native shortcut requires a modifier"},
      {"Escape", "native shortcut requires a modifier"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_hold_combo(c.combo);
    if (c.error.empty())
      EXPECT_TRUE(parsed.ok()) << c.combo << ": " << (parsed.ok() ? "" : parsed.error());
    else
      EXPECT_EQ(parsed.ok() ? "valid" : parsed.error(), "invalid_combo:" + c.error) << c.combo;
  }
}

TEST(HoldComboParser, KeepsTheKeyAsWrittenAndFoldsMetaNames) {
  auto parsed = parse_hold_combo("Super+Shift+F01");
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->key, std::optional<std::string>("F01"));
  EXPECT_EQ(parsed->modifiers, (std::set<HoldModifier>{HoldModifier::meta, HoldModifier::shift}));
  auto mods_only = parse_hold_combo("Fn+Ctrl");
  ASSERT_TRUE(mods_only.ok());
  EXPECT_FALSE(mods_only->key.has_value());
}

TEST(HoldListenerCommands, AnswerUnsupportedAndNeverKeepARefusedWish) {
  HoldListenerState state;
  auto text = [](const Status& s) { return s.ok() ? std::string("null") : s.error(); };
  struct Step {
    const char* name;
    std::function<Status()> run;
    std::string answer;
    bool armed;
    bool capturing;
  };
  const Step steps[] = {
      {"arm Alt+D", [&] { return hold_listener_arm(state, "Alt+D"); }, "unsupported_platform", false, false},
      {"stop capture", [&] { return hold_listener_stop_capture(state); }, "null", false, false},
      {"arm modifiers only", [&] { return hold_listener_arm(state, "Ctrl+Alt"); }, "unsupported_platform", false, false},
      {"arm invalid", [&] { return hold_listener_arm(state, "Alt+"); }, "invalid_combo:empty token", false, false},
      {"start capture", [&] { return hold_listener_start_capture(state); }, "unsupported_platform", false, false},
      {"start capture again", [&] { return hold_listener_start_capture(state); }, "unsupported_platform", false, false},
      {"disarm", [&] { return hold_listener_disarm(state); }, "null", false, false},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(text(s.run()), s.answer) << s.name;
    std::lock_guard guard(state.lock);
    EXPECT_EQ(state.armed.has_value(), s.armed) << s.name;
    EXPECT_EQ(state.capturing, s.capturing) << s.name;
    EXPECT_FALSE(state.listener.has_value()) << s.name;
  }
}

TEST(HoldListenerCommands, ARefusedArmPutsThePreviousCombinationBack) {
  HoldListenerState state;
  auto previous = parse_hold_combo("Fn");
  ASSERT_TRUE(previous.ok());
  state.armed = *previous;
  EXPECT_EQ(hold_listener_arm(state, "Alt+D").error(), "unsupported_platform");
  EXPECT_EQ(state.armed, std::optional<HoldCombo>(*previous));
  EXPECT_EQ(hold_listener_arm(state, "Alt+d").error(), "invalid_combo:unsupported key");
  EXPECT_EQ(state.armed, std::optional<HoldCombo>(*previous));
  // With a wish already held, stopping capture still reports that nothing can listen.
  EXPECT_EQ(hold_listener_stop_capture(state).error(), "unsupported_platform");
  EXPECT_TRUE(hold_listener_disarm(state).ok());
  EXPECT_FALSE(state.armed.has_value());
}

}  // namespace
}  // namespace sorvel_desktop_lib::hold_listener
