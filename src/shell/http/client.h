// The native HTTP client behind the page's `fetch` for the backend: libcurl on
// a transfer thread of its own, the API base's scope checked on every hop,
// cookies and the Origin header set by the host alone, connect and low-speed
// limits, and cancellation.
//
// A request's life: fetch (checked, started) → send (its head) → read_body
// (chunks until done). cancel stops it at any point; cancel_body drops a body
// the page no longer wants. Nothing here logs a header, a body or a cookie.
#pragma once

#include "core/json.h"
#include "core/result.h"
#include "shell/host.h"
#include "shell/http/cookie_jar.h"
#include "shell/http/scope.h"
#include "shell/http/transfer_loop.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace sorvel_desktop_lib::shell::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct ClientOptions {
  std::string api_base;              // the backend's origin; its scope is the only one reachable
  std::filesystem::path cookie_dir;  // folder of the encrypted jar
  std::unique_ptr<JarKeys> keys;     // where the jar's key lives
  // Sent as `Origin` on every request: the origin of the pages that call us.
  // A backend's sign-in guard refuses cookie-carrying posts without a trusted one.
  std::string origin;
  std::chrono::milliseconds connect_timeout{15'000};
  // A transfer slower than `low_speed_limit` bytes/s for this long is ended.
  std::chrono::seconds low_speed_time{30};
  long low_speed_limit = 1;
  int max_redirects = 10;
  std::size_t max_body = 64u << 20;
  std::size_t read_chunk = 1u << 20;
  // A finished response nobody reads or cancels is dropped after this long.
  std::chrono::milliseconds unread_limit{120'000};
};

struct FetchRequest {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  bool has_body = false;
  std::vector<UrlScope> granted;  // the call's scopes (empty: the API base alone decides)
};

struct ResponseHead {
  long status = 0;
  std::string status_text;
  std::string url;  // after redirects
  Headers headers;  // without Set-Cookie
};

Json head_to_json(const ResponseHead& head, std::uint64_t rid);

class HttpClient {
 public:
  static Result<std::shared_ptr<HttpClient>> create(ClientOptions options);
  ~HttpClient();

  // Checks the URL and starts the transfer; the id names it in later calls.
  Result<std::uint64_t> fetch(FetchRequest request);
  // Settles once the final response's head is in (or the request failed).
  void send(std::uint64_t rid, shell::ReplyPtr reply);
  // Settles with {"data": base64, "done": bool} once bytes are there or the body ended.
  void read_body(std::uint64_t rid, shell::ReplyPtr reply);
  Status cancel(std::uint64_t rid);
  Status cancel_body(std::uint64_t rid);
  // Ends every open request (shutdown), so no worker waits on a stalled peer.
  void cancel_all();

  CookieJar& cookies() { return *jar_; }
  // Drops the session the backend gave (and anything else the jar holds).
  Status clear_cookies();
  std::size_t open_requests() const;

 private:
  struct Request;
  class Hop;
  HttpClient(ClientOptions options, UrlScope base);
  // The steps of one hop, on the transfer thread: the easy handle with its
  // scope check, the response head, the body stream, then the end of the hop
  // (a redirect starts the next one).
  CURL* connect(Hop& hop);
  void on_head(Hop& hop);
  bool on_body(Hop& hop, const char* data, std::size_t len);
  void hop_done(Hop& hop, CURLcode rc);
  void follow_redirect(const std::shared_ptr<Request>& state, long status, std::string next_url);
  void complete(const std::shared_ptr<Request>& state, const Hop& hop);
  void fail(const std::shared_ptr<Request>& state, std::string text);
  void ensure_jar_loaded();
  std::shared_ptr<Request> find(std::uint64_t rid) const;
  void forget(std::uint64_t rid);
  void purge_unread();

  ClientOptions options_;
  UrlScope base_;
  std::string base_origin_;
  std::unique_ptr<CookieJar> jar_;
  std::once_flag jar_loaded_;
  mutable std::mutex mutex_;
  std::map<std::uint64_t, std::shared_ptr<Request>> requests_;
  std::uint64_t next_rid_ = 1;
  // Last, so it stops before anything its transfers use goes away.
  std::unique_ptr<TransferLoop> loop_;
};

}  // namespace sorvel_desktop_lib::shell::http
