#include "shell/dialog/dialog.h"

#include "shell/handle.h"
#include "shell/app_context.h"
#include "shell/commands/facility.h"
#include "shell/runtime/runtime.h"
#include "platform/linux/glib_owners.h"

#include <gtk/gtk.h>

#include <memory>
#include <mutex>
#include <set>

namespace sorvel_desktop_lib::shell::dialog {
namespace {

GtkWindow* parent_for(ShellHandle& app, const std::string& label) {
  auto* rt = runtime::Runtime::from(app);
  auto* w = rt ? rt->find(label) : nullptr;
  if (!w || !w->gtk || !gtk_widget_get_visible(w->gtk)) return nullptr;
  return GTK_WINDOW(w->gtk);
}

GtkMessageType message_type(const std::optional<std::string>& kind) {
  if (kind == "warning") return GTK_MESSAGE_WARNING;
  if (kind == "error") return GTK_MESSAGE_ERROR;
  return GTK_MESSAGE_INFO;
}

struct Pending {
  ReplyPtr reply;
  bool boolean_answer;
};

// Non-modal to the main loop: the page keeps running while the box is open.
struct Message {
  std::string message;
  std::optional<std::string> title;
  std::optional<std::string> kind;
  SORVEL_ARGS(Message, SORVEL_ARG(message), SORVEL_ARG(title), SORVEL_ARG(kind))
};
struct Confirm {
  std::string message;
  std::optional<std::string> title;
  SORVEL_ARGS(Confirm, SORVEL_ARG(message), SORVEL_ARG(title))
};
// {title, defaultPath, filters: [{name, extensions}]}, each part optional.
struct Save {
  OptionalJson options;
  SORVEL_ARGS(Save, SORVEL_ARG(options))
};

// A string member of an options object, if it is one.
std::optional<std::string> text_in(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

void show_box(ShellHandle& app, const Caller& call, ReplyPtr reply, GtkButtonsType buttons, bool boolean_answer,
              GtkMessageType type, const std::string& message, const std::optional<std::string>& given_title) {
  auto title = given_title.value_or(app.context().product);
  GtkWidget* message_box = gtk_message_dialog_new(parent_for(app, call.window), GTK_DIALOG_DESTROY_WITH_PARENT, type,
                                                  buttons, "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(message_box), title.c_str());
  gtk_window_set_modal(GTK_WINDOW(message_box), TRUE);
  // As in a browser, Enter accepts and Escape cancels.
  gtk_dialog_set_default_response(GTK_DIALOG(message_box), GTK_RESPONSE_OK);
  if (GtkWidget* accept = gtk_dialog_get_widget_for_response(GTK_DIALOG(message_box), GTK_RESPONSE_OK))
    gtk_widget_grab_focus(accept);
  g_signal_connect_data(
      message_box, "response",
      G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
        auto* p = static_cast<Pending*>(data);
        bool yes = response == GTK_RESPONSE_OK;
        if (p->boolean_answer) p->reply->resolve(yes);
        else p->reply->resolve(nullptr);
        p->reply.reset();
        gtk_widget_destroy(GTK_WIDGET(dialog));
      }),
      box(Pending{std::move(reply), boolean_answer}), +[](gpointer data, GClosure*) { drop_box<Pending>(data); },
      GConnectFlags(0));
  gtk_widget_show(message_box);
}

}  // namespace

void register_dialog_facility(FacilityRegistry& registry) {
  registry.add(command<Message>("dialog|message", [](ShellHandle& app, const Caller& call, const Message& a, ReplyPtr reply) {
    show_box(app, call, std::move(reply), GTK_BUTTONS_OK, false, message_type(a.kind), a.message, a.title);
  }));
  registry.add(command<Confirm>("dialog|confirm", [](ShellHandle& app, const Caller& call, const Confirm& a, ReplyPtr reply) {
    show_box(app, call, std::move(reply), GTK_BUTTONS_OK_CANCEL, true, GTK_MESSAGE_QUESTION, a.message, a.title);
  }));
  registry.add(command<Save>("dialog|save", [](ShellHandle& app, const Caller& call, const Save& a, ReplyPtr reply) {
    const Json& options = a.options.value;
    auto title = text_in(options, "title").value_or("Save");
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(title.c_str(), parent_for(app, call.window),
                                                                GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
    if (auto path = text_in(options, "defaultPath")) {
      std::filesystem::path p(*path);
      if (p.has_parent_path() && p.is_absolute()) gtk_file_chooser_set_current_folder(fc, p.parent_path().c_str());
      if (p.has_filename()) gtk_file_chooser_set_current_name(fc, p.filename().c_str());
    }
    const Json filters = options.is_object() ? options.value("filters", Json()) : Json();
    if (filters.is_array()) {
      for (auto& f : filters) {
        auto name = text_in(f, "name");
        const Json extensions = f.is_object() ? f.value("extensions", Json()) : Json();
        if (!name || !extensions.is_array()) continue;
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, name->c_str());
        for (auto& e : extensions)
          if (e.is_string()) gtk_file_filter_add_pattern(filter, ("*." + e.get<std::string>()).c_str());
        gtk_file_chooser_add_filter(fc, filter);
      }
    }
    g_signal_connect_data(
        chooser, "response",
        G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
          // The chooser's own reference, made above: its answer ends it.
          auto chooser = platform::ObjectOwner<GtkNativeDialog>::adopt(dialog);
          auto& reply = *static_cast<ReplyPtr*>(data);
          Json answer;
          if (response == GTK_RESPONSE_ACCEPT)
            if (platform::TextOwner file{gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))}) answer = file.get();
          reply->resolve(answer);
        }),
        box(std::move(reply)), +[](gpointer data, GClosure*) { drop_box<ReplyPtr>(data); }, GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  }));
}

}  // namespace sorvel_desktop_lib::shell::dialog
