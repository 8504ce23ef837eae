// The opener's link checks that need no desktop: mail links that would make a
// mail client attach local files.
#include "shell/opener/opener.h"

#include <gtest/gtest.h>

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
    }
  }
}

}  // namespace
}  // namespace sorvel_desktop_lib::shell::opener
