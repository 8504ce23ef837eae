// The program's registration as the desktop's opener of its links: the
// desktop entry it writes and its edit of mimeapps.list.
#include "fakes/fake_app.h"
#include "platform/url_scheme.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <map>

using namespace sorvel_desktop_lib;
namespace fs = std::filesystem;

namespace {

// Registration as the opener of sorvel: links is tested from plain text functions outwards.
// scheme_handler_entry builds the desktop entry, and mimeapps_with_defaults returns the edited
// list, or nothing if it is already right. ensure_scheme_handler applies both through the
// TextFiles interface, where FakeFiles stands in for the disk and records the writes. The last
// test runs register_scheme_handler on real files, with the XDG variables pointed at a temporary
// folder.
const platform::SchemeHandler kHandler{"Sorvel", "app.sorvel.desktop", "/opt/Sorvel Apps/sorvel", {"sorvel"}};
// These paths need not exist: they serve only as keys in FakeFiles.
const platform::SchemeHandlerFiles kWhere{"/d/applications/app.sorvel.desktop", "/c/mimeapps.list"};

// Keeps files in a map, and can make one path fail on reading.
struct FakeFiles : platform::TextFiles {
  std::map<fs::path, std::string> files;
  // Every write in order, including one that stores the same text again, so needless writes can be
  // seen.
  std::vector<fs::path> writes;
  std::optional<fs::path> unreadable;

  // Has three outcomes to tell apart: an error for the unreadable path, an empty optional for a
  // missing file, and the text otherwise.
  Result<std::optional<std::string>> read(const fs::path& path) override {
    // An unset optional equals no path, so by default nothing is unreadable.
    if (unreadable == path) return err("read: Permission denied");
    auto it = files.find(path);
    if (it == files.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  // Accepts the unreadable path too, so a wrong attempt to replace that file would show in
  // `writes`.
  Status write(const fs::path& path, std::string_view text) override {
    writes.push_back(path);
    files[path] = std::string(text);
    return ok_status();
  }
};

}  // namespace

TEST(LinkHandler, TheEntryRunsThisProgramWithTheLinkAndNamesTheScheme) {
  auto entry = platform::scheme_handler_entry(kHandler);
  ASSERT_TRUE(entry) << entry.error();
  // The space in the path calls for the quotes, while %u, which the launcher replaces with the
  // link, stays outside them.
  EXPECT_EQ(*entry,
            "[Desktop Entry]\nType=Application\nName=Sorvel\nExec=\"/opt/Sorvel Apps/sorvel\" %u\nTerminal=false\n"
            "NoDisplay=true\nMimeType=x-scheme-handler/sorvel;\n");
  // A plain path goes unquoted: xdg-open's own launcher takes Exec's first word as it stands.
  auto plain = kHandler;
  plain.executable = "/home/u/.local/bin/sorvel-2.1";
  EXPECT_NE(platform::scheme_handler_entry(plain)->find("\nExec=/home/u/.local/bin/sorvel-2.1 %u\n"), std::string::npos);
  // A path the format cannot carry is refused rather than written half.
  auto bad = kHandler;
  // A line break would end the Exec line early and leave the rest as a line of its own.
  bad.executable = "/opt/a\nb";
  EXPECT_FALSE(platform::scheme_handler_entry(bad));
}

TEST(LinkHandler, MimeappsGetsTheDefaultAndKeepsEverythingElse) {
  const std::vector<std::string> mime{"x-scheme-handler/sorvel"};
  struct Case {
    const char* name;
    std::string before;
    std::optional<std::string> after;  // none: left as it is
  };
  // Among the edges covered: sorvel2 must not match as sorvel, a commented line is no key, a
  // missing final newline is added before the new group, repeated keys shrink to one, and CRLF
  // endings or a trailing semicolon still count as right.
  const Case cases[] = {
      {"no file", "", "[Default Applications]\nx-scheme-handler/sorvel=app.sorvel.desktop\n"},
      {"other groups and schemes",
       "[Added Associations]\ntext/html=web.desktop;\n\n[Default Applications]\nx-scheme-handler/https=web.desktop\n"
       "x-scheme-handler/sorvel2=other.desktop\n\n[Removed Associations]\nimage/png=viewer.desktop;\n",
       "[Added Associations]\ntext/html=web.desktop;\n\n[Default Applications]\nx-scheme-handler/https=web.desktop\n"
       "x-scheme-handler/sorvel2=other.desktop\nx-scheme-handler/sorvel=app.sorvel.desktop\n\n[Removed Associations]\n"
       "image/png=viewer.desktop;\n"},
      {"no defaults group yet", "[Added Associations]\ntext/html=web.desktop;",
       "[Added Associations]\ntext/html=web.desktop;\n\n[Default Applications]\nx-scheme-handler/sorvel=app.sorvel.desktop\n"},
      {"another opener was the default", "[Default Applications]\n# x-scheme-handler/sorvel=kept.desktop\nx-scheme-handler/sorvel = old.desktop;\n",
       "[Default Applications]\n# x-scheme-handler/sorvel=kept.desktop\nx-scheme-handler/sorvel=app.sorvel.desktop\n"},
      {"a repeated key", "[Default Applications]\nx-scheme-handler/sorvel=app.sorvel.desktop\nx-scheme-handler/sorvel=old.desktop\n",
       "[Default Applications]\nx-scheme-handler/sorvel=app.sorvel.desktop\n"},
      {"already the default", "[Default Applications]\r\nx-scheme-handler/sorvel=app.sorvel.desktop;\r\n", std::nullopt},
      {"the same key in another group only", "[Added Associations]\nx-scheme-handler/sorvel=old.desktop;\n",
       "[Added Associations]\nx-scheme-handler/sorvel=old.desktop;\n\n[Default Applications]\n"
       "x-scheme-handler/sorvel=app.sorvel.desktop\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto after = platform::mimeapps_with_defaults(c.before, mime, "app.sorvel.desktop");
    EXPECT_EQ(after, c.after);
    // What it writes is already right the next time.
    if (after) {
      // Feeding the output back must give nullopt; otherwise each start would rewrite the file.
      EXPECT_EQ(platform::mimeapps_with_defaults(*after, mime, "app.sorvel.desktop"), std::nullopt);
    }
  }
}

TEST(LinkHandler, WritesOnlyWhatIsNotAlreadyRight) {
  FakeFiles files;
  // Only the list exists at first, so the first call has to create the entry and extend the list.
  files.files[kWhere.mimeapps] = "[Default Applications]\ntext/html=web.desktop\n";
  ASSERT_TRUE(platform::ensure_scheme_handler(files, kWhere, kHandler));
  // The order counts: the entry is in place before the list names it as the default.
  EXPECT_EQ(files.writes, (std::vector<fs::path>{kWhere.entry, kWhere.mimeapps}));
  EXPECT_EQ(files.files[kWhere.mimeapps],
            "[Default Applications]\ntext/html=web.desktop\nx-scheme-handler/sorvel=app.sorvel.desktop\n");

  // A second start finds both right and touches neither.
  files.writes.clear();
  ASSERT_TRUE(platform::ensure_scheme_handler(files, kWhere, kHandler));
  EXPECT_TRUE(files.writes.empty());

  // The program moved: only the entry follows it.
  auto moved = kHandler;
  moved.executable = "/home/u/bin/sorvel";
  ASSERT_TRUE(platform::ensure_scheme_handler(files, kWhere, moved));
  // The list refers to the entry by its file name, not by the program's path, so a move leaves it
  // right.
  EXPECT_EQ(files.writes, (std::vector<fs::path>{kWhere.entry}));
  EXPECT_NE(files.files[kWhere.entry].find("Exec=/home/u/bin/sorvel %u\n"), std::string::npos);
}

// A failed read must not pass for a missing file, or the user's other defaults would be lost to a
// fresh list.
TEST(LinkHandler, AnUnreadableMimeappsIsNotReplaced) {
  FakeFiles files;
  files.unreadable = kWhere.mimeapps;
  auto done = platform::ensure_scheme_handler(files, kWhere, kHandler);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "read: Permission denied");
  // The entry was written before the list was read, so it stays although the call as a whole
  // fails.
  EXPECT_EQ(files.writes, (std::vector<fs::path>{kWhere.entry}));
}

// The real folders: XDG_DATA_HOME and XDG_CONFIG_HOME, and a mimeapps.list
// that is a link into the user's own dotfiles stays one.
TEST(LinkHandler, TheUsersXdgFolders) {
  sorvel_desktop_lib::testing::TempDir temp;
  struct Env {
    const char* name;
    // Empty means the variable was unset, which is restored differently from a set but empty one.
    std::optional<std::string> old;
  } env[] = {{"XDG_DATA_HOME", std::nullopt}, {"XDG_CONFIG_HOME", std::nullopt}};
  for (auto& e : env)
    if (const char* v = std::getenv(e.name)) e.old = v;
  setenv("XDG_DATA_HOME", (temp.path() / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (temp.path() / "config").c_str(), 1);
  sorvel_test_files::spit(temp.path() / "dotfiles/mimeapps.list", "[Default Applications]\ntext/html=web.desktop\n");
  fs::create_directories(temp.path() / "config");
  fs::create_symlink(temp.path() / "dotfiles/mimeapps.list", temp.path() / "config/mimeapps.list");

  auto done = platform::register_scheme_handler(kHandler);
  // Restored before the first ASSERT: a failing one leaves the test at once, and later tests would
  // run with the temporary folders.
  for (auto& e : env) e.old ? (void)setenv(e.name, e.old->c_str(), 1) : (void)unsetenv(e.name);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(sorvel_test_files::slurp(temp.path() / "data/applications/app.sorvel.desktop"),
            *platform::scheme_handler_entry(kHandler));
  // Writing a new file and renaming it over the link would leave a plain file here and the
  // dotfiles copy unchanged.
  EXPECT_TRUE(fs::is_symlink(temp.path() / "config/mimeapps.list"));
  EXPECT_EQ(sorvel_test_files::slurp(temp.path() / "dotfiles/mimeapps.list"),
            "[Default Applications]\ntext/html=web.desktop\nx-scheme-handler/sorvel=app.sorvel.desktop\n");
}
