#include "shell/opener/opener.h"

#include "shell/handle.h"
#include "shell/app_context.h"
#include "shell/permissions/permissions.h"
#include "shell/commands/facility.h"
#include "shell/runtime/quoting.h"
#include "platform/linux/glib_owners.h"

#include <gio/gio.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <utility>

namespace sorvel_desktop_lib::shell::opener {
namespace {

using Done = std::function<void(Status)>;

// Launches still waiting for the system's answer (main thread only). Each one
// costs a process start or a bus call, so a page cannot queue thousands.
int g_pending = 0;

using platform::ErrorOwner;
using platform::ObjectOwner;
using platform::TextOwner;
using platform::VariantOwner;

std::string error_text(const ErrorOwner& error) { return error ? error->message : "unknown error"; }

struct Launch {
  std::string uri;
  Done done;
};

void launched(GObject*, GAsyncResult* result, gpointer data) {
  auto launch = unbox<Launch>(data);
  --g_pending;
  ErrorOwner error;
  if (!g_app_info_launch_default_for_uri_finish(result, out(error)))
    return launch->done(err("failed to open " + launch->uri + ": " + error_text(error)));
  launch->done(ok_status());
}

// Hands `uri` to its default handler without waiting on the main loop; `done`
// runs on the calling thread's main context once the system has answered.
void launch(std::string uri, Done done) {
  if (g_pending >= kMaxPendingLaunches) return done(err(kTooManyLaunches));
  ++g_pending;
  void* data = box(Launch{std::move(uri), std::move(done)});
  g_app_info_launch_default_for_uri_async(static_cast<Launch*>(data)->uri.c_str(), nullptr, nullptr, launched, data);
}

// Settles `done` once: with the system's answer, or as taken when the system
// is slower than kLaunchAnswerMs, so no page call waits on a handler that
// never answers. A handler that is merely slow (a browser starting up) still
// opens the link, so that is not a refusal; a failure it reports later can
// only be logged. Main thread only.
Done bounded(Done done) {
  struct Once {
    Done done;
    guint timer = 0;
    bool settle(Status status) {
      if (!done) return false;
      Done run = std::move(done);
      done = nullptr;
      run(std::move(status));
      return true;
    }
  };
  auto once = std::make_shared<Once>();
  once->done = std::move(done);
  once->timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, kLaunchAnswerMs,
      [](gpointer data) -> gboolean {
        auto& held = *static_cast<std::shared_ptr<Once>*>(data);
        held->timer = 0;
        held->settle(ok_status());
        return G_SOURCE_REMOVE;
      },
      box(once), drop_box<std::shared_ptr<Once>>);
  return [once](Status status) {
    if (once->timer) g_source_remove(std::exchange(once->timer, 0));
    if (!status) {
      std::string text = status.error();
      if (!once->settle(std::move(status)))
        std::fprintf(stderr, "[opener] the desktop answered late and did not open it: %s\n", text.c_str());
      return;
    }
    once->settle(std::move(status));
  };
}

std::string file_uri(const std::filesystem::path& path) {
  auto file = ObjectOwner<GFile>::adopt(g_file_new_for_path(path.c_str()));
  TextOwner uri(g_file_get_uri(file.get()));
  return uri ? uri.get() : "";
}

struct Reveal {
  std::string item;    // file URI of the item
  std::string folder;  // file URI of its folder, opened when no file manager answers
  Done done;
};

void open_folder(std::unique_ptr<Reveal> reveal) {
  auto done = std::move(reveal->done);
  launch(std::move(reveal->folder), std::move(done));
}

void shown(GObject* source, GAsyncResult* result, gpointer data) {
  auto reveal = unbox<Reveal>(data);
  --g_pending;
  auto answer = VariantOwner::adopt(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
  if (answer) return reveal->done(ok_status());
  open_folder(std::move(reveal));
}

void got_bus(GObject*, GAsyncResult* result, gpointer data) {
  auto reveal = unbox<Reveal>(data);
  auto bus = ObjectOwner<GDBusConnection>::adopt(g_bus_get_finish(result, nullptr));
  if (!bus) {
    --g_pending;
    return open_folder(std::move(reveal));
  }
  // The file manager's own interface selects the item; without one, its folder opens.
  const char* items[] = {reveal->item.c_str(), nullptr};
  g_dbus_connection_call(bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", items, ""), nullptr,
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, shown, reveal.release());
}

void reveal(const std::filesystem::path& path, Done done) {
  if (g_pending >= kMaxPendingLaunches) return done(err(kTooManyLaunches));
  ++g_pending;
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, got_bus, box(Reveal{file_uri(path), file_uri(path.parent_path()), std::move(done)}));
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Percent-decoding until nothing changes, so "%2561ttach" reads as "attach".
std::string decoded(std::string text) {
  for (int round = 0; round < 8; ++round) {
    std::string out;
    bool changed = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
      int hi = -1, lo = -1;
      if (text[i] == '%' && i + 2 < text.size()) {
        hi = hex_digit(text[i + 1]);
        lo = hex_digit(text[i + 2]);
      }
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        changed = true;
      } else {
        out += text[i];
      }
    }
    text = std::move(out);
    if (!changed) break;
  }
  return text;
}

bool names_attachment(std::string_view header) {
  std::string name = lower(decoded(std::string(header.substr(0, header.find('=')))));
  auto is_space = [](unsigned char c) { return c <= 0x20 || c == 0x7f; };
  while (!name.empty() && is_space(name.front())) name.erase(name.begin());
  while (!name.empty() && is_space(name.back())) name.pop_back();
  return name == "attach" || name == "attachment";
}

bool any_attachment(std::string_view query) {
  std::size_t start = 0;
  while (start <= query.size()) {
    auto end = query.find_first_of("&;?", start);
    if (end == std::string_view::npos) end = query.size();
    if (names_attachment(query.substr(start, end - start))) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

bool mailto_attaches_files(std::string_view url) {
  auto parsed = permissions::parse_url(url);
  if (!parsed || parsed->scheme != "mailto") return false;
  auto mark = parsed->path.find('?');
  if (mark == std::string::npos) return false;
  std::string_view query = std::string_view(parsed->path).substr(mark + 1);
  // Mail clients differ in whether they split the headers before or after
  // decoding; refuse what either reading would attach.
  return any_attachment(query) || any_attachment(decoded(std::string(query)));
}

Status check_url(const std::vector<Json>& scopes, std::string_view url) {
  auto parsed = permissions::parse_url(url);
  if (!parsed) return coded_err(error_code::kNotAllowed, "invalid url: " + cut_text(url));
  const auto& s = parsed->scheme;
  if (s != "http" && s != "https" && s != "mailto" && s != "tel")
    return coded_err(error_code::kNotAllowed, "scheme not allowed by the opener: " + cut_text(url));
  if ((s == "http" || s == "https") && (parsed->host.empty() || parsed->has_userinfo))
    return coded_err(error_code::kNotAllowed, "url not allowed on the configured scope: " + cut_text(url));
  // A mail client may attach any local file a link names.
  if (s == "mailto" && mailto_attaches_files(url)) return coded_err(error_code::kNotAllowed, "mailto links with attachments are not allowed");
  if (!permissions::url_allowed(scopes, url)) return coded_err(error_code::kNotAllowed, "url not allowed on the configured scope: " + cut_text(url));
  return ok_status();
}

bool inside_folders(const std::vector<std::filesystem::path>& roots, const std::filesystem::path& path) {
  std::error_code ec;
  auto resolved = std::filesystem::weakly_canonical(path, ec);
  if (ec) return false;
  for (const auto& root : roots) {
    auto base = std::filesystem::weakly_canonical(root, ec);
    if (ec || base.empty()) continue;
    auto rel = resolved.lexically_relative(base);
    if (!rel.empty() && *rel.begin() != "..") return true;
  }
  return false;
}

std::vector<std::filesystem::path> reveal_roots(ShellHandle& app) {
  const std::string& id = app.context().identifier;
  return {app.app_data_dir(), std::filesystem::path(g_get_user_config_dir()) / id,
          std::filesystem::path(g_get_user_cache_dir()) / id};
}

Status open_url_scoped(ShellHandle& app, std::string_view url) {
  const auto& cap = permissions::capability(app.context());
  auto it = cap.facility_scopes.find("opener");
  std::vector<Json> scopes = it == cap.facility_scopes.end() ? std::vector<Json>{} : it->second;
  auto allowed = check_url(scopes, url);
  if (!allowed) return allowed;
  // Nobody waits for this answer; a failure is only worth a line.
  launch(std::string(url), [](Status opened) {
    if (!opened) std::fprintf(stderr, "[opener] a link was not opened: %s\n", opened.error().c_str());
  });
  return ok_status();
}

namespace {
struct Url {
  std::string url;
  SORVEL_ARGS(Url, SORVEL_ARG(url))
};
struct Path {
  std::string path;
  SORVEL_ARGS(Path, SORVEL_ARG(path))
};
}  // namespace

void register_opener_facility(FacilityRegistry& registry) {
  registry.add(command<Url>("opener|open_url", [](ShellHandle&, const Caller& call, const Url& a, ReplyPtr reply) {
    auto allowed = check_url(call.scopes, a.url);
    if (!allowed) return reply->reject(std::move(allowed).take_error());
    launch(a.url, bounded([reply](Status opened) {
      if (!opened) return reply->reject(opened.error());
      reply->resolve(nullptr);
    }));
  }));
  registry.add(command<Path>("opener|reveal_item_in_dir", [](ShellHandle& app, const Caller&, const Path& a, ReplyPtr reply) {
    const std::string* path = &a.path;
    if (path->empty() || !std::filesystem::path(*path).is_absolute())
      return reply->reject("path not found: " + cut_text(*path));
    // A page may show the user the program's own files, not point the file
    // manager at anything else on the machine; asked first, so the answer
    // never tells whether a file outside exists.
    if (!inside_folders(reveal_roots(app), *path))
      return reply->reject(coded_err(error_code::kNotAllowed, "path is outside the program's folders: " + cut_text(*path)));
    std::error_code ec;
    if (!std::filesystem::exists(*path, ec)) return reply->reject("path not found: " + cut_text(*path));
    reveal(*path, bounded([reply](Status shown) {
      if (!shown) return reply->reject(shown.error());
      reply->resolve(nullptr);
    }));
  }));
}

}  // namespace sorvel_desktop_lib::shell::opener
