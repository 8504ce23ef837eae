#include "shell/runtime/page_load.h"

#include "platform/linux/glib_owners.h"
#include "platform/linux/lazy_library.h"

#include <glib.h>

#include <mutex>

namespace sorvel_desktop_lib::shell::runtime {
namespace {

constexpr const char* kHeldPage = "sorvel-held-page";
constexpr const char* kRuntime = "sorvel-runtime";
// A world of its own: the page cannot see or settle this wait.
constexpr const char* kLoadWorld = "sorvel-page-load";
// Should the first page never report its load, the others still come.
constexpr guint kHoldLimitSeconds = 5;

// WebKit reports a load finished once the files it knows of have arrived,
// before the page's modules have even asked for theirs; the page's own load
// event, and the frame after it, come when its first screen is up. A hidden
// window draws no frames, so it waits for the load event only.
constexpr const char* kAwaitFirstScreen = R"js(
  const loaded = document.readyState === 'complete'
    ? Promise.resolve()
    : new Promise((resolve) => addEventListener('load', () => resolve(), { once: true }));
  return loaded.then(() => document.visibilityState === 'visible'
    ? new Promise((resolve) => requestAnimationFrame(() => setTimeout(() => resolve(true), 0)))
    : true);
)js";

bool holds_a_page(Runtime& runtime) {
  for (const auto& window : runtime.all_windows())
    if (window->view && g_object_get_data(G_OBJECT(window->view), kHeldPage)) return true;
  return false;
}

void load_held_pages(Runtime& runtime) {
  for (const auto& window : runtime.all_windows()) load_held_page(*window);
}

// Main's first screen is up: the other pages may load now, and the libraries
// the loader did not map at start are opened off the main thread before a
// first dictation needs them.
void after_first_screen(Runtime& runtime) {
  load_held_pages(runtime);
  static std::once_flag opened;
  std::call_once(opened, [&runtime] { runtime.pool().submit([] { platform::open_dictation_libraries(); }); });
}

gboolean on_hold_limit(gpointer data) {
  after_first_screen(*static_cast<Runtime*>(data));
  return G_SOURCE_REMOVE;
}

void on_first_screen(GObject* view, GAsyncResult* result, gpointer) {
  // A failed wait (the page went away meanwhile) releases the others too.
  platform::ErrorOwner error;
  auto value = platform::ObjectOwner<JSCValue>::adopt(
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, out(error)));
  // The main loop has stopped before the runtime goes, so it is still there.
  if (auto* runtime = static_cast<Runtime*>(g_object_get_data(view, kRuntime))) after_first_screen(*runtime);
}

}  // namespace

void start_page_load(Window& window, const std::string& uri, bool at_once) {
  if (at_once) {
    webkit_web_view_load_uri(window.view, uri.c_str());
    return;
  }
  g_object_set_data_full(G_OBJECT(window.view), kHeldPage, g_strdup(uri.c_str()), g_free);
}

void load_held_page(Window& window) {
  if (!window.view) return;
  platform::TextOwner uri(static_cast<char*>(g_object_steal_data(G_OBJECT(window.view), kHeldPage)));
  if (!uri) return;
  webkit_web_view_load_uri(window.view, uri.get());
}

void page_load_finished(Window& window) {
  Runtime& runtime = *window.runtime;
  const auto& windows = runtime.all_windows();
  if (windows.empty() || windows.front().get() != &window || !holds_a_page(runtime)) return;
  g_object_set_data(G_OBJECT(window.view), kRuntime, &runtime);
  webkit_web_view_call_async_javascript_function(window.view, kAwaitFirstScreen, -1, nullptr, kLoadWorld, nullptr,
                                                 nullptr, on_first_screen, nullptr);
  g_timeout_add_seconds(kHoldLimitSeconds, on_hold_limit, &runtime);
}

}  // namespace sorvel_desktop_lib::shell::runtime
