// Launch at login: the Exec quoting, what counts as enabled, and an entry
// that a desktop's launcher really starts from a path with blanks and `$`.
#include "fakes/fake_app.h"
#include "launch/launch.h"
#include "platform/autostart.h"
#include "test_files.h"
#include "wait_until.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace sorvel_desktop_lib::launch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using sorvel_test_files::slurp;
using sorvel_test_files::spit;
using testing::TempDir;

TEST(DesktopExec, QuotesAndEscapesThePath) {
  struct Case {
    const char* path;
    const char* exec;  // null: refused
  };
  const Case cases[] = {
      {"/usr/bin/sorvel", R"("/usr/bin/sorvel")"},
      {"/opt/My Apps/sorvel", R"("/opt/My Apps/sorvel")"},
      {"/home/a$b/sorvel", R"("/home/a\\$b/sorvel")"},
      {"/srv/50%/sorvel", R"("/srv/50%%/sorvel")"},
      {"/x/say \"hi\"/sorvel", R"("/x/say \\"hi\\"/sorvel")"},
      {"/x/back\\slash/sorvel", R"("/x/back\\\\slash/sorvel")"},
      {"/x/`tick`/sorvel", R"("/x/\\`tick\\`/sorvel")"},
      {"/x/été/sorvel", R"("/x/été/sorvel")"},
      {"sorvel", nullptr},
      {"", nullptr},
      {"/x/line\nbreak", nullptr},
      {"/x/\xff\xfe/sorvel", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto exec = platform::desktop_exec_value(c.path);
    if (!c.exec) {
      EXPECT_FALSE(exec);
      continue;
    }
    ASSERT_TRUE(exec) << exec.error();
    EXPECT_EQ(*exec, c.exec);
  }
}

TEST(DesktopEntry, WhatCountsAsEnabled) {
  struct Case {
    const char* text;
    bool enabled;
  };
  const Case cases[] = {
      {"[Desktop Entry]\nType=Application\nExec=\"/a\"\n", true},
      {"[Desktop Entry]\nExec=\"/a\"\nX-GNOME-Autostart-enabled=true\n", true},
      {"[Desktop Entry]\nExec=\"/a\"\nX-GNOME-Autostart-enabled=false\n", false},
      {"[Desktop Entry]\nExec=\"/a\"\nHidden=true\n", false},
      {"[Desktop Entry]\nExec=\"/a\"\nHidden=false\n", true},
      {"[Desktop Entry]\nType=Application\n", false},
      {"[Desktop Entry]\nExec=\n", false},
      {"[Other]\nExec=\"/a\"\n", false},
      {"[Desktop Entry]\nExec=\"/a\"\n[Desktop Action x]\nHidden=true\n", true},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(platform::desktop_entry_enabled(c.text), c.enabled);
  }
}

TEST(RunEntry, TheRegistryRule) {
  using Bytes = std::optional<std::vector<std::uint8_t>>;
  std::vector<std::uint8_t> approved(12, 0);
  approved[0] = 0x02;
  std::vector<std::uint8_t> disabled(12, 0);
  disabled[0] = 0x03;
  disabled[11] = 0x7f;
  struct Case {
    bool present, is_string;
    Bytes approval;
    bool enabled;
  };
  const Case cases[] = {
      {false, false, std::nullopt, false},
      {true, true, std::nullopt, true},
      {true, true, std::vector<std::uint8_t>(4, 0xff), true},
      {true, true, approved, true},
      {true, true, disabled, false},
      {true, false, approved, false},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::run_entry_enabled(c.present, c.is_string, c.approval), c.enabled);
  EXPECT_EQ(platform::run_value_data(L"C:\\Program Files\\Sorvel\\Sorvel.exe"), L"\"C:\\Program Files\\Sorvel\\Sorvel.exe\"");
}

class XdgAutostart : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) saved_ = old;
    setenv("XDG_CONFIG_HOME", (temp_.path() / "config").c_str(), 1);
  }
  void TearDown() override {
    if (saved_)
      setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
  }
  fs::path file() const { return temp_.path() / "config/autostart/app.sorvel.desktop"; }
  platform::AutostartEntry entry(fs::path exe) const { return {"Sorvel", "app.sorvel.desktop", std::move(exe)}; }
  const AutostartFor system = [](platform::AutostartEntry e) { return platform::system_autostart(std::move(e)); };

  TempDir temp_;
  std::optional<std::string> saved_;
};

TEST_F(XdgAutostart, EnableIsEnabledAndDisableTwice) {
  auto e = entry("/opt/sorvel/sorvel");
  EXPECT_FALSE(*launch_is_enabled_with(system, e));
  ASSERT_TRUE(launch_set_with(system, e, true));
  EXPECT_TRUE(*launch_is_enabled_with(system, e));
  EXPECT_EQ(slurp(file()),
            "[Desktop Entry]\nType=Application\nName=Sorvel\nExec=\"/opt/sorvel/sorvel\"\nTerminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
  ASSERT_TRUE(launch_set_with(system, e, false));
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_TRUE(launch_set_with(system, e, false));  // nothing left to remove
  EXPECT_FALSE(*launch_is_enabled_with(system, e));
}

TEST_F(XdgAutostart, ADesktopsDisabledMarkIsClearedByEnablingAgain) {
  auto e = entry("/opt/sorvel/sorvel");
  ASSERT_TRUE(launch_set_with(system, e, true));
  spit(file(), slurp(file()) + "X-GNOME-Autostart-enabled=false\n");
  EXPECT_FALSE(*launch_is_enabled_with(system, e));
  ASSERT_TRUE(launch_set_with(system, e, true));
  EXPECT_TRUE(*launch_is_enabled_with(system, e));
}

TEST_F(XdgAutostart, APathTheEntryCannotCarryIsRefusedWithTheEnablePrefix) {
  auto set = launch_set_with(system, entry("/x/line\nbreak"), true);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().rfind("enable: ", 0), 0u) << set.error();
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(XdgAutostart, TheLauncherStartsTheProgramFromAPathWithBlanksAndDollar) {
  if (std::system("command -v gio >/dev/null 2>&1") != 0) GTEST_SKIP() << "gio is not installed";
  // No `%` here: GLib checks the program exists before it undoes `%%`, so it
  // refuses such an entry although the entry is written as the format says.
  auto dir = temp_.path() / "My Apps $HOME" / "a\"b`c\\d";
  auto exe = dir / "run me";
  auto marker = temp_.path() / "started";
  spit(exe, "#!/bin/sh\necho \"$0\" > '" + marker.string() + "'\n");
  ASSERT_EQ(chmod(exe.c_str(), 0755), 0);
  ASSERT_TRUE(launch_set_with(system, entry(exe), true));
  std::string command = "gio launch '" + file().string() + "' >'" + (temp_.path() / "gio.log").string() + "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << slurp(temp_.path() / "gio.log");
  ASSERT_TRUE(sorvel_test_wait::wait_until([&] { return fs::exists(marker) && !slurp(marker).empty(); }, 5s));
  EXPECT_EQ(slurp(marker), exe.string() + "\n");
}

TEST(CurrentExe, IsThisProgram) {
  auto exe = current_exe();
  ASSERT_TRUE(exe) << exe.error();
  EXPECT_EQ(exe->filename(), "sorvel_tests");
}

}  // namespace
}  // namespace sorvel_desktop_lib::launch
