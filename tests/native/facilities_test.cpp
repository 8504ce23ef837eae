// What the pages' capability grants and what the shell answers agree: a
// granted key has a handler or is listed as not built, every handler is
// reachable, and the scripts that run in our pages call only granted keys.
#include "fakes/fake_app.h"
#include "shell/commands/dispatch.h"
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

TEST(Facilities, EveryGrantedKeyIsAnswered) {
  Shell s;
  std::vector<std::string> unanswered;
  for (const auto& [key, grants] : s.capability.grants)
    if (!s.registry.find(key)) unanswered.push_back(key);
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

// The catalogue is read from the registrars' sources; a key named there but
// never registered (or registered under a name the scan misses) shows here.
TEST(Facilities, TheCatalogueNamesExactlyWhatTheRegistrarsRegister) {
  Shell s;
  auto catalogue = Json::parse(sorvel_test_files::slurp(sorvel_test_files::kRepo / "config/permissions.json"));
  std::set<std::string> named;
  for (auto& [facility, entry] : catalogue["facilities"].items())
    for (auto& c : entry["commands"]) named.insert(facility + "|" + c.get<std::string>());
  auto keys = s.registry.keys();
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()), named);
}

namespace {
std::shared_ptr<RecordingReply> facility_call(FakeApp& app, std::string key, Json args = Json::object(),
                                              std::string window = "main") {
  auto reply = std::make_shared<RecordingReply>();
  shell::dispatch_facility(app, shell::Invocation{std::move(key), std::move(args), std::move(window), true, reply});
  return reply;
}
}  // namespace

TEST(Facilities, CallsAreCheckedThenLookedUp) {
  FakeApp app;
  std::vector<Json> seen_scopes;
  app.facilities().add(shell::command<shell::NoArgs>(
      "opener|open_url", [&](ShellHandle&, const shell::Caller& c, const shell::NoArgs&, shell::ReplyPtr r) {
        seen_scopes = c.scopes;
        r->resolve("opened");
      }));
  app.facilities().add(shell::command<shell::NoArgs>(
      "window|close", [](ShellHandle&, const shell::Caller&, const shell::NoArgs&, shell::ReplyPtr r) { r->resolve(1); }));

  auto opened = facility_call(app, "opener|open_url", {{"url", "https://sorvel.app"}}, "main");
  EXPECT_EQ(opened->value(), "opened");
  EXPECT_FALSE(seen_scopes.empty());
  // Granted to main only.
  EXPECT_EQ(facility_call(app, "opener|open_url", {{"url", "https://sorvel.app"}}, "island")->error(),
            "opener|open_url not allowed on window \"island\"");

  // Registered but not granted.
  EXPECT_EQ(facility_call(app, "window|close")->error(), "window|close not allowed");
  // In the catalogue and granted, but not registered in this shell.
  EXPECT_EQ(facility_call(app, "window|show")->error(), "Command window|show not found");
  // Unknown to the catalogue.
  EXPECT_EQ(facility_call(app, "window|frobnicate")->error(), "window|frobnicate not allowed");
  // Another window label.
  EXPECT_EQ(facility_call(app, "opener|open_url", Json::object(), "settings")->error(),
            "opener|open_url not allowed on window \"settings\"");
  // A foreign page.
  auto foreign = std::make_shared<RecordingReply>();
  shell::dispatch_facility(app, shell::Invocation{"opener|open_url", Json::object(), "main", false, foreign});
  EXPECT_FALSE(foreign->ok());
}

TEST(Facilities, KeysNoRegistrarRegistersAreRefusedByTheDispatch) {
  FakeApp app;
  shell::register_all_facilities(app.facilities());
  for (std::string key : {"tray|new", "fs|write_text_file", "window|close", "app|shell_version", "traymenu|new"}) {
    auto reply = std::make_shared<RecordingReply>();
    shell::dispatch_facility(app, shell::Invocation{key, Json::object(), "main", true, reply});
    ASSERT_TRUE(reply->settled()) << key;
    EXPECT_EQ(reply->error(), key + " not allowed");
  }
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
      if (file.starts_with("src/")) {
        EXPECT_TRUE(s.registry.find(key)) << file << " calls " << key << ", which has no handler";
      }
    }
}

namespace {

// One of each kind of argument a facility can declare.
struct Kinds {
  std::uint64_t id;
  std::optional<std::int64_t> code;
  Json value;
  std::vector<std::string> names;
  shell::TextOrAbsent label;
  shell::OptionalJson extra;
  std::optional<bool> flag;
  shell::OptionalChannel events;
  SORVEL_ARGS(Kinds, SORVEL_ARG(id), SORVEL_ARG(code), SORVEL_ARG(value), SORVEL_ARG(names), SORVEL_ARG(label),
              SORVEL_ARG(extra), SORVEL_ARG(flag), SORVEL_ARG(events))
};

}  // namespace

TEST(Facilities, DeclaredArgumentsAreReadOnceInTheRoutersWording) {
  FakeApp app;
  shell::FacilityRegistry registry;
  std::optional<Kinds> seen;
  registry.add(shell::command<Kinds>("test|kinds", [&](ShellHandle&, const shell::Caller& call, const Kinds& a,
                                                       shell::ReplyPtr reply) {
    EXPECT_EQ(call.key, "test|kinds");
    EXPECT_EQ(call.window, "main");
    seen = a;
    reply->resolve(nullptr);
  }));
  // The list is "a" unless a case gives its own.
  auto run = [&](Json args) {
    if (!args.contains("names")) args["names"] = "a";
    seen.reset();
    auto reply = std::make_shared<RecordingReply>();
    (*registry.find("test|kinds"))(app, shell::FacilityCall{"test|kinds", std::move(args), "main", {}}, reply);
    EXPECT_TRUE(reply->settled());
    return reply;
  };
  const std::string pre = "invalid args `";
  const struct {
    Json args;
    std::string error;  // empty: read
  } cases[] = {
      {{{"id", 18446744073709551615ULL}, {"value", nullptr}}, ""},
      {{{"id", 1}, {"value", 1}, {"names", "Escape"}, {"label", "main"}, {"code", -255}, {"flag", nullptr}}, ""},
      {{{"value", 1}}, pre + "id` for command `test|kinds`: command test|kinds missing required key id"},
      {{{"id", -1}, {"value", 1}}, pre + "id` for command `test|kinds`: invalid value: integer `-1`, expected u64"},
      {{{"id", 1.5}, {"value", 1}}, pre + "id` for command `test|kinds`: invalid type: floating point `1.5`, expected u64"},
      {{{"id", 1}}, pre + "value` for command `test|kinds`: command test|kinds missing required key value"},
      {{{"id", 1}, {"value", 1}, {"code", "x"}}, pre + "code` for command `test|kinds`: invalid type: string \"x\", expected i64"},
      {{{"id", 1}, {"value", 1}, {"names", Json::array({"a", 2})}},
       pre + "names` for command `test|kinds`: invalid type: integer `2`, expected a string"},
      {{{"id", 1}, {"value", 1}, {"names", true}},
       pre + "names` for command `test|kinds`: invalid type: boolean `true`, expected a string or a sequence of strings"},
      // A label left out means the caller's window; null is not a label.
      {{{"id", 1}, {"value", 1}, {"label", nullptr}}, pre + "label` for command `test|kinds`: invalid type: null, expected a string"},
      {{{"id", 1}, {"value", 1}, {"flag", 0}}, pre + "flag` for command `test|kinds`: invalid type: integer `0`, expected a boolean"},
      {{{"id", 1}, {"value", 1}, {"events", "not a channel"}},
       pre + "events` for command `test|kinds`: invalid type: string \"not a channel\", expected a channel"},
  };
  for (const auto& c : cases) {
    auto reply = run(c.args);
    if (c.error.empty()) {
      EXPECT_TRUE(reply->ok()) << c.args.dump() << ": " << reply->error();
      EXPECT_TRUE(seen.has_value()) << c.args.dump();
    } else {
      EXPECT_EQ(reply->error(), c.error) << c.args.dump();
      EXPECT_FALSE(seen.has_value()) << "the body ran for " << c.args.dump();
    }
  }
  // The values as read: one string is a list of one, raw JSON comes whole.
  ASSERT_TRUE(run({{"id", 7}, {"names", "Escape"}, {"label", "island"}, {"value", {{"x", 1}}}, {"code", -3},
                   {"flag", true}, {"events", "__sorvel_channel__:4"}})
                  ->ok());
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->id, 7u);
  EXPECT_EQ(seen->code, -3);
  EXPECT_EQ(seen->names, std::vector<std::string>{"Escape"});
  EXPECT_EQ(seen->label, std::optional<std::string>("island"));
  EXPECT_EQ(seen->value, (Json{{"x", 1}}));
  EXPECT_TRUE(seen->extra.value.is_null());
  EXPECT_EQ(seen->flag, true);
  EXPECT_EQ(seen->events.value, app.channel("4"));
  ASSERT_TRUE(run({{"id", 7}, {"value", nullptr}, {"names", Json::array()}})->ok());
  EXPECT_FALSE(seen->label.has_value());
  EXPECT_FALSE(seen->events.value);
}
