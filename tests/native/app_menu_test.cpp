// The application menu's model and its handler beside the tray's.
#include "fakes/fake_app.h"
#include "menu/menu.h"
#include "tray/tray.h"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

namespace sorvel_desktop_lib::menu {
namespace {

using Kind = platform::AppMenuItem::Kind;

TEST(AppMenu, TheModel) {
  auto menu = build_app_menu();
  std::vector<std::string> shown;
  for (const auto& sub : menu) {
    shown.push_back("[" + sub.label + "]");
    for (const auto& item : sub.items) {
      if (item.kind == Kind::separator) shown.push_back("---");
      else shown.push_back(item.label + (item.id.empty() ? "" : " #" + item.id) + (item.accelerator.empty() ? "" : " " + item.accelerator));
    }
  }
  // "_" marks the mnemonic: with F10 left to the page, Alt+S and Alt+E open the bar.
  EXPECT_EQ(shown, (std::vector<std::string>{"[_Sorvel]", "_About Sorvel #Sorvel", "---", "_Quit Sorvel #app:quit <Control>q",
                                             "[_Edit]", "Undo", "Redo", "---", "Cut", "Copy", "Paste", "SelectAll"}));
  // The view keeps its own Ctrl+C, V, X, Z and A.
  for (const auto& item : menu[1].items) EXPECT_TRUE(item.accelerator.empty()) << item.label;
  guint key = 0;
  GdkModifierType mods{};
  gtk_accelerator_parse(menu[0].items[2].accelerator.c_str(), &key, &mods);
  EXPECT_EQ(key, static_cast<guint>(GDK_KEY_q));
  EXPECT_EQ(mods, GDK_CONTROL_MASK);
}

TEST(AppMenu, EachClickHasExactlyOneEffectWithBothHandlers) {
  struct Case {
    const char* id;
    std::size_t quits;
  };
  for (auto c : {Case{"quit", 1}, Case{"app:quit", 1}, Case{"open", 0}, Case{"nav:/history", 0}, Case{"other", 0}}) {
    SCOPED_TRACE(c.id);
    testing::FakeApp app;
    // Every handler sees every menu event.
    tray::handle_menu_event(app, c.id);
    handle_app_menu_event(app, c.id);
    EXPECT_EQ(app.recorded_events().named("app:quit-requested").size(), c.quits);
  }
}

}  // namespace
}  // namespace sorvel_desktop_lib::menu
