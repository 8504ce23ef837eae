#include "shell/runtime/scheme.h"

#include "platform/linux/glib_owners.h"
#include "shell/assets/assets.h"
#include "shell/runtime/runtime.h"

#include <libsoup/soup.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace sorvel_desktop_lib::shell::runtime {
namespace {

void finish_error(WebKitURISchemeRequest* request, int code, const char* message) {
  platform::ErrorOwner error(g_error_new_literal(G_IO_ERROR, code, message));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

// SORVEL_LOG_ASSET_REQUESTS=1 names every file a page asks for on stderr, so
// start-up checks can count repeats. Only the path: a query may carry data.
void note_request(std::string_view path) {
  static const bool enabled = [] {
    const char* v = std::getenv("SORVEL_LOG_ASSET_REQUESTS");
    return v && *v && std::string_view(v) != "0";
  }();
  if (!enabled) return;
  std::string_view bare = path.substr(0, path.find_first_of("?#"));
  std::fprintf(stderr, "[scheme] request %.*s\n", static_cast<int>(bare.size()), bare.data());
  std::fflush(stderr);
}

void serve(WebKitURISchemeRequest* request, const AppContext* app);

// A test switch of development builds: SORVEL_TEST_HOLD_BOOTS=FILE holds the
// feature boots' script until FILE exists, so a test can act in the first
// seconds after start, before the page's services listen, for as long as it
// needs to.
struct HeldRequest {
  platform::ObjectOwner<WebKitURISchemeRequest> request;
  const AppContext* app;
  std::string gate;
};

// The source owns the box: it goes when the source is removed.
gboolean release_when_open(gpointer data) {
  auto* held = static_cast<HeldRequest*>(data);
  if (!g_file_test(held->gate.c_str(), G_FILE_TEST_EXISTS)) return G_SOURCE_CONTINUE;
  serve(held->request.get(), held->app);
  return G_SOURCE_REMOVE;
}

bool hold_for_test(WebKitURISchemeRequest* request, const AppContext* app, std::string_view path) {
  if (!app->dev_build || path.rfind("/assets/feature-boots-", 0) != 0) return false;
  const char* gate = std::getenv("SORVEL_TEST_HOLD_BOOTS");
  if (!gate || !*gate || g_file_test(gate, G_FILE_TEST_EXISTS)) return false;
  std::fprintf(stderr, "[scheme] holding the boots' script until %s exists\n", gate);
  std::fflush(stderr);
  g_timeout_add_full(G_PRIORITY_DEFAULT, 20, release_when_open,
                     box(HeldRequest{platform::ObjectOwner<WebKitURISchemeRequest>::add_ref(request), app, gate}),
                     drop_box<HeldRequest>);
  return true;
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* app = static_cast<const AppContext*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (uri && is_app_url(uri) && hold_for_test(request, app, std::string_view(uri).substr(std::strlen(kOrigin)))) return;
  serve(request, app);
}

void serve(WebKitURISchemeRequest* request, const AppContext* app) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri || !is_app_url(uri)) {
    finish_error(request, G_IO_ERROR_NOT_FOUND, "unknown host");
    return;
  }
  // The path after the origin, query and fragment included: serve_asset normalises it.
  std::string path = std::string(uri).substr(std::strlen(kOrigin));
  if (path.empty() || path[0] != '/') path.insert(path.begin(), '/');
  note_request(path);

  auto asset = serve_asset(path);
  if (!asset) {
    finish_error(request, G_IO_ERROR_FAILED, "asset unavailable");
    return;
  }
  // The bytes hold the body without a copy, and free it with themselves.
  auto* body = static_cast<std::string*>(box(std::move(asset->body)));
  auto bytes =
      platform::BytesOwner::adopt(g_bytes_new_with_free_func(body->data(), body->size(), drop_box<std::string>, body));
  gint64 size = static_cast<gint64>(g_bytes_get_size(bytes.get()));
  auto stream = platform::ObjectOwner<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  bytes.reset();
  auto owned_response =
      platform::ObjectOwner<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), size));
  WebKitURISchemeResponse* response = owned_response.get();
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // With a header set of its own the response's content type is taken from it,
  // and nosniff makes WebKit refuse scripts and styles without one.
  soup_message_headers_set_content_type(headers, asset->content_type.c_str(), nullptr);
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  // Pages are asked for afresh; the files they use cannot change while the
  // process runs, and a no-store one is fetched and decoded again by every page.
  if (asset->is_html) soup_message_headers_append(headers, "Cache-Control", "no-store");
  if (asset->is_html) {
    std::string csp = page_csp(*app, asset->path);
    soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
}

}  // namespace

void register_app_scheme(WebKitWebContext* context, const AppContext& app) {
  webkit_web_context_register_uri_scheme(context, kScheme, on_request, const_cast<AppContext*>(&app), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

}  // namespace sorvel_desktop_lib::shell::runtime
