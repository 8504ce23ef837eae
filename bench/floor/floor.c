/* The web-view floor `make bench` measures the app against: one GTK window
 * with one or two WebKitGTK views on pages served from a custom scheme, and
 * nothing else. It shares no code with the app on purpose, so what it costs
 * is what any program built this way costs.
 *
 *   sorvel_floor [--views=1|2] [--pages=DIR] [--relay=N] [--no-compositing] [--exit-after-load]
 *
 * Without --pages both views show a trivial page; with it the first view
 * loads DIR/index.html and the second DIR/island.html. The second view shares
 * the first one's web process and starts loading once the first has reached
 * DOMContentLoaded. Each view's DOMContentLoaded is printed on stdout as
 * "floor: dcl view=<n> ms=<since main()>" ("floor: loaded" once all have),
 * and on exit how many files were served and how many were missing.
 * --relay=N then makes N sequential calls page → isolated-world relay → host
 * → page and prints the gaps between their arrivals on the host.
 * --no-compositing paints without the GPU (no GL context in the web process),
 * as the app does.
 */
#include <gtk/gtk.h>
#include <glib-unix.h>
#include <webkit2/webkit2.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define SCHEME "floor"
#define WORLD "floor-relay"

static const char kTrivialPage[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>floor</title></head>"
    "<body><p>floor</p></body></html>";

/* Runs in its own world at document start of every top frame: the page cannot
 * reach the handlers, as with the app's bridge. */
static const char kRelayScript[] =
    "document.addEventListener('DOMContentLoaded', () => window.webkit.messageHandlers.floorLoaded.postMessage('dcl'));\n"
    "document.addEventListener('floor-call', (event) => {\n"
    "  window.webkit.messageHandlers.floorCall.postMessage(event.detail).then(\n"
    "    (reply) => document.dispatchEvent(new CustomEvent('floor-reply', { detail: reply })));\n"
    "});\n";

typedef struct {
  GtkWidget *box;
  WebKitWebView *views[2];
  int view_count;
  int loaded;
  const char *pages;
  long relay_calls;
  gboolean exit_after_load;
  gboolean no_compositing;
  gint64 started_us;
  int served, missing;
  GArray *arrivals; /* gint64, host clock */
} Floor;

static Floor floor_state;

static const char *content_type_of(const char *path) {
  const char *dot = strrchr(path, '.');
  if (!dot) return "application/octet-stream";
  if (!strcmp(dot, ".html")) return "text/html";
  if (!strcmp(dot, ".js") || !strcmp(dot, ".mjs")) return "text/javascript";
  if (!strcmp(dot, ".css")) return "text/css";
  if (!strcmp(dot, ".woff2")) return "font/woff2";
  if (!strcmp(dot, ".svg")) return "image/svg+xml";
  if (!strcmp(dot, ".png")) return "image/png";
  if (!strcmp(dot, ".json")) return "application/json";
  return "application/octet-stream";
}

static void finish(WebKitURISchemeRequest *request, gchar *body, gsize length, const char *type) {
  GInputStream *stream = g_memory_input_stream_new_from_data(body, (gssize)length, g_free);
  WebKitURISchemeResponse *response = webkit_uri_scheme_response_new(stream, (gint64)length);
  webkit_uri_scheme_response_set_content_type(response, type);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

static void on_scheme(WebKitURISchemeRequest *request, gpointer data) {
  Floor *f = data;
  const char *path = webkit_uri_scheme_request_get_path(request);
  f->served++;
  if (!f->pages) {
    finish(request, g_strdup(kTrivialPage), strlen(kTrivialPage), "text/html");
    return;
  }
  /* Built pages only: no way out of the folder. */
  if (!path || path[0] != '/' || strstr(path, "..")) {
    GError *error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    f->served--;
    f->missing++;
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  gchar *file = g_build_filename(f->pages, path, NULL);
  gchar *body = NULL;
  gsize length = 0;
  GError *error = NULL;
  if (g_file_get_contents(file, &body, &length, &error)) {
    finish(request, body, length, content_type_of(path));
  } else {
    fprintf(stderr, "floor: %s\n", error->message);
    f->served--;
    f->missing++;
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  }
  g_free(file);
}

static int compare_gaps(const void *a, const void *b) {
  gint64 x = *(const gint64 *)a, y = *(const gint64 *)b;
  return (x > y) - (x < y);
}

static void report_relay(Floor *f) {
  guint n = f->arrivals->len;
  if (n < 2) return;
  gint64 *gaps = g_new(gint64, n - 1);
  for (guint i = 1; i < n; ++i)
    gaps[i - 1] = g_array_index(f->arrivals, gint64, i) - g_array_index(f->arrivals, gint64, i - 1);
  qsort(gaps, n - 1, sizeof *gaps, compare_gaps);
  printf("floor: relay calls=%u median_us=%" G_GINT64_FORMAT " p99_us=%" G_GINT64_FORMAT " min_us=%" G_GINT64_FORMAT "\n",
         n, gaps[(n - 1) / 2], gaps[(n - 1) * 99 / 100], gaps[0]);
  fflush(stdout);
  g_free(gaps);
}

static gboolean on_call(WebKitUserContentManager *ucm, JSCValue *value, WebKitScriptMessageReply *reply, gpointer data) {
  Floor *f = data;
  gint64 now = g_get_monotonic_time();
  g_array_append_val(f->arrivals, now);
  /* An answer of the size the app's smallest command gives. */
  JSCValue *answer = jsc_value_new_string(jsc_value_get_context(value), "{\"id\":1,\"ok\":true,\"value\":\"linux\"}");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  if ((long)f->arrivals->len == f->relay_calls) {
    report_relay(f);
    if (f->exit_after_load) gtk_main_quit();
  }
  return TRUE;
}

static void start_relay(Floor *f) {
  gchar *script = g_strdup_printf(
      "(async () => { for (let i = 0; i < %ld; i++) await new Promise((resolve) => {"
      "  document.addEventListener('floor-reply', resolve, { once: true });"
      "  document.dispatchEvent(new CustomEvent('floor-call', { detail: '{\"id\":' + i + ',\"cmd\":\"os|platform\"}' }));"
      "}); })()",
      f->relay_calls);
  webkit_web_view_evaluate_javascript(f->views[0], script, -1, NULL, NULL, NULL, NULL, NULL);
  g_free(script);
}

static void load(Floor *f, int index) {
  const char *page = !f->pages ? "/" : index == 0 ? "/index.html" : "/island.html";
  gchar *uri = g_strconcat(SCHEME "://app", page, NULL);
  webkit_web_view_load_uri(f->views[index], uri);
  g_free(uri);
}

static void on_loaded(WebKitUserContentManager *ucm, JSCValue *value, gpointer data) {
  WebKitWebView *view = data;
  Floor *f = &floor_state;
  int index = view == f->views[0] ? 0 : 1;
  printf("floor: dcl view=%d ms=%.1f\n", index + 1, (double)(g_get_monotonic_time() - f->started_us) / 1000.0);
  if (++f->loaded == f->view_count) printf("floor: loaded\n");
  fflush(stdout);
  if (index == 0 && f->view_count > 1) load(f, 1);
  if (f->loaded == f->view_count) {
    if (f->relay_calls > 0) start_relay(f);
    else if (f->exit_after_load) gtk_main_quit();
  }
}

static WebKitWebView *make_view(Floor *f, WebKitWebContext *context, WebKitWebView *related) {
  WebKitUserContentManager *ucm = webkit_user_content_manager_new();
  WebKitUserScript *script = webkit_user_script_new_for_world(kRelayScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, WORLD,
                                                              NULL, NULL);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_in_world(ucm, "floorLoaded", WORLD);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "floorCall", WORLD);
  WebKitSettings *settings = webkit_settings_new();
  if (f->no_compositing) webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GObject *object = related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager", ucm,
                                           "settings", settings, NULL)
                            : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", ucm,
                                           "settings", settings, NULL);
  g_object_unref(settings);
  WebKitWebView *view = WEBKIT_WEB_VIEW(object);
  g_signal_connect(ucm, "script-message-received::floorLoaded", G_CALLBACK(on_loaded), view);
  g_signal_connect(ucm, "script-message-with-reply-received::floorCall", G_CALLBACK(on_call), f);
  g_object_unref(ucm);
  return view;
}

static gboolean on_signal(gpointer data) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

static int usage(void) {
  fprintf(stderr, "usage: sorvel_floor [--views=1|2] [--pages=DIR] [--relay=N] [--no-compositing] [--exit-after-load]\n");
  return 2;
}

int main(int argc, char **argv) {
  Floor *f = &floor_state;
  f->started_us = g_get_monotonic_time();
  f->view_count = 1;
  f->arrivals = g_array_new(FALSE, FALSE, sizeof(gint64));
  for (int i = 1; i < argc; ++i) {
    if (!strncmp(argv[i], "--views=", 8)) f->view_count = atoi(argv[i] + 8);
    else if (!strncmp(argv[i], "--pages=", 8)) f->pages = argv[i] + 8;
    else if (!strncmp(argv[i], "--relay=", 8)) f->relay_calls = atol(argv[i] + 8);
    else if (!strcmp(argv[i], "--exit-after-load")) f->exit_after_load = TRUE;
    else if (!strcmp(argv[i], "--no-compositing")) f->no_compositing = TRUE;
    else return usage();
  }
  if (f->view_count < 1 || f->view_count > 2 || f->relay_calls < 0) return usage();
  if (f->pages && !g_file_test(f->pages, G_FILE_TEST_IS_DIR)) {
    fprintf(stderr, "floor: %s is not a folder\n", f->pages);
    return 2;
  }
  if (!gtk_init_check(&argc, &argv)) {
    fprintf(stderr, "floor: no display\n");
    return 1;
  }
  g_unix_signal_add(SIGTERM, on_signal, NULL);
  g_unix_signal_add(SIGINT, on_signal, NULL);

  WebKitWebContext *context = webkit_web_context_new();
  /* Confined like the app's web content, which is confined whenever there is
   * a session bus for the sandbox's proxy. */
  if (g_getenv("DBUS_SESSION_BUS_ADDRESS")) webkit_web_context_set_sandbox_enabled(context, TRUE);
  webkit_web_context_register_uri_scheme(context, SCHEME, on_scheme, f, NULL);
  WebKitSecurityManager *security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, SCHEME);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, SCHEME);

  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  f->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window), f->box);
  for (int i = 0; i < f->view_count; ++i) {
    f->views[i] = make_view(f, context, i ? f->views[0] : NULL);
    gtk_box_pack_start(GTK_BOX(f->box), GTK_WIDGET(f->views[i]), TRUE, TRUE, 0);
  }
  load(f, 0);
  gtk_widget_show_all(window);
  gtk_main();

  printf("floor: served=%d missing=%d\n", f->served, f->missing);
  g_array_free(f->arrivals, TRUE);
  g_object_unref(context);
  return 0;
}
