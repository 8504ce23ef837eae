#include "shell/opener/opener.h"

#include "lib/app.h"
#include "lib/config.h"
#include "shell/permissions/permissions.h"
#include "shell/runtime/args.h"

#include <gio/gio.h>

#include <filesystem>

namespace sorvel_desktop_lib::shell::opener {
namespace {

Status launch(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return err("failed to open " + uri + ": " + text);
  }
  return ok_status();
}

}  // namespace

Status check_url(const std::vector<Json>& scopes, std::string_view url) {
  auto parsed = permissions::parse_url(url);
  if (!parsed) return err("invalid url: " + std::string(url));
  const auto& s = parsed->scheme;
  if (s != "http" && s != "https" && s != "mailto" && s != "tel")
    return err("scheme not allowed by the opener: " + std::string(url));
  if ((s == "http" || s == "https") && (parsed->host.empty() || parsed->has_userinfo))
    return err("url not allowed on the configured scope: " + std::string(url));
  if (!permissions::url_allowed(scopes, url)) return err("url not allowed on the configured scope: " + std::string(url));
  return ok_status();
}

Status open_url_scoped(AppHandle& app, std::string_view url) {
  const auto& cap = permissions::capability(app.context());
  auto it = cap.facility_scopes.find("opener");
  std::vector<Json> scopes = it == cap.facility_scopes.end() ? std::vector<Json>{} : it->second;
  auto allowed = check_url(scopes, url);
  if (!allowed) return allowed;
  return launch(std::string(url));
}

void register_opener_facility(FacilityRegistry& registry) {
  registry.add("opener|open_url", [](AppHandle&, const FacilityCall& call, ReplyPtr reply) {
    auto url = string_arg(call.args, "url");
    if (!url) return reply->reject("invalid url");
    auto allowed = check_url(call.scopes, *url);
    if (!allowed) return reply->reject(allowed.error());
    auto opened = launch(*url);
    if (!opened) return reply->reject(opened.error());
    reply->resolve(nullptr);
  });
  registry.add("opener|reveal_item_in_dir", [](AppHandle&, const FacilityCall& call, ReplyPtr reply) {
    auto path = string_arg(call.args, "path");
    std::error_code ec;
    if (!path || path->empty() || !std::filesystem::path(*path).is_absolute() ||
        !std::filesystem::exists(*path, ec))
      return reply->reject("path not found: " + path.value_or(""));
    GFile* file = g_file_new_for_path(path->c_str());
    char* uri = g_file_get_uri(file);
    g_object_unref(file);
    std::string item = uri ? uri : "";
    g_free(uri);
    // The file manager's own D-Bus interface selects the item; without one, open its folder.
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    bool shown = false;
    if (bus) {
      const char* items[] = {item.c_str(), nullptr};
      GVariant* result = g_dbus_connection_call_sync(
          bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
          "ShowItems", g_variant_new("(^ass)", items, ""), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr,
          &error);
      if (result) {
        shown = true;
        g_variant_unref(result);
      }
      if (error) g_clear_error(&error);
      g_object_unref(bus);
    }
    if (!shown) {
      GFile* parent = g_file_new_for_path(std::filesystem::path(*path).parent_path().c_str());
      char* parent_uri = g_file_get_uri(parent);
      g_object_unref(parent);
      auto opened = launch(parent_uri ? parent_uri : "");
      g_free(parent_uri);
      if (!opened) return reply->reject(opened.error());
    }
    reply->resolve(nullptr);
  });
}

}  // namespace sorvel_desktop_lib::shell::opener
