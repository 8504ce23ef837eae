#include "shell/clipboard/clipboard.h"

#include "platform/clipboard_readers.h"
#include "shell/clipboard/tracked_write.h"
#include "shell/handle.h"
#include "shell/commands/facility.h"
#include "shell/state_registry.h"
#include "platform/linux/gtk_owners.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace sorvel_desktop_lib::shell::clipboard {
namespace {

// How long a wait may be asked for; a page cannot park replies for good.
constexpr std::int64_t kLongestWaitMs = 60'000;
constexpr std::int64_t kDefaultWaitMs = 5'000;

// Ends with the runtime; GTK callbacks that outlive it only serve the text.
struct TrackedSlot {
  std::shared_ptr<TrackedWrites> writes = std::make_shared<TrackedWrites>();
};

// What GTK holds while the write owns the clipboard; freed by the clear callback.
struct Offer {
  std::weak_ptr<TrackedWrites> writes;
  std::uint64_t id;
  std::string text;
};

struct Expiry {
  std::weak_ptr<TrackedWrites> writes;
  std::uint64_t token;
};

void serve_offer(GtkClipboard*, GtkSelectionData* data, guint, gpointer user) {
  auto* offer = static_cast<Offer*>(user);
  gtk_selection_data_set_text(data, offer->text.data(), static_cast<gint>(offer->text.size()));
  if (auto writes = offer->writes.lock()) writes->served(offer->id, platform::requesting_program());
}

void clear_offer(GtkClipboard*, gpointer user) {
  auto offer = unbox<Offer>(user);
  if (auto writes = offer->writes.lock()) writes->cleared(offer->id);
}

struct Text {
  std::string text;
  SORVEL_ARGS(Text, SORVEL_ARG(text))
};
struct WaitServed {
  std::uint64_t id;
  std::optional<std::uint64_t> timeoutMs;
  SORVEL_ARGS(WaitServed, SORVEL_ARG(id), SORVEL_ARG(timeoutMs))
};

}  // namespace

void register_clipboard_facility(FacilityRegistry& registry) {
  registry.add(command<Text>("clipboard|write_text", [](ShellHandle&, const Caller&, const Text& a, ReplyPtr reply) {
    GtkClipboard* board = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(board, a.text.data(), static_cast<gint>(a.text.size()));
    // Keeps the text available after this process stops owning it, where a clipboard manager runs.
    gtk_clipboard_store(board);
    reply->resolve(nullptr);
  }));
  registry.add(command<NoArgs>("clipboard|read_text", [](ShellHandle&, const Caller&, const NoArgs&, ReplyPtr reply) {
    GtkClipboard* board = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_request_text(
        board,
        [](GtkClipboard*, const gchar* text, gpointer data) {
          auto reply = unbox<ReplyPtr>(data);
          (*reply)->resolve(text ? Json(text) : Json());
        },
        box(std::move(reply)));
  }));
  // Like write_text, but the text is handed out on request, so wait_served can
  // tell whether anyone took it. Not stored with a clipboard manager: its copy
  // would read as the paste being taken.
  registry.add(command<Text>("clipboard|write_tracked", [](ShellHandle& app, const Caller&, Text& a, ReplyPtr reply) {
    auto writes = app.state_registry().get<TrackedSlot>().writes;
    // The text is for the focused window: the paste keys go there.
    std::uint64_t id = writes->begin(platform::focused_program());
    auto offer = std::make_unique<Offer>(Offer{writes, id, std::move(a.text)});
    auto list = platform::TargetListOwner::adopt(gtk_target_list_new(nullptr, 0));
    gtk_target_list_add_text_targets(list.get(), 0);
    platform::TargetTableOwner targets(list.get());
    gboolean owned = gtk_clipboard_set_with_data(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), targets.entries(),
                                                 targets.count(), serve_offer, clear_offer, offer.get());
    if (!owned) {
      writes->cleared(id);
      return reply->reject("the clipboard could not be taken");
    }
    // The clipboard holds it now; clear_offer takes it back.
    static_cast<void>(offer.release());
    reply->resolve(Json(id));
  }));
  // Answers "served" once the text of write `id` was asked for, "replaced" when
  // another owner took the clipboard first, "not_served" after `timeoutMs`.
  registry.add(command<WaitServed>("clipboard|wait_served", [](ShellHandle& app, const Caller&, const WaitServed& a,
                                                                 ReplyPtr reply) {
    std::int64_t ms = kDefaultWaitMs;
    if (a.timeoutMs) ms = static_cast<std::int64_t>(std::min<std::uint64_t>(*a.timeoutMs, kLongestWaitMs));
    auto writes = app.state_registry().get<TrackedSlot>().writes;
    std::uint64_t token = writes->wait(a.id,
                                       [reply](Taken taken) { reply->resolve(Json(std::string(taken_name(taken)))); });
    if (token == 0) return;
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(ms),
        [](gpointer data) -> gboolean {
          auto* expiry = static_cast<Expiry*>(data);
          if (auto writes = expiry->writes.lock()) writes->expire(expiry->token);
          return G_SOURCE_REMOVE;
        },
        box(Expiry{writes, token}), drop_box<Expiry>);
  }));
}

}  // namespace sorvel_desktop_lib::shell::clipboard
