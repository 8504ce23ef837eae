// The opener's checks that need no desktop: mail links that would make a mail
// client attach local files, and which files a page may reveal.
#include "shell/opener/opener.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace sorvel_desktop_lib::shell::opener {
namespace {

TEST(OpenerMailto, LinksThatAttachFilesAreRefused) {
  const std::vector<Json> scopes = {Json{{"url", "mailto:*"}}};
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"mailto:support@sorvel.app", true},
      {"mailto:support@sorvel.app?subject=Hello&body=Bug%20report", true},
      {"mailto:support@sorvel.app?subject=attach&body=attachment", true},  // only header names count
      {"mailto:support@sorvel.app?attached=1", true},
      {"mailto:support@sorvel.app?attach=/etc/passwd", false},
      {"mailto:support@sorvel.app?attachment=file:///home/u/.ssh/id_rsa", false},
      {"mailto:support@sorvel.app?subject=x&ATTACH=/etc/passwd", false},
      {"mailto:support@sorvel.app?Attachment=/etc/passwd", false},
      {"mailto:support@sorvel.app?%61ttach=/etc/passwd", false},
      {"mailto:support@sorvel.app?%41TTACHMENT=/etc/passwd", false},
      {"mailto:support@sorvel.app?%2561ttach=/etc/passwd", false},  // encoded twice
      {"mailto:support@sorvel.app?subject=x;attach=/etc/passwd", false},
      {"mailto:support@sorvel.app?subject=x%26attach%3D/etc/passwd", false},  // split after decoding
      {"mailto:support@sorvel.app?subject=x?attach=/etc/passwd", false},
      {"mailto:support@sorvel.app?%20attach%20=/etc/passwd", false},
      {"mailto:?attach=/etc/passwd", false},
      {"MAILTO:support@sorvel.app?attach=/etc/passwd", false},
  };
  for (const auto& c : cases) {
    auto checked = check_url(scopes, c.url);
    EXPECT_EQ(checked.ok(), c.allowed) << c.url << (checked ? "" : ": " + checked.error());
    if (!checked && !c.allowed) {
      EXPECT_NE(checked.error().find("attach"), std::string::npos) << c.url << ": " << checked.error();
      EXPECT_EQ(checked.failure().code, error_code::kNotAllowed) << c.url;
    }
  }
}

}  // namespace
}  // namespace sorvel_desktop_lib::shell::opener

namespace sorvel_desktop_lib::shell::opener {
namespace {

TEST(OpenerRevealScope, OnlyItemsInsideTheProgramsFoldersAfterLinksAndDotsAreResolved) {
  namespace fs = std::filesystem;
  fs::path base = fs::temp_directory_path() / ("sorvel-reveal-" + std::to_string(::getpid()));
  fs::remove_all(base);
  fs::path data = base / "data" / "app.sorvel.desktop";
  fs::create_directories(data / "stores");
  fs::create_directories(base / "data" / "app.sorvel.desktop-other");
  std::ofstream(data / "stores" / "a.json") << "{}";
  std::ofstream(base / "secret.txt") << "x";
  fs::create_symlink(base / "secret.txt", data / "link-out");
  fs::create_directory_symlink(base, data / "dir-out");
  const std::vector<fs::path> roots = {data, base / "config" / "app.sorvel.desktop"};
  struct Case {
    fs::path path;
    bool inside;
  };
  const std::vector<Case> cases = {
      {data / "stores" / "a.json", true},
      {data, true},
      {data / "not-yet.json", true},
      {base / "secret.txt", false},
      {data / ".." / ".." / "secret.txt", false},
      {base / "data" / "app.sorvel.desktop-other", false},  // a name that only starts like ours
      {data / "link-out", false},
      {data / "dir-out" / "secret.txt", false},
      {"/etc/passwd", false},
      {"/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(inside_folders(roots, c.path), c.inside) << c.path;
  fs::remove_all(base);
}

}  // namespace
}  // namespace sorvel_desktop_lib::shell::opener
