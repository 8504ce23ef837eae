// The tray on Linux: a StatusNotifierItem through libayatana-appindicator.
// The indicator takes icon names, not pixels, so the images are written once
// into a folder only this user can reach, never under fixed names in /tmp.
#include "platform/tray_indicator.h"

#include "platform/linux/glib_owners.h"
#include "platform/linux/lazy_library.h"

#include <fmt/format.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string_view>

namespace sorvel_desktop_lib::platform {

namespace {

namespace fs = std::filesystem;

std::string errno_text() { return std::strerror(errno); }

// A folder of ours: made 0700, refused when it is a link or someone else's.
Status private_dir(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return errf("create {}: {}", dir.string(), errno_text());
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return errf("stat {}: {}", dir.string(), errno_text());
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return errf("{} is not a private folder", dir.string());
  if ((st.st_mode & 0077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return errf("chmod {}: {}", dir.string(), errno_text());
  return ok_status();
}

Result<fs::path> image_dir(const std::string& identifier) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  fs::path base = runtime && *runtime == '/' ? fs::path(runtime) : fs::path(g_get_user_cache_dir());
  fs::path dir = base / identifier;
  if (auto ok = private_dir(dir); !ok) return std::move(ok).take_error();
  dir /= "tray";
  if (auto ok = private_dir(dir); !ok) return std::move(ok).take_error();
  return dir;
}

Status write_image(const fs::path& dir, const TrayImage& image) {
  fs::path target = dir / (image.name + ".png");
  fs::path temp = dir / (image.name + ".png.tmp");
  ::unlink(temp.c_str());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errf("create {}: {}", temp.string(), errno_text());
  std::size_t done = 0;
  while (done < image.png.size()) {
    ssize_t n = ::write(fd, image.png.data() + done, image.png.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      auto text = errno_text();
      ::close(fd);
      ::unlink(temp.c_str());
      return errf("write {}: {}", temp.string(), text);
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (::rename(temp.c_str(), target.c_str()) != 0) return errf("rename {}: {}", target.string(), errno_text());
  return ok_status();
}

// The user's own icon theme folder, where a panel's icon lookup finds the
// glyph without knowing our folders: $XDG_DATA_HOME/icons/hicolor/scalable/apps.
fs::path user_icon_dir() { return fs::path(g_get_user_data_dir()) / "icons" / "hicolor" / "scalable" / "apps"; }

// Writes the glyph unless the file already holds it, so a start does not touch the theme.
Status install_symbolic(const TrayImage& image) {
  fs::path dir = user_icon_dir();
  fs::path target = dir / (image.name + ".svg");
  TextOwner current;
  gsize length = 0;
  bool read = g_file_get_contents(target.c_str(), out(current), &length, nullptr);
  if (read && std::string_view(current.get(), length) == image.svg) return ok_status();
  if (g_mkdir_with_parents(dir.c_str(), 0755) != 0) return errf("create {}: {}", dir.string(), errno_text());
  ErrorOwner error;
  if (!g_file_set_contents(target.c_str(), image.svg.data(), static_cast<gssize>(image.svg.size()), out(error)))
    return errf("write {}: {}", target.string(), error ? error->message : "unknown error");
  return ok_status();
}

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

// What the watcher's reply to a Get of IsStatusNotifierHostRegistered says,
// false for no reply.
bool host_registered(const VariantOwner& reply) {
  if (!reply) return false;
  GVariant* inner = nullptr;
  g_variant_get(reply.get(), "(v)", &inner);
  auto value = VariantOwner::adopt(inner);
  return value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value.get());
}

class AyatanaTray : public TrayIndicator {
 public:
  AyatanaTray(TrayOptions options, fs::path dir) : options_(std::move(options)), dir_(std::move(dir)) {}
  ~AyatanaTray() override {
    if (host_wait_) g_source_remove(host_wait_);
    // Callbacks already queued check the subscription first and stay silent.
    for (guint id : watcher_signals_) g_dbus_connection_signal_unsubscribe(bus_.get(), id);
    g_cancellable_cancel(cancel_.get());
    cancel_.reset();
    if (indicator_) {
      g_signal_handlers_disconnect_by_data(indicator_.get(), this);
      app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_PASSIVE);
      indicator_.reset();
    }
  }

  Status start() {
    if (auto ok = ensure_image(options_.icon); !ok) return ok;
    indicator_ = ObjectOwner<AppIndicator>::adopt(app_indicator_new_with_path(
        options_.id.c_str(), options_.icon.name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS, dir_.c_str()));
    if (!indicator_) {
      // The library is loaded only now; a system without it has no tray.
      auto& library = appindicator_library();
      if (!library.available()) return errf("the tray cannot be created: {}", library.error());
      return err("app_indicator_new failed");
    }
    app_indicator_set_title(indicator_.get(), options_.tooltip.c_str());
    follow_watcher();
    // The indicator registers again by itself whenever a watcher appears on
    // the bus, and says so; a watcher that starts after us is followed this way.
    g_signal_connect(indicator_.get(), "connection-changed", G_CALLBACK(&AyatanaTray::on_connection_changed), this);
    if (auto ok = set_menu(options_.menu); !ok) return ok;
    app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_ACTIVE);
    return ok_status();
  }

  Status set_menu(const std::vector<TrayMenuEntry>& entries) override {
    GtkWidget* menu = gtk_menu_new();
    for (const auto& entry : entries) {
      GtkWidget* item = nullptr;
      switch (entry.kind) {
        case TrayMenuEntry::Kind::separator: item = gtk_separator_menu_item_new(); break;
        case TrayMenuEntry::Kind::check:
          item = gtk_check_menu_item_new_with_label(entry.label.c_str());
          gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry.checked);
          break;
        case TrayMenuEntry::Kind::item: item = gtk_menu_item_new_with_label(entry.label.c_str()); break;
      }
      if (entry.kind != TrayMenuEntry::Kind::separator) {
        g_object_set_data_full(G_OBJECT(item), "sorvel-id", g_strdup(entry.id.c_str()), g_free);
        // Connected after the check state is set, so building the menu clicks nothing.
        g_signal_connect(item, "activate", G_CALLBACK(&AyatanaTray::on_activate), this);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    gtk_widget_show_all(menu);
    app_indicator_set_menu(indicator_.get(), GTK_MENU(menu));
    return ok_status();
  }

  Status set_icon(const TrayImage& image) override {
    if (auto ok = ensure_image(image); !ok) return ok;
    app_indicator_set_icon_full(indicator_.get(), image.name.c_str(), options_.tooltip.c_str());
    return ok_status();
  }

  Status set_label(const std::string& label) override {
    app_indicator_set_label(indicator_.get(), label.c_str(), label.empty() ? "" : "00:00");
    return ok_status();
  }

  bool host_present() override {
    auto bus = ObjectOwner<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!bus) return false;
    auto reply = VariantOwner::adopt(g_dbus_connection_call_sync(
        bus.get(), "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, nullptr));
    return host_registered(reply);
  }

  void await_host(std::chrono::milliseconds bound, std::function<void(bool)> done) override {
    if (host_present()) return done(true);
    if (host_waiter_) end_wait(false);
    host_waiter_ = std::move(done);
    host_wait_ = g_timeout_add(static_cast<guint>(bound.count()), &AyatanaTray::on_wait_over, this);
  }

  bool dark_panel() override {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return false;
    gboolean prefer_dark = FALSE;
    gchar* name = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
    TextOwner theme(name);
    TextOwner lower(theme ? g_ascii_strdown(theme.get(), -1) : nullptr);
    return prefer_dark || (lower && g_str_has_suffix(lower.get(), "dark"));
  }

 private:
  // The signal also comes while the indicator sets itself up, with the
  // watcher there all along; the watcher itself says whether a host draws the
  // items (a watcher without one shows nothing either).
  static void on_connection_changed(AppIndicator*, gboolean, gpointer user) { static_cast<AyatanaTray*>(user)->ask_host(); }

  // A panel's watcher is often up before the panel's host: the indicator only
  // follows the watcher, so the watcher's own word on its hosts is followed
  // here (subscribed before anyone first asks, so a host that comes in
  // between is not missed).
  void follow_watcher() {
    bus_ = ObjectOwner<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!bus_) return;
    for (const char* member : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"}) {
      watcher_signals_.push_back(g_dbus_connection_signal_subscribe(
          bus_.get(), kWatcher, kWatcher, member, kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
          &AyatanaTray::on_watcher_signal, this, nullptr));
    }
    watcher_signals_.push_back(g_dbus_connection_signal_subscribe(
        bus_.get(), kWatcher, "org.freedesktop.DBus.Properties", "PropertiesChanged", kWatcherPath, kWatcher,
        G_DBUS_SIGNAL_FLAGS_NONE, &AyatanaTray::on_watcher_signal, this, nullptr));
  }

  static void on_watcher_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                                gpointer user) {
    static_cast<AyatanaTray*>(user)->ask_host();
  }

  // Asked without blocking: the watcher may be calling our item at that very
  // moment, and our item answers on this thread.
  void ask_host() {
    if (!bus_) return host_answer(false);
    g_dbus_connection_call(bus_.get(), kWatcher, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", kWatcher, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, cancel_.get(), &AyatanaTray::on_host_reply, this);
  }

  static void on_host_reply(GObject* bus, GAsyncResult* result, gpointer user) {
    ErrorOwner error;
    auto reply = VariantOwner::adopt(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, out(error)));
    bool cancelled = error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED);
    bool present = host_registered(reply);
    // Cancelled: the tray is gone, and `user` with it.
    if (!cancelled) static_cast<AyatanaTray*>(user)->host_answer(present);
  }

  void host_answer(bool present) {
    if (options_.on_host_changed) options_.on_host_changed(present);
    if (present && host_waiter_) end_wait(true);
  }

  static gboolean on_wait_over(gpointer user) {
    auto* self = static_cast<AyatanaTray*>(user);
    self->host_wait_ = 0;
    self->end_wait(false);
    return G_SOURCE_REMOVE;
  }

  void end_wait(bool came) {
    if (host_wait_) g_source_remove(host_wait_);
    host_wait_ = 0;
    auto done = std::move(host_waiter_);
    host_waiter_ = nullptr;
    if (done) done(came);
  }

  static void on_activate(GtkMenuItem* item, gpointer user) {
    auto* self = static_cast<AyatanaTray*>(user);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "sorvel-id"));
    if (id && self->options_.on_item) self->options_.on_item(id);
  }

  // The pixmap under the image's name in our own folder (the item's theme
  // path), and a symbolic glyph in the user's icon theme.
  Status ensure_image(const TrayImage& image) {
    auto done = written_.find(image.name);
    if (done != written_.end() && done->second == image.png.data()) return ok_status();
    if (auto ok = write_image(dir_, image); !ok) return ok;
    if (!image.svg.empty() && !symbolic_.count(image.name)) {
      // Without it panels still find the pixmap beside the item.
      if (auto ok = install_symbolic(image); !ok) {
        std::fprintf(stderr, "[tray] the symbolic icon is not installed: %s\n", ok.error().c_str());
        std::fflush(stderr);
      }
      symbolic_.insert(image.name);
    }
    written_[image.name] = image.png.data();
    return ok_status();
  }

  TrayOptions options_;
  fs::path dir_;
  ObjectOwner<AppIndicator> indicator_;
  ObjectOwner<GCancellable> cancel_ = ObjectOwner<GCancellable>::adopt(g_cancellable_new());
  ObjectOwner<GDBusConnection> bus_;
  std::vector<guint> watcher_signals_;
  guint host_wait_ = 0;
  std::function<void(bool)> host_waiter_;
  std::map<std::string, const void*> written_;  // name -> the pixmap written under it
  std::set<std::string> symbolic_;
};

}  // namespace

Result<std::unique_ptr<TrayIndicator>> create_tray_indicator(TrayOptions options) {
  // Without a display GTK cannot build a menu; there is no tray to show then.
  if (!gdk_display_get_default()) return std::unique_ptr<TrayIndicator>();
  auto dir = image_dir(options.app_identifier);
  if (!dir) return std::move(dir).take_error();
  auto tray = std::make_unique<AyatanaTray>(std::move(options), *dir);
  if (auto ok = tray->start(); !ok) return std::move(ok).take_error();
  return std::unique_ptr<TrayIndicator>(std::move(tray));
}

}  // namespace sorvel_desktop_lib::platform
