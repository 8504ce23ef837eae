// A focused GTK text view for typing tests. Prints "ready" once its window is
// active and the view holds the focus, then answers lines on stdin:
//   dump  -> "<byte count>\n<buffer bytes>\n"
//   clear -> empties the buffer, "ok\n"
//   first -> the wall-clock time (epoch ms) at which text first entered the
//            buffer since the last clear, "none" before any: latency figures
//            take it from here, not from when a poll happened to see it
//   clip  -> the next line (without its line feed) goes on the clipboard, "ok\n"
//   quit  -> exits
// --paste-after MS: Control+V reads the clipboard only MS ms later, as a busy
// application would; --paste-after never: Control+V never reads it.
// --second-connection: Control+V reads the clipboard through another X
// connection of this process, from a thread, as Wine does.
// --clipboard-reader: no window; reads every new clipboard text at once, as
// a clipboard manager does, printing "read <text>\n" for each ("ready" first).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

namespace {

GtkWidget* g_window = nullptr;
GtkWidget* g_view = nullptr;
bool g_ready = false;
bool g_clip_next = false;
// Epoch microseconds of the first text since the last clear; 0: none yet.
gint64 g_first_text_at = 0;
// Control+V as the view handles it (-1), later (ms), or not at all (-2).
int g_paste_after = -1;
constexpr int kPasteNever = -2;
bool g_second_connection = false;

void insert_pasted(GtkClipboard*, const gchar* text, gpointer) {
  if (text) gtk_text_buffer_insert_at_cursor(gtk_text_view_get_buffer(GTK_TEXT_VIEW(g_view)), text, -1);
}

gboolean insert_read(gpointer data) {
  auto* text = static_cast<std::string*>(data);
  insert_pasted(nullptr, text->c_str(), nullptr);
  delete text;
  return G_SOURCE_REMOVE;
}

// A window of its own on a connection of its own asks for the text.
void read_on_second_connection() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return;
  Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom into = XInternAtom(display, "RECEIVER_PASTE", False);
  XConvertSelection(display, XInternAtom(display, "CLIPBOARD", False), utf8, into, window, CurrentTime);
  XEvent event;
  do XNextEvent(display, &event);
  while (event.type != SelectionNotify);
  if (event.xselection.property != None) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display, window, into, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count, &after, &data);
    if (data && type == utf8) g_idle_add(insert_read, new std::string(reinterpret_cast<char*>(data), count));
    if (data) XFree(data);
  }
  XCloseDisplay(display);
}

gboolean read_clipboard_late(gpointer) {
  if (g_second_connection) std::thread(read_on_second_connection).detach();
  else gtk_clipboard_request_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), insert_pasted, nullptr);
  return G_SOURCE_REMOVE;
}

gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer) {
  if (g_paste_after == -1 || !(event->state & GDK_CONTROL_MASK)) return FALSE;
  if (event->keyval != GDK_KEY_v && event->keyval != GDK_KEY_V) return FALSE;
  if (g_paste_after >= 0) g_timeout_add(static_cast<guint>(g_paste_after), read_clipboard_late, nullptr);
  return TRUE;
}

void on_changed(GtkTextBuffer* buffer, gpointer) {
  if (g_first_text_at == 0 && gtk_text_buffer_get_char_count(buffer) > 0) g_first_text_at = g_get_real_time();
}

std::string buffer_text() {
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(g_view));
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, TRUE);
  std::string out(text);
  g_free(text);
  return out;
}

gboolean check_focus(gpointer) {
  if (g_ready) return G_SOURCE_REMOVE;
  if (gtk_window_is_active(GTK_WINDOW(g_window)) && gtk_widget_has_focus(g_view)) {
    g_ready = true;
    std::printf("ready\n");
    std::fflush(stdout);
    return G_SOURCE_REMOVE;
  }
  gtk_window_present(GTK_WINDOW(g_window));
  gtk_widget_grab_focus(g_view);
  return G_SOURCE_CONTINUE;
}

gboolean on_stdin(GIOChannel* channel, GIOCondition condition, gpointer) {
  if (condition & (G_IO_HUP | G_IO_ERR)) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  gchar* line = nullptr;
  gsize length = 0;
  if (g_io_channel_read_line(channel, &line, &length, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    g_free(line);
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  std::string command(line ? line : "");
  g_free(line);
  while (!command.empty() && (command.back() == '\n' || command.back() == '\r')) command.pop_back();
  if (g_clip_next) {
    g_clip_next = false;
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), command.c_str(), static_cast<gint>(command.size()));
    std::printf("ok\n");
  } else if (command == "clip") {
    g_clip_next = true;
  } else if (command == "dump") {
    std::string text = buffer_text();
    std::printf("%zu\n", text.size());
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::printf("\n");
  } else if (command == "clear") {
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(g_view)), "", 0);
    g_first_text_at = 0;
    std::printf("ok\n");
  } else if (command == "first") {
    if (g_first_text_at == 0) std::printf("none\n");
    else std::printf("%.3f\n", static_cast<double>(g_first_text_at) / 1000.0);
  } else if (command == "quit") {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  std::fflush(stdout);
  return G_SOURCE_CONTINUE;
}

void print_read(GtkClipboard*, const gchar* text, gpointer) {
  if (!text) return;
  std::printf("read %s\n", text);
  std::fflush(stdout);
}

void on_owner_change(GtkClipboard* board, GdkEvent*, gpointer) { gtk_clipboard_request_text(board, print_read, nullptr); }

int run_clipboard_reader() {
  g_signal_connect(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "owner-change", G_CALLBACK(on_owner_change), nullptr);
  std::printf("ready\n");
  std::fflush(stdout);
  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(in, GIOCondition(G_IO_HUP | G_IO_ERR), [](GIOChannel*, GIOCondition, gpointer) -> gboolean {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }, nullptr);
  gtk_main();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // --class NAME: the window's WM_CLASS becomes (NAME, Name), as an
  // application's own would be.
  for (int i = 1; i + 1 < argc; ++i) {
    std::string_view flag(argv[i]);
    if (flag == "--class") g_set_prgname(argv[i + 1]);
    if (flag == "--paste-after")
      g_paste_after = std::string_view(argv[i + 1]) == "never" ? kPasteNever : std::atoi(argv[i + 1]);
  }
  gtk_init(&argc, &argv);
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--clipboard-reader") return run_clipboard_reader();
    if (std::string_view(argv[i]) == "--second-connection") g_second_connection = true;
  }
  if (g_second_connection && g_paste_after == -1) g_paste_after = 0;
  g_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(g_window), "text receiver");
  gtk_window_set_default_size(GTK_WINDOW(g_window), 640, 480);
  GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
  g_view = gtk_text_view_new();
  g_signal_connect(g_view, "key-press-event", G_CALLBACK(on_key), nullptr);
  g_signal_connect(gtk_text_view_get_buffer(GTK_TEXT_VIEW(g_view)), "changed", G_CALLBACK(on_changed), nullptr);
  gtk_container_add(GTK_CONTAINER(scroll), g_view);
  gtk_container_add(GTK_CONTAINER(g_window), scroll);
  g_signal_connect(g_window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(g_window);
  gtk_widget_grab_focus(g_view);
  g_timeout_add(50, check_focus, nullptr);
  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_channel_set_encoding(in, nullptr, nullptr);
  g_io_add_watch(in, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin, nullptr);
  gtk_main();
  return 0;
}
