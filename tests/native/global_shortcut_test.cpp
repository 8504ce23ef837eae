// The global-shortcut facility over a fake of the platform's key grabs: what a
// page registers is grabbed, one hold is one Pressed and one Released however
// often the key repeats, a refusal leaves nothing grabbed, and a page that
// reloads lets go of its combinations.
#include <gtest/gtest.h>

#include "fakes/fake_app.h"
#include "shell/global_shortcut/global_shortcut.h"
#include "core/json.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <map>
#include <set>
#include <utility>

using namespace sorvel_desktop_lib;
using sorvel_desktop_lib::testing::FakeApp;
using sorvel_desktop_lib::testing::RecordingReply;
namespace mod = platform::key_modifier;

namespace {

// Keys share one number whatever the modifiers, as keycodes do.
struct FakeGrabs : platform::KeyGrabs {
  std::function<void(const platform::KeyGrabEvent&)> on_key;
  std::map<std::string, std::uint32_t> numbers;
  std::set<std::pair<unsigned, std::uint32_t>> held;  // what we grabbed
  std::map<std::string, platform::GrabAnswer::Kind> refusals;  // key name -> answer
  std::set<std::pair<unsigned, std::string>> others;           // taken by another program

  platform::GrabAnswer grab(unsigned modifiers, std::string_view key) override {
    auto refused = refusals.find(std::string(key));
    if (refused != refusals.end()) return {refused->second, 0, "no display here"};
    if (others.count({modifiers, std::string(key)})) return {platform::GrabAnswer::taken_elsewhere, 0, {}};
    auto [it, added] = numbers.emplace(std::string(key), static_cast<std::uint32_t>(numbers.size() + 10));
    EXPECT_TRUE(held.emplace(modifiers, it->second).second) << "grabbed twice: " << key;
    return {platform::GrabAnswer::grabbed, it->second, {}};
  }
  void ungrab(unsigned modifiers, std::uint32_t key) override {
    EXPECT_EQ(held.erase({modifiers, key}), 1u) << "ungrab of what was not grabbed";
  }
  platform::GrabAnswer::Kind probe(unsigned modifiers, std::string_view key) override {
    auto it = numbers.find(std::string(key));
    EXPECT_FALSE(it != numbers.end() && held.count({modifiers, it->second})) << "probed what we hold: " << key;
    ++probes;
    if (others.count({modifiers, std::string(key)})) return platform::GrabAnswer::taken_elsewhere;
    return platform::GrabAnswer::grabbed;
  }
  int probes = 0;
  // The modifiers the keyboard is kept for once the held key is up; 0: not kept.
  unsigned kept = 0;
  void keep_while_held(unsigned modifiers) override { kept = modifiers; }
  void stop_keeping() override { kept = 0; }

  bool holds(unsigned modifiers, const std::string& key) const {
    auto it = numbers.find(key);
    return it != numbers.end() && held.count({modifiers, it->second}) > 0;
  }
  void key(const std::string& name, bool pressed, unsigned modifiers) {
    on_key({numbers.at(name), pressed, modifiers});
  }
};

class GlobalShortcutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shell::global_shortcut::use_key_grabs(app, [this](auto on_key) {
      auto made = std::make_unique<FakeGrabs>();
      made->on_key = std::move(on_key);
      grabs = made.get();
      return made;
    });
    shell::global_shortcut::register_global_shortcut_facility(app.facilities());
  }

  std::shared_ptr<RecordingReply> call(const std::string& key, Json args) {
    auto reply = std::make_shared<RecordingReply>();
    (*app.facilities().find(key))(app, shell::FacilityCall{key, std::move(args), "main", {}}, reply);
    EXPECT_TRUE(reply->settled()) << key;
    return reply;
  }
  std::shared_ptr<RecordingReply> register_on(const std::string& channel, Json shortcuts, Json held_with = nullptr) {
    Json args{{"shortcuts", std::move(shortcuts)}, {"handler", "__sorvel_channel__:" + channel}};
    if (!held_with.is_null()) args["heldWith"] = std::move(held_with);
    return call("global-shortcut|register", std::move(args));
  }
  bool registered(const std::string& shortcut) {
    return call("global-shortcut|is_registered", {{"shortcut", shortcut}})->value() == true;
  }
  std::vector<std::string> heard(const std::string& channel) {
    std::vector<std::string> out;
    for (auto& m : app.channel(channel)->messages())
      out.push_back(m["shortcut"].get<std::string>() + " " + m["state"].get<std::string>());
    return out;
  }

  FakeApp app;
  FakeGrabs* grabs = nullptr;
};

TEST_F(GlobalShortcutTest, OneHoldIsOnePressAndOneReleaseOfTheCombinationHeld) {
  ASSERT_TRUE(register_on("1", Json::array({"Alt+D", "CmdOrCtrl+D"}))->ok());
  EXPECT_TRUE(grabs->holds(mod::alt, "D"));
  EXPECT_TRUE(grabs->holds(mod::control, "D"));

  grabs->key("D", true, mod::alt);
  grabs->key("D", true, mod::alt);  // the key repeating while held
  grabs->key("D", true, mod::alt);
  grabs->key("D", false, 0);        // Alt let go first
  // Another modifier set on the same key is not either combination.
  grabs->key("D", true, mod::alt | mod::shift);
  grabs->key("D", false, mod::alt | mod::shift);
  grabs->key("D", true, mod::control);
  grabs->key("D", false, mod::control);

  EXPECT_EQ(heard("1"), (std::vector<std::string>{"Alt+D Pressed", "Alt+D Released", "CmdOrCtrl+D Pressed",
                                                  "CmdOrCtrl+D Released"}));
  auto first = app.channel("1")->messages();
  EXPECT_NE(first[0]["id"], first[2]["id"]);
  EXPECT_EQ(first[0]["id"], first[1]["id"]);
}

// The page counts a release's tail from the key, not from the message's arrival.
TEST_F(GlobalShortcutTest, EachPressAndReleaseSaysWhenItWasHeard) {
  ASSERT_TRUE(register_on("1", "Alt+D")->ok());
  auto epoch_ms = [] {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
  };
  const double before = epoch_ms();
  grabs->key("D", true, mod::alt);
  const double between = epoch_ms();
  grabs->key("D", false, mod::alt);
  const double after = epoch_ms();
  auto messages = app.channel("1")->messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_GE(messages[0]["at"].get<double>(), before);
  EXPECT_LE(messages[0]["at"].get<double>(), between);
  EXPECT_GE(messages[1]["at"].get<double>(), between);
  EXPECT_LE(messages[1]["at"].get<double>(), after);
}

TEST_F(GlobalShortcutTest, ARefusedCombinationLeavesNothingOfTheCallGrabbed) {
  struct Case {
    platform::GrabAnswer::Kind answer;
    const char* error;
  } cases[] = {
      {platform::GrabAnswer::taken_elsewhere, "shortcut already in use by another application: Alt+E"},
      {platform::GrabAnswer::no_such_key, "shortcut unavailable on this keyboard: Alt+E"},
      {platform::GrabAnswer::unavailable, "global shortcuts unavailable: no display here"},
  };
  for (auto& c : cases) {
    grabs->refusals = {{"E", c.answer}};
    auto reply = register_on("1", Json::array({"Alt+D", "Alt+E"}));
    EXPECT_EQ(reply->error(), c.error);
    EXPECT_TRUE(grabs->held.empty()) << c.error;
    EXPECT_FALSE(registered("Alt+D")) << c.error;
  }
  // The refusal was about that key only.
  grabs->refusals.clear();
  EXPECT_TRUE(register_on("1", Json::array({"Alt+D", "Alt+E"}))->ok());
  EXPECT_TRUE(registered("Alt+E"));
}

TEST_F(GlobalShortcutTest, APageThatReloadsLetsGoOfItsCombinations) {
  ASSERT_TRUE(register_on("1", "Escape")->ok());
  ASSERT_TRUE(register_on("1", "Alt+D")->ok());
  EXPECT_EQ(register_on("2", "escape")->error(), "shortcut already registered: escape");

  app.channel("1")->close();
  app.facilities().page_replaced(app, "main");
  EXPECT_TRUE(grabs->held.empty());

  ASSERT_TRUE(register_on("2", "Escape")->ok());
  grabs->key("Escape", true, 0);
  grabs->key("Escape", false, 0);
  EXPECT_EQ(heard("2"), (std::vector<std::string>{"Escape Pressed", "Escape Released"}));
  EXPECT_TRUE(heard("1").empty());

  ASSERT_TRUE(call("global-shortcut|unregister", {{"shortcuts", "Escape"}})->ok());
  EXPECT_FALSE(registered("Escape"));
  EXPECT_TRUE(grabs->held.empty());
}

// The user holds Alt+D (our grab of D keeps the keyboard) and presses Escape:
// the press carries Alt, and must still cancel.
TEST_F(GlobalShortcutTest, EscapeHeldWithACombinationCountsUnderItsModifiers) {
  ASSERT_TRUE(register_on("dictation", "Ctrl+Alt+D")->ok());
  ASSERT_TRUE(register_on("esc", "Escape", "Ctrl+Alt+D")->ok());
  for (unsigned m : {0u, mod::alt, mod::control, mod::alt | mod::control}) EXPECT_TRUE(grabs->holds(m, "Escape")) << m;

  struct Press {
    unsigned modifiers;
    bool heard;
  } presses[] = {
      {0, true}, {mod::alt, true}, {mod::control, true}, {mod::control | mod::alt, true},
      {mod::shift, false}, {mod::alt | mod::super, false},
  };
  std::vector<std::string> expected;
  for (auto& p : presses) {
    grabs->key("Escape", true, p.modifiers);
    grabs->key("Escape", false, 0);
    if (p.heard) expected.insert(expected.end(), {"Escape Pressed", "Escape Released"});
  }
  EXPECT_EQ(heard("esc"), expected);
  EXPECT_TRUE(heard("dictation").empty());

  ASSERT_TRUE(call("global-shortcut|unregister", {{"shortcuts", "Escape"}})->ok());
  EXPECT_EQ(grabs->held.size(), 1u) << "only the dictation combination stays grabbed";
  EXPECT_TRUE(grabs->holds(mod::control | mod::alt, "D"));
}

TEST_F(GlobalShortcutTest, AHeldModifierSetAnotherProgramHoldsIsStillHeardAndNotReleased) {
  // A window manager that keeps Alt+Escape for itself.
  grabs->others = {{mod::alt, "Escape"}};
  ASSERT_TRUE(register_on("esc", "Escape", "Alt+D")->ok());
  EXPECT_TRUE(grabs->holds(0, "Escape"));
  EXPECT_FALSE(grabs->holds(mod::alt, "Escape"));
  // It reaches us anyway while Alt+D is held, through the grab of D.
  grabs->key("Escape", true, mod::alt);
  grabs->key("Escape", false, mod::alt);
  EXPECT_EQ(heard("esc"), (std::vector<std::string>{"Escape Pressed", "Escape Released"}));
  // The fake fails the test on an ungrab of something never grabbed.
  ASSERT_TRUE(call("global-shortcut|unregister", {{"shortcuts", "Escape"}})->ok());
  EXPECT_TRUE(grabs->held.empty());
}

// D let go with Alt still down, in the dictation's tail: Alt+Escape is still
// ours to hear, not the window manager's that holds it.
TEST_F(GlobalShortcutTest, WhileEscapeIsBoundTheKeyboardIsKeptForTheHeldCombinationsModifiers) {
  grabs->others = {{mod::alt, "Escape"}};
  ASSERT_TRUE(register_on("dictation", "Alt+D")->ok());
  grabs->key("D", true, mod::alt);
  EXPECT_EQ(grabs->kept, 0u) << "nothing to keep it for without Escape";
  ASSERT_TRUE(register_on("esc", "Escape", "Alt+D")->ok());
  EXPECT_EQ(grabs->kept, mod::alt) << "Escape bound while D is down";
  grabs->key("D", false, mod::alt);
  EXPECT_EQ(grabs->kept, mod::alt) << "the platform lets go once Alt is up too";
  grabs->key("Escape", true, mod::alt);
  grabs->key("Escape", false, mod::alt);
  EXPECT_EQ(heard("esc"), (std::vector<std::string>{"Escape Pressed", "Escape Released"}));
  ASSERT_TRUE(call("global-shortcut|unregister", {{"shortcuts", "Escape"}})->ok());
  EXPECT_EQ(grabs->kept, 0u) << "with Escape gone the keyboard goes with the key";

  // Escape bound first, then the combination pressed.
  ASSERT_TRUE(register_on("esc", "Escape", "Alt+D")->ok());
  EXPECT_EQ(grabs->kept, 0u) << "nothing is held";
  grabs->key("D", true, mod::alt);
  EXPECT_EQ(grabs->kept, mod::alt);
  // A page that goes away takes its Escape with it.
  app.channel("esc")->close();
  EXPECT_FALSE(registered("Escape"));
  EXPECT_EQ(grabs->kept, 0u);
}

TEST_F(GlobalShortcutTest, AHeldModifierSetNeverTakesAnotherOfOurCombinations) {
  ASSERT_TRUE(register_on("other", "Alt+Escape")->ok());
  ASSERT_TRUE(register_on("esc", "Escape", "Alt+D")->ok());
  grabs->key("Escape", true, mod::alt);
  grabs->key("Escape", false, mod::alt);
  EXPECT_EQ(heard("other"), (std::vector<std::string>{"Alt+Escape Pressed", "Alt+Escape Released"}));
  EXPECT_TRUE(heard("esc").empty());
  ASSERT_TRUE(call("global-shortcut|unregister", {{"shortcuts", "Escape"}})->ok());
  EXPECT_TRUE(grabs->holds(mod::alt, "Escape")) << "Alt+Escape is still the other binding's";
  // And the other way round: what the Escape binding hears cannot be registered over it.
  ASSERT_TRUE(register_on("esc", "Escape", "Ctrl+D")->ok());
  EXPECT_EQ(register_on("x", "Ctrl+Escape")->error(), "shortcut already registered: Ctrl+Escape");
  EXPECT_EQ(register_on("x", "Escape", "Ctrl+D+")->error(), "invalid shortcut: Ctrl+D+");
}

TEST_F(GlobalShortcutTest, AvailableIsFalseOnlyForWhatAnotherProgramHolds) {
  grabs->others = {{mod::control | mod::alt, "J"}};
  ASSERT_TRUE(register_on("1", "Alt+D")->ok());
  ASSERT_TRUE(register_on("1", "Escape", "Alt+D")->ok());
  struct Case {
    const char* shortcut;
    bool available;
  } cases[] = {
      {"Ctrl+Alt+J", false}, {"Ctrl+Alt+K", true}, {"Ctrl+J", true},
      // Ours already, so not asked of the platform (a test grab would let ours go).
      {"Alt+D", true}, {"Alt+Escape", true},
  };
  for (auto& c : cases) EXPECT_EQ(call("global-shortcut|is_available", {{"shortcut", c.shortcut}})->value(), c.available) << c.shortcut;
  EXPECT_EQ(grabs->probes, 3);
  EXPECT_EQ(call("global-shortcut|is_available", {{"shortcut", "Alt+"}})->error(), "invalid shortcut: Alt+");
  EXPECT_EQ(call("global-shortcut|is_available", Json::object())->error(),
            "invalid args `shortcut` for command `global-shortcut|is_available`: command global-shortcut|is_available "
            "missing required key shortcut");
}

}  // namespace

// The table the page's grammar is tested against too: whatever the page
// takes without a native listener, the facility binds.
TEST(ShortcutComboTable, TheFacilityBindsWhatTheSharedTableSays) {
  std::ifstream in(std::string(SORVEL_SOURCE_DIR) + "/tests/shared/shortcut-combos.json");
  ASSERT_TRUE(in) << "tests/shared/shortcut-combos.json";
  std::stringstream text;
  text << in.rdbuf();
  auto table = parse_json(text.str());
  ASSERT_TRUE(table.ok());
  ASSERT_FALSE(table.value()["rows"].empty());
  for (const auto& row : table.value()["rows"]) {
    auto combo = row["combo"].get<std::string>();
    EXPECT_EQ(shell::global_shortcut::parse_combo(combo).ok(), row["host"].get<bool>()) << combo;
  }
}
