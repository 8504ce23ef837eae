#include "shell/handle.h"
#include "shell/app_context.h"
#include "shell/http/client.h"
#include "shell/http/http.h"
#include "shell/runtime/runtime.h"

#include <sodium.h>

#include <mutex>

namespace sorvel_desktop_lib::http {
namespace {

// One client per application, made on first use.
struct Holder {
  std::mutex mutex;
  std::shared_ptr<HttpClient> client;

  ~Holder() {
    if (client) client->cancel_all();
  }

  std::shared_ptr<HttpClient> get(ShellHandle& app, std::string& failure) {
    std::lock_guard guard(mutex);
    if (client) return client;
    ClientOptions options;
    options.api_base = app.context().addresses.api_base;
    options.cookie_dir = app.app_data_dir() / "http";
    // Only our own pages are granted this facility, so theirs is the calling origin.
    options.origin = shell::runtime::kOrigin;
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

Result<std::uint64_t> rid_arg(const Json& args) {
  if (!args.is_object() || !args.contains("rid") || !args["rid"].is_number_unsigned()) return err("invalid args: rid");
  return args["rid"].get<std::uint64_t>();
}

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

Result<FetchRequest> request_from(const Json& args, const std::vector<Json>& scopes) {
  if (!args.is_object()) return err("invalid args");
  FetchRequest req;
  if (!args.contains("url") || !args["url"].is_string()) return err("invalid args: url");
  req.url = args["url"].get<std::string>();
  if (args.contains("method") && args["method"].is_string()) req.method = args["method"].get<std::string>();
  if (args.contains("headers") && !args["headers"].is_null()) {
    if (!args["headers"].is_array()) return err("invalid args: headers");
    for (auto& pair : args["headers"]) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
        return err("invalid args: headers");
      }
      req.headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    }
  }
  if (args.contains("body") && args["body"].is_string()) {
    auto body = from_base64(args["body"].get<std::string>());
    if (!body) return std::move(body).take_error();
    req.body = std::move(body).value();
    req.has_body = true;
  }
  req.granted = scopes_from_entries(scopes);
  return req;
}

}  // namespace

void register_http_facility(shell::FacilityRegistry& registry) {
  auto holder = std::make_shared<Holder>();
  auto with_client = [holder](auto body) {
    return [holder, body](ShellHandle& app, const shell::FacilityCall& call, shell::ReplyPtr reply) {
      std::string failure;
      auto client = holder->get(app, failure);
      if (!client) return reply->reject(failure);
      body(*client, call, std::move(reply));
    };
  };

  registry.add("http|fetch", with_client([](HttpClient& client, const shell::FacilityCall& call, shell::ReplyPtr reply) {
    auto req = request_from(call.args, call.scopes);
    if (!req) return reply->reject(req.error());
    auto rid = client.fetch(std::move(req).value());
    if (!rid) return reply->reject(rid.error());
    reply->resolve(*rid);
  }));
  registry.add("http|fetch_send", with_client([](HttpClient& client, const shell::FacilityCall& call, shell::ReplyPtr reply) {
    auto rid = rid_arg(call.args);
    if (!rid) return reply->reject(rid.error());
    client.send(*rid, std::move(reply));
  }));
  registry.add("http|fetch_read_body",
               with_client([](HttpClient& client, const shell::FacilityCall& call, shell::ReplyPtr reply) {
                 auto rid = rid_arg(call.args);
                 if (!rid) return reply->reject(rid.error());
                 client.read_body(*rid, std::move(reply));
               }));
  registry.add("http|clear_cookies", with_client([](HttpClient& client, const shell::FacilityCall&, shell::ReplyPtr reply) {
    auto cleared = client.clear_cookies();
    if (!cleared) return reply->reject(cleared.error());
    reply->resolve(nullptr);
  }));
  for (const char* key : {"http|fetch_cancel", "http|fetch_cancel_body"}) {
    bool body_only = std::string_view(key) == "http|fetch_cancel_body";
    registry.add(key, with_client([body_only](HttpClient& client, const shell::FacilityCall& call, shell::ReplyPtr reply) {
      auto rid = rid_arg(call.args);
      if (!rid) return reply->reject(rid.error());
      auto done = body_only ? client.cancel_body(*rid) : client.cancel(*rid);
      if (!done) return reply->reject(done.error());
      reply->resolve(nullptr);
    }));
  }
}

}  // namespace sorvel_desktop_lib::http
