#include "shell/single_instance/single_instance.h"

namespace sorvel_desktop_lib::shell::single_instance {
namespace {

gint on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
  auto* handler = static_cast<LaunchHandler*>(data);
  Launch launch;
  launch.first = !g_application_command_line_get_is_remote(command_line);
  gint argc = 0;
  platform::TextListOwner argv(g_application_command_line_get_arguments(command_line, &argc));
  for (gint i = 0; i < argc; ++i) launch.args.emplace_back(argv.get()[i] ? argv.get()[i] : "");
  if (const gchar* cwd = g_application_command_line_get_cwd(command_line)) launch.cwd = cwd;
  (*handler)(launch);
  return 0;
}

}  // namespace

platform::ObjectOwner<GtkApplication> create_application(const std::string& identifier, LaunchHandler on_launch) {
  auto app = platform::ObjectOwner<GtkApplication>::adopt(
      gtk_application_new(identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE));
  g_signal_connect_data(app.get(), "command-line", G_CALLBACK(on_command_line), box(std::move(on_launch)),
                        +[](gpointer data, GClosure*) { drop_box<LaunchHandler>(data); }, GConnectFlags(0));
  return app;
}

void release_claim(GtkApplication* application) {
  GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(application));
  if (!bus) return;
  const char* id = g_application_get_application_id(G_APPLICATION(application));
  auto answer = platform::VariantOwner::adopt(g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
      g_variant_new("(s)", id), nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr));
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
}

void start_bus_connection() {
  g_bus_get(
      G_BUS_TYPE_SESSION, nullptr,
      +[](GObject*, GAsyncResult* result, gpointer) {
        // The registration holds its own reference by now.
        auto bus = platform::ObjectOwner<GDBusConnection>::adopt(g_bus_get_finish(result, nullptr));
      },
      nullptr);
}

Claim probe_claim(const std::string& identifier) {
  auto bus = platform::ObjectOwner<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) return Claim::no_bus;
  auto reply = platform::VariantOwner::adopt(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", identifier.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr));
  // No answer: behave as a later launch would, and start nothing early.
  if (!reply) return Claim::taken;
  gboolean owned = FALSE;
  g_variant_get(reply.get(), "(b)", &owned);
  return owned ? Claim::taken : Claim::free;
}

}  // namespace sorvel_desktop_lib::shell::single_instance
