#include "shell/handle.h"
#include "shell/app_context.h"
#include "shell/commands/facility.h"
#include "shell/http/client.h"
#include "shell/http/http.h"
#include "shell/runtime/runtime.h"

#include <sodium.h>

#include <mutex>

namespace sorvel_desktop_lib::shell::http {
namespace {

// One client per application, made on first use; it ends with the state registry.
struct ClientSlot {
  std::mutex mutex;
  std::shared_ptr<HttpClient> client;

  ~ClientSlot() {
    if (client) client->cancel_all();
  }

  std::shared_ptr<HttpClient> get(ShellHandle& app, std::string& failure) {
    std::lock_guard guard(mutex);
    if (client) return client;
    ClientOptions options;
    options.api_base = app.context().addresses.api_base;
    options.cookie_dir = app.app_data_dir() / "http";
    // Only our own pages are granted this facility, so theirs is the calling origin.
    options.origin = runtime::kOrigin;
    options.keys = std::make_unique<JarKeys>(secret_service_key_store(app.context().identifier),
                                             file_key_store(options.cookie_dir / "cookies.key"));
    auto made = HttpClient::create(std::move(options));
    if (!made) {
      failure = made.error();
      return nullptr;
    }
    client = std::move(made).value();
    return client;
  }
};

struct Fetch {
  std::string url;
  std::optional<std::string> method;
  OptionalJson headers;  // [[name, value], …]
  std::optional<std::string> body;  // base64
  SORVEL_ARGS(Fetch, SORVEL_ARG(url), SORVEL_ARG(method), SORVEL_ARG(headers), SORVEL_ARG(body))
};
struct Rid {
  std::uint64_t rid;
  SORVEL_ARGS(Rid, SORVEL_ARG(rid))
};

Result<std::string> from_base64(const std::string& text) {
  std::string out(text.size(), '\0');
  size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.c_str(), text.size(), nullptr,
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return err("invalid args: body is not base64");
  }
  out.resize(len);
  return out;
}

Result<FetchRequest> request_from(Fetch& a, const std::vector<Json>& scopes) {
  FetchRequest req;
  req.url = std::move(a.url);
  if (a.method) req.method = std::move(*a.method);
  const Json& headers = a.headers.value;
  if (!headers.is_null()) {
    if (!headers.is_array()) return err("invalid args: headers");
    for (auto& pair : headers) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
        return err("invalid args: headers");
      }
      req.headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    }
  }
  if (a.body) {
    auto body = from_base64(*a.body);
    if (!body) return std::move(body).take_error();
    req.body = std::move(body).value();
    req.has_body = true;
  }
  req.granted = scopes_from_entries(scopes);
  return req;
}

}  // namespace

void register_http_facility(FacilityRegistry& registry) {
  // Each body gets the client, made on first use.
  auto with_client = [](auto body) {
    return [body](ShellHandle& app, const Caller& call, auto& a, ReplyPtr reply) {
      std::string failure;
      auto client = app.state_registry().get<ClientSlot>().get(app, failure);
      if (!client) return reply->reject(failure);
      body(*client, call, a, std::move(reply));
    };
  };

  registry.add(command<Fetch>("http|fetch", with_client([](HttpClient& client, const Caller& call, Fetch& a, ReplyPtr reply) {
    auto req = request_from(a, call.scopes);
    if (!req) return reply->reject(req.error());
    auto rid = client.fetch(std::move(req).value());
    if (!rid) return reply->reject(rid.error());
    reply->resolve(*rid);
  })));
  registry.add(command<Rid>("http|fetch_send", with_client([](HttpClient& client, const Caller&, const Rid& a, ReplyPtr reply) {
    client.send(a.rid, std::move(reply));
  })));
  registry.add(command<Rid>("http|fetch_read_body", with_client([](HttpClient& client, const Caller&, const Rid& a,
                                                                   ReplyPtr reply) { client.read_body(a.rid, std::move(reply)); })));
  registry.add(command<NoArgs>("http|clear_cookies", with_client([](HttpClient& client, const Caller&, const NoArgs&,
                                                                    ReplyPtr reply) {
    auto cleared = client.clear_cookies();
    if (!cleared) return reply->reject(cleared.error());
    reply->resolve(nullptr);
  })));
  for (const char* key : {"http|fetch_cancel", "http|fetch_cancel_body"}) {
    bool body_only = std::string_view(key) == "http|fetch_cancel_body";
    registry.add(command<Rid>(key, with_client([body_only](HttpClient& client, const Caller&, const Rid& a, ReplyPtr reply) {
      auto done = body_only ? client.cancel_body(a.rid) : client.cancel(a.rid);
      if (!done) return reply->reject(done.error());
      reply->resolve(nullptr);
    })));
  }
}

}  // namespace sorvel_desktop_lib::shell::http
