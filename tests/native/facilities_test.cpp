// What the pages' capability grants and what the shell answers agree: a
// granted key has a handler or is listed as not built, every handler is
// reachable, and the scripts that run in our pages call only granted keys.
#include "fakes/fake_app.h"
#include "lib/router.h"
#include "shell/facilities.h"
#include "shell/permissions/permissions.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>

using namespace sorvel_desktop_lib;
using namespace sorvel_desktop_lib::testing;

namespace {

struct Shell {
  Shell() { shell::register_all_facilities(registry); }
  shell::FacilityRegistry registry;
  permissions::Capability capability = permissions::resolve_capability(build_app_context().value().addresses);
  bool granted(const std::string& key) const { return capability.grants.count(key) > 0; }
};

// Facility keys named as string literals in the files under `folder` whose
// names end with one of `suffixes`, by file.
std::map<std::string, std::set<std::string>> keys_named_in(const std::filesystem::path& folder,
                                                          std::vector<std::string> suffixes) {
  static const std::regex literal(R"(['"`]([a-z][a-z-]*\|[a-z_]+)['"`])");
  std::map<std::string, std::set<std::string>> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    auto name = entry.path().filename().string();
    bool wanted = false;
    for (const auto& s : suffixes) wanted = wanted || (name.size() > s.size() && name.ends_with(s));
    if (!entry.is_regular_file() || !wanted || name.ends_with(".test.ts") || name == "fake.ts") continue;
    auto text = sorvel_test_files::slurp(entry.path());
    for (std::sregex_iterator it(text.begin(), text.end(), literal), end; it != end; ++it)
      out[std::filesystem::relative(entry.path(), sorvel_test_files::kRepo).string()].insert((*it)[1]);
  }
  return out;
}

}  // namespace

TEST(Facilities, EveryGrantedKeyIsAnsweredOrListedAsNotBuilt) {
  Shell s;
  std::vector<std::string> unanswered;
  for (const auto& [key, grants] : s.capability.grants)
    if (!s.registry.find(key) && !shell::facility_key_not_built(key)) unanswered.push_back(key);
  EXPECT_EQ(unanswered, std::vector<std::string>{});
}

TEST(Facilities, EveryHandlerIsGrantedToOurPages) {
  Shell s;
  std::vector<std::string> unreachable;
  for (const auto& key : s.registry.keys())
    if (!permissions::check(s.capability, key, "main", true) && !permissions::check(s.capability, key, "island", true))
      unreachable.push_back(key);
  std::sort(unreachable.begin(), unreachable.end());
  EXPECT_EQ(unreachable, std::vector<std::string>{});
}

// A stale entry would hide a key that lost its grant or gained a handler.
TEST(Facilities, TheNotBuiltListNamesOnlyGrantedKeysWithoutHandlers) {
  Shell s;
  for (auto entry : shell::facility_keys_not_built()) {
    std::string text(entry);
    if (text.ends_with("|*")) {
      auto prefix = text.substr(0, text.size() - 1);
      bool any_granted = false;
      for (const auto& [key, grants] : s.capability.grants) any_granted = any_granted || key.starts_with(prefix);
      EXPECT_TRUE(any_granted) << text;
      for (const auto& key : s.registry.keys()) EXPECT_FALSE(key.starts_with(prefix)) << text << " has " << key;
    } else {
      EXPECT_TRUE(s.granted(text)) << text;
      EXPECT_FALSE(s.registry.find(text)) << text;
    }
  }
  EXPECT_FALSE(shell::facility_key_not_built("store|get"));
  EXPECT_FALSE(shell::facility_key_not_built("tray"));
  EXPECT_FALSE(shell::facility_key_not_built("traymenu|new"));
  EXPECT_TRUE(shell::facility_key_not_built("tray|new"));
}

TEST(Facilities, KeysNotBuiltAnswerNotFoundThroughTheRouter) {
  FakeApp app;
  shell::register_all_facilities(app.facilities());
  const auto& cap = permissions::capability(app.context());
  int asked = 0;
  for (const auto& [key, grants] : cap.grants) {
    if (!shell::facility_key_not_built(key)) continue;
    auto reply = std::make_shared<RecordingReply>();
    invoke_router(app, shell::Invocation{key, Json::object(), "main", true, reply});
    ASSERT_TRUE(reply->settled()) << key;
    EXPECT_EQ(reply->error(), "Command " + key + " not found");
    ++asked;
  }
  EXPECT_GT(asked, 0);
}

// The shell's own page scripts (alert, confirm, links, the bridge) and the
// front end's typed wrappers.
TEST(Facilities, ScriptsInOurPagesCallOnlyGrantedKeys) {
  Shell s;
  auto named = keys_named_in(sorvel_test_files::kRepo / "src/shell", {".js"});
  auto wrappers = keys_named_in(sorvel_test_files::kRepo / "web/shell", {".ts"});
  named.merge(wrappers);
  ASSERT_TRUE(named.count("src/shell/dialog/dialog.js")) << "the scan found no key in the dialog script";
  ASSERT_TRUE(named.count("web/shell/store.ts")) << "the scan found no key in the store wrapper";
  for (const auto& [file, keys] : named)
    for (const auto& key : keys) {
      EXPECT_TRUE(s.granted(key)) << file << " calls " << key << ", which our pages are not granted";
      // The shell's own scripts call only what it answers.
      if (file.starts_with("src/")) EXPECT_TRUE(s.registry.find(key)) << file << " calls " << key << ", which has no handler";
    }
}
