#include "platform/app_menu_bar.h"

#include "platform/linux/glib_owners.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

namespace sorvel_desktop_lib::platform {

namespace {

struct Handler {
  std::function<void(const std::string&)> on_item;
};

// With their mnemonics: F10 is left to the page, so Alt and a letter is the
// keyboard's way into the bar.
const char* edit_label(const std::string& command) {
  if (command == "Undo") return "_Undo";
  if (command == "Redo") return "_Redo";
  if (command == "Cut") return "Cu_t";
  if (command == "Copy") return "_Copy";
  if (command == "Paste") return "_Paste";
  if (command == "SelectAll") return "Select _All";
  return command.c_str();
}

// Alt and a letter goes to the page before it opens the bar, as in a browser:
// the shortcut capture recording Alt+S keeps the key. The view takes every
// key at once and hands one its page did not want back to the toplevel later,
// through here again; only then may a mnemonic have it. Always handled: the
// toolkit's default would give the key to the view once more, and the view
// would hand it back once more, for ever.
gboolean page_before_mnemonics(GtkWidget* widget, GdkEventKey* event, gpointer) {
  auto* window = GTK_WINDOW(widget);
  if ((event->state & gtk_accelerator_get_default_mod_mask()) != gtk_window_get_mnemonic_modifier(window)) return FALSE;
  if (gtk_window_propagate_key_event(window, event)) return TRUE;
  gtk_window_activate_key(window, event);
  return TRUE;
}

}  // namespace

Status attach_app_menu_bar(void* window_handle, void* view_handle, const std::vector<AppSubmenu>& menu,
                           std::function<void(const std::string&)> on_item) {
  auto* window = GTK_WINDOW(window_handle);
  auto* view = GTK_WIDGET(view_handle);
  if (!window || !view) return err("no window to attach the menu to");
  // GTK opens a window's menu bar on F10, so the key would never reach the
  // page's shortcut capture or the dictation grab; the bar stays on the mouse
  // and on its mnemonics (Alt+S, Alt+E).
  if (GtkSettings* settings = gtk_widget_get_settings(GTK_WIDGET(window)))
    g_object_set(settings, "gtk-menu-bar-accel", "", nullptr);
  g_signal_connect(window, "key-press-event", G_CALLBACK(page_before_mnemonics), nullptr);
  // Ours until the box below takes it: a menu that fails to build goes, and its handler with it.
  auto bar = ObjectOwner<GtkWidget>::adopt(GTK_WIDGET(g_object_ref_sink(gtk_menu_bar_new())));
  auto* handler = static_cast<Handler*>(box(Handler{std::move(on_item)}));
  g_object_set_data_full(G_OBJECT(bar.get()), "sorvel-handler", handler, drop_box<Handler>);
  auto accel = ObjectOwner<GtkAccelGroup>::adopt(gtk_accel_group_new());
  gtk_window_add_accel_group(window, accel.get());

  for (const auto& submenu : menu) {
    GtkWidget* top = gtk_menu_item_new_with_mnemonic(submenu.label.c_str());
    GtkWidget* items = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(items), accel.get());
    for (const auto& entry : submenu.items) {
      GtkWidget* item = nullptr;
      if (entry.kind == AppMenuItem::Kind::separator) {
        item = gtk_separator_menu_item_new();
      } else if (entry.kind == AppMenuItem::Kind::about) {
        item = gtk_menu_item_new_with_mnemonic(entry.label.c_str());
        g_object_set_data_full(G_OBJECT(item), "sorvel-name", g_strdup(entry.id.c_str()), g_free);
        g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* self, gpointer parent) {
                           GtkWidget* dialog = gtk_about_dialog_new();
                           gtk_about_dialog_set_program_name(
                               GTK_ABOUT_DIALOG(dialog), static_cast<const char*>(g_object_get_data(G_OBJECT(self), "sorvel-name")));
                           gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(parent));
                           g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
                           gtk_widget_show(dialog);
                         }),
                         window);
      } else if (entry.kind == AppMenuItem::Kind::edit) {
        // No accelerators here: the view handles Ctrl+C, V, X, Z and A itself,
        // and a GTK accelerator would take those keys from the page first.
        item = gtk_menu_item_new_with_mnemonic(edit_label(entry.label));
        g_object_set_data_full(G_OBJECT(item), "sorvel-command", g_strdup(entry.label.c_str()), g_free);
        g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* self, gpointer target) {
                           auto* command = static_cast<const char*>(g_object_get_data(G_OBJECT(self), "sorvel-command"));
                           webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(target), command);
                         }),
                         view);
      } else {
        item = gtk_menu_item_new_with_mnemonic(entry.label.c_str());
        g_object_set_data_full(G_OBJECT(item), "sorvel-id", g_strdup(entry.id.c_str()), g_free);
        g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* self, gpointer user) {
                           auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(self), "sorvel-id"));
                           auto* h = static_cast<Handler*>(user);
                           if (id && h->on_item) h->on_item(id);
                         }),
                         handler);
        if (!entry.accelerator.empty()) {
          guint key = 0;
          GdkModifierType mods{};
          gtk_accelerator_parse(entry.accelerator.c_str(), &key, &mods);
          if (key == 0) return errf("unknown accelerator {}", entry.accelerator);
          gtk_widget_add_accelerator(item, "activate", accel.get(), key, mods, GTK_ACCEL_VISIBLE);
        }
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(items), item);
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), items);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar.get()), top);
  }

  // The view moves into a box under the bar.
  GtkWidget* parent = gtk_widget_get_parent(view);
  {
    auto moving = ObjectOwner<GtkWidget>::add_ref(view);
    if (parent) gtk_container_remove(GTK_CONTAINER(parent), view);
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(column), bar.get(), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), view, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(parent ? parent : GTK_WIDGET(window)), column);
    gtk_widget_show_all(column);
  }
  // Taking the view out of the window dropped its keyboard focus; without it
  // keys reach nothing until the user clicks the page.
  gtk_widget_grab_focus(view);
  return ok_status();
}

}  // namespace sorvel_desktop_lib::platform
