#include "shell/clipboard/clipboard.h"

#include "shell/runtime/args.h"

#include <gtk/gtk.h>

#include <memory>

namespace sorvel_desktop_lib::shell::clipboard {

void register_clipboard_facility(FacilityRegistry& registry) {
  registry.add("clipboard|write_text", [](ShellHandle&, const FacilityCall& call, ReplyPtr reply) {
    auto text = string_arg(call.args, "text");
    if (!text) return reply->reject("invalid text");
    GtkClipboard* board = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(board, text->data(), static_cast<gint>(text->size()));
    // Keeps the text available after this process stops owning it, where a clipboard manager runs.
    gtk_clipboard_store(board);
    reply->resolve(nullptr);
  });
  registry.add("clipboard|read_text", [](ShellHandle&, const FacilityCall&, ReplyPtr reply) {
    GtkClipboard* board = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    auto* held = new ReplyPtr(std::move(reply));
    gtk_clipboard_request_text(
        board,
        [](GtkClipboard*, const gchar* text, gpointer data) {
          std::unique_ptr<ReplyPtr> reply(static_cast<ReplyPtr*>(data));
          (*reply)->resolve(text ? Json(text) : Json());
        },
        held);
  });
}

}  // namespace sorvel_desktop_lib::shell::clipboard
