// The icon-variant file: what reads as which variant, the exact bytes written,
// and the failures of the folders and of the icon resource.
#include "app_icon/app_icon.h"
#include "fakes/fake_app.h"
#include "test_files.h"

#include <gtest/gtest.h>

namespace sorvel_desktop_lib::app_icon {
namespace {

namespace fs = std::filesystem;
using sorvel_test_files::slurp;
using sorvel_test_files::spit;
using testing::TempDir;

class AppIconVariant : public ::testing::Test {
 protected:
  AppIconVariant() {
    spit(resources() / "resources/app-icons/dark.png", "png");
    spit(resources() / "resources/app-icons/light.png", "png");
  }
  fs::path config() const { return temp.path() / "config" / "app.sorvel.desktop"; }
  fs::path resources() const { return temp.path() / "bin"; }
  fs::path file() const { return config() / "app-icon.json"; }
  Folders folders() const {
    return Folders{[this]() -> Result<fs::path> { return config(); }, [this]() -> Result<fs::path> { return resources(); }};
  }
  TempDir temp;
};

TEST_F(AppIconVariant, WhatTheFileReadsAs) {
  struct Case {
    const char* content;  // null: no file
    const char* variant;
  };
  const Case cases[] = {
      {nullptr, "dark"},
      {"light", "dark"},
      {R"({"variant":"Light"})", "dark"},
      {R"(["light"])", "light"},
      {R"({"variant":"light","extra":1})", "light"},
      {R"({"extra":{"variant":"dark"},"variant":"light"})", "light"},
      {"{\n  \"variant\": \"light\"\n}", "light"},
      {R"({"variant":"light","variant":"light"})", "dark"},
      {R"({"other":"light"})", "dark"},
      {R"([])", "dark"},
      {R"(["light","dark"])", "dark"},
      {R"({"variant":null})", "dark"},
      {R"({"variant":"blue"})", "dark"},
      {R"("")", "dark"},
      {"", "dark"},
      {"{\"variant\":\"light\"", "dark"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content ? c.content : "(no file)");
    fs::remove(file());
    if (c.content) spit(file(), c.content);
    EXPECT_EQ(read_variant(folders()), c.variant);
  }
}

TEST_F(AppIconVariant, SetWritesTheExactBytesAndGetReadsThemBack) {
  ASSERT_TRUE(set_variant(folders(), "light"));
  EXPECT_EQ(slurp(file()), "{\n  \"variant\": \"light\"\n}");
  EXPECT_EQ(read_variant(folders()), "light");
  ASSERT_TRUE(set_variant(folders(), "dark"));
  EXPECT_EQ(slurp(file()), "{\n  \"variant\": \"dark\"\n}");
  // Written through a temporary file: nothing else is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(config()), fs::directory_iterator()), 1);
}

TEST_F(AppIconVariant, ReadingCreatesTheConfigFolderButNoFile) {
  ASSERT_FALSE(fs::exists(config()));
  EXPECT_EQ(read_variant(folders()), "dark");
  EXPECT_TRUE(fs::is_directory(config()));
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(AppIconVariant, AFileInPlaceOfTheConfigFolder) {
  spit(config(), "not a folder");
  EXPECT_EQ(read_variant(folders()), "dark");
  auto set = set_variant(folders(), "light");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().rfind("create config dir: ", 0), 0u) << set.error();
}

TEST_F(AppIconVariant, NoConfigFolderAtAll) {
  Folders none = folders();
  none.config_dir = []() -> Result<fs::path> { return err("HOME is not set"); };
  EXPECT_EQ(read_variant(none), "dark");
  auto set = set_variant(none, "light");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(), "config dir: HOME is not set");
}

TEST_F(AppIconVariant, AnUnknownVariantIsRefusedAndTheFileStaysAsItWas) {
  ASSERT_TRUE(set_variant(folders(), "light"));
  auto before = fs::last_write_time(file());
  auto set = set_variant(folders(), "blue");
  ASSERT_FALSE(set);
  EXPECT_NE(set.error().find("`dark` or `light`"), std::string::npos) << set.error();
  EXPECT_EQ(slurp(file()), "{\n  \"variant\": \"light\"\n}");
  EXPECT_EQ(fs::last_write_time(file()), before);
}

TEST_F(AppIconVariant, AMissingIconImageIsReportedAndNothingIsWritten) {
  fs::remove(resources() / "resources/app-icons/light.png");
  auto set = set_variant(folders(), "light");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(), "resolve resource resources/app-icons/light.png: No such file or directory");
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_TRUE(set_variant(folders(), "dark"));
}

TEST_F(AppIconVariant, BootLooksUpTheStoredVariantsImage) {
  ASSERT_TRUE(set_variant(folders(), "light"));
  EXPECT_TRUE(apply_stored_variant_with(folders()));
  fs::remove(resources() / "resources/app-icons/light.png");
  auto boot = apply_stored_variant_with(folders());
  ASSERT_FALSE(boot);
  EXPECT_EQ(boot.error(), "resolve resource resources/app-icons/light.png: No such file or directory");
  Folders unresolvable = folders();
  unresolvable.resource_dir = []() -> Result<fs::path> { return err("no executable path"); };
  EXPECT_EQ(apply_stored_variant_with(unresolvable).error(), "resolve resource resources/app-icons/light.png: no executable path");
}

}  // namespace
}  // namespace sorvel_desktop_lib::app_icon
