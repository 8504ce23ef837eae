// The application menu's model and its handler beside the tray's.
#include <gtest/gtest.h>

#include "fakes/fake_app.h"
#include "menu/menu.h"
#include "platform/app_menu_bar.h"
#include "tray/tray.h"
#include "gtk_desktop.h"

#include <gtk/gtk.h>
// Xlib's macro would shadow our Status.
#undef Status

#include <memory>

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

class AppMenuBarX11 : public sorvel_test_x::GtkDesktopTest<false> {};

// The item handler lives as long as the bar: with the window when the bar is
// attached, not at all when the menu cannot be built.
TEST_F(AppMenuBarX11, TheItemHandlerLivesExactlyAsLongAsTheBar) {
  struct Case {
    const char* accelerator;
    bool attached;
  };
  for (auto c : {Case{"<Control>q", true}, Case{"<Control>NoSuchKey", false}}) {
    SCOPED_TRACE(c.accelerator);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* view = gtk_label_new("page");
    gtk_container_add(GTK_CONTAINER(window), view);
    auto alive = std::make_shared<int>(0);
    std::vector<platform::AppSubmenu> menu{{"_Sorvel", {{Kind::item, "app:quit", "_Quit", c.accelerator}}}};
    auto attached = platform::attach_app_menu_bar(window, view, menu, [alive](const std::string&) {});
    EXPECT_EQ(static_cast<bool>(attached), c.attached);
    EXPECT_EQ(alive.use_count(), c.attached ? 2 : 1);
    gtk_widget_destroy(window);
    EXPECT_EQ(alive.use_count(), 1);
  }
}

}  // namespace
}  // namespace sorvel_desktop_lib::menu
