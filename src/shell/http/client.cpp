/*
 * Runs the page's HTTP requests over libcurl. A request is recorded under an id and handed to the
 * transfer loop as a hop, whose callbacks store the head and body bytes in a shared record. Calls
 * to send and read_body take what that record holds or leave a reply in it for the transfer thread
 * to settle. Each redirect queues a new hop on the same record, with its URL and cookie use
 * decided afresh. Replies are settled only after the locks are released, and a record's own mutex
 * is never held while the client's is taken.
 */
#include "shell/http/client.h"

#include "platform/linux/curl_owners.h"

#include <curl/curl.h>
#include <sodium.h>

#if defined(__linux__)
#include "platform/linux/lazy_library.h"
#endif

#include <algorithm>
#include <cctype>
#include <optional>

namespace sorvel_desktop_lib::shell::http {
namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for bytes above 127.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && lower(a) == lower(b);
}

std::string trim(std::string_view text) {
  auto begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string_view::npos) return {};
  auto end = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(begin, end - begin + 1));
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Headers the page may not set: the host owns cookies, framing and encoding,
// and says itself where a request comes from (a page could otherwise claim
// any origin to the backend's sign-in guard).
bool page_may_set(std::string_view name) {
  // Names are written in lower case here, since the lookup compares them with the lowered key.
  static const char* const reserved[] = {"cookie",          "cookie2", "host",   "content-length", "connection",
                                         "transfer-encoding", "expect", "accept-encoding", "te",   "upgrade",
                                         "origin",          "referer"};
  auto key = lower(name);
  // Two whole families are refused by prefix, so "Sec-Fetch-Mode", lowered to "sec-fetch-mode", is
  // caught without being listed.
  if (key.rfind("sec-", 0) == 0 || key.rfind("proxy-", 0) == 0) return false;
  return std::none_of(std::begin(reserved), std::end(reserved), [&](const char* r) { return key == r; });
}

// Accepts the characters HTTP allows in a token and refuses an empty name. fetch applies the same
// test to the method, which follows the same grammar.
bool valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
  });
}

// A CR or LF would end the header line early and start another one, and a NUL would cut the line
// short when append_header passes it on as a C string.
bool valid_header_value(std::string_view value) {
  return value.find_first_of("\r\n") == std::string_view::npos && value.find('\0') == std::string_view::npos;
}

std::string to_base64(std::string_view bytes) {
  if (bytes.empty()) return {};
  // The library's length counts the terminating NUL: 3 input bytes need 5 here, and the resize
  // below leaves the 4 characters of text.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// libcurl is loaded on first use: this is where a system without it shows.
CURLcode global_init() {
  // A function-local static is initialised once even when several threads arrive together. A
  // failed start is remembered too, so later calls return the same code without trying again.
  static const CURLcode code = [] {
    CURLcode started = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (sodium_init() < 0) {
      // Base64 and the jar's cipher still work without the fast paths.
    }
    return started;
  }();
  return code;
}

constexpr const char* kCancelled = "request cancelled";

}  // namespace

// The record shared by the caller's threads and the transfer thread. The fields from `head` down
// are guarded by `mutex`; `cancelled` is atomic so that the transfer callbacks can test it without
// the lock.
struct HttpClient::Request {
  std::uint64_t rid = 0;
  FetchRequest req;
  std::atomic<bool> cancelled{false};

  // Where the request stands between hops; touched by one hop at a time.
  std::string url;
  std::string method;
  bool send_body = false;
  Headers headers;
  // Redirects followed so far; connect compares it with max_redirects.
  int hops = 0;

  std::mutex mutex;
  std::optional<ResponseHead> head;
  std::optional<std::string> error;  // set once the request failed
  std::string buffer;                // body bytes not yet read
  // Counts all body bytes received, not just those still buffered, so reading chunks out does not
  // make room under max_body.
  std::size_t total = 0;
  bool body_done = false;
  // Refreshed by send, read_body, complete and fail; purge_unread measures a finished request's
  // age from it.
  std::chrono::steady_clock::time_point touched = std::chrono::steady_clock::now();
  // Replies waiting for the transfer thread. Whoever settles one first moves it out under the
  // mutex, so two threads cannot both take it.
  shell::ReplyPtr send_reply;
  shell::ReplyPtr read_reply;
};

// One request and answer on the wire; a redirect makes the next hop.
class HttpClient::Hop final : public TransferLoop::Transfer {
 public:
  Hop(HttpClient& client, std::shared_ptr<Request> state) : client(client), state(std::move(state)) {}

  CURL* start() override { return client.connect(*this); }
  bool abandoned() const override { return state->cancelled; }
  void finished(CURLcode rc) override { client.hop_done(*this, rc); }

  HttpClient& client;
  // Shared ownership keeps the record alive for the callbacks after forget() has taken it out of
  // the map.
  std::shared_ptr<Request> state;
  // Declared before the handle, so the handle that points at the list goes first.
  platform::HeaderListOwner list;
  platform::EasyOwner easy;
  char errbuf[CURL_ERROR_SIZE] = {0};
  bool cookies = false;  // to the API base's origin, so the jar takes part

  long status = 0;
  std::string status_text;
  Headers headers;
  std::string location;
  // Set by the header callback when the head ends. From then on on_body discards the bytes and
  // hop_done starts the next hop instead of completing the request.
  bool redirect = false;
  bool set_cookie = false;
  bool too_large = false;
  // False once the redirect limit is reached; the 3xx answer then goes to the page as an ordinary
  // final response.
  bool may_redirect = true;
};

namespace {

// libcurl answers a failed append with null and leaves the list as it was.
void append_header(platform::HeaderListOwner& list, const std::string& line) {
  if (curl_slist* grown = curl_slist_append(list.get(), line.c_str())) {
    static_cast<void>(list.release());  // the same list, one longer (or a first one)
    list.reset(grown);
  }
}

// The bytes travel as base64 because a JSON string cannot carry arbitrary binary data.
Json read_result(std::string data, bool done) {
  return Json{{"data", to_base64(data)}, {"done", done}};
}

}  // namespace

Json head_to_json(const ResponseHead& head, std::uint64_t rid) {
  // Headers become an array of [name, value] pairs rather than an object, so repeated names and
  // their order survive.
  Json headers = Json::array();
  for (auto& [name, value] : head.headers) headers.push_back(Json::array({name, value}));
  return Json{{"rid", rid},
              {"status", head.status},
              {"statusText", head.status_text},
              {"url", head.url},
              {"headers", std::move(headers)}};
}

Result<std::shared_ptr<HttpClient>> HttpClient::create(ClientOptions options) {
  if (CURLcode started = global_init(); started != CURLE_OK) {
    return errf("http client: libcurl did not start: {}", curl_easy_strerror(started));
  }
#if defined(__linux__)
  // Loaded on first use too; without it bodies could not reach the page in
  // base64 and the cookie jar could neither be read nor sealed.
  if (auto& sodium = platform::sodium_library(); !sodium.available())
    return errf("http client: libsodium cannot be loaded: {}", sodium.error());
#endif
  // The scope is built in its own statement because the options are moved into the constructor
  // below.
  auto base = UrlScope::for_base(options.api_base);
  if (!base) return errf("http client: {}", base.error());
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(options), std::move(base).value()));
}

HttpClient::HttpClient(ClientOptions options, UrlScope base)
    : options_(std::move(options)), base_(std::move(base)) {
  // connect compares this origin with each hop's URL to decide whether the jar takes part.
  if (auto parts = parse_http_url(options_.api_base)) base_origin_ = parts->origin();
  jar_ = std::make_unique<CookieJar>(options_.cookie_dir, std::move(options_.keys));
  loop_ = std::make_unique<TransferLoop>();
}

// Waiting replies are rejected first, then the loop goes while the jar and the request map still
// exist, because its hops hold a plain reference to this client.
HttpClient::~HttpClient() {
  cancel_all();
  loop_.reset();
}

Status HttpClient::clear_cookies() {
  ensure_jar_loaded();
  return jar_->clear();
}

// Called from clear_cookies and from connect on the transfer thread; call_once makes a second
// caller wait until the first load has finished.
void HttpClient::ensure_jar_loaded() {
  std::call_once(jar_loaded_, [this] {
    // A jar that cannot be read is dropped inside load(); the user signs in again.
    (void)jar_->load();
  });
}

std::size_t HttpClient::open_requests() const {
  std::lock_guard guard(mutex_);
  return requests_.size();
}

// Returns shared ownership, so the caller can go on using the record after the map lock is
// released, even if another thread forgets the id meanwhile.
std::shared_ptr<HttpClient::Request> HttpClient::find(std::uint64_t rid) const {
  std::lock_guard guard(mutex_);
  auto it = requests_.find(rid);
  return it == requests_.end() ? nullptr : it->second;
}

// Call it without holding the request's mutex: purge_unread locks the map first and a request
// second, and the reverse order could deadlock.
void HttpClient::forget(std::uint64_t rid) {
  std::lock_guard guard(mutex_);
  requests_.erase(rid);
}

Result<std::uint64_t> HttpClient::fetch(FetchRequest request) {
  // This check reports a refused URL to the caller at once; connect repeats it for every hop,
  // which also covers redirect targets.
  if (auto allowed = check_url(request.url, base_, request.granted); !allowed) return std::move(allowed).take_error();
  std::string method;
  for (char c : request.method) method += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (method.empty()) method = "GET";
  if (!valid_header_name(method)) return err("invalid method");
  request.method = method;
  for (auto& [name, value] : request.headers) {
    if (!valid_header_name(name) || !valid_header_value(value)) return err("invalid header");
  }

  purge_unread();
  auto state = std::make_shared<Request>();
  state->req = std::move(request);
  state->url = state->req.url;
  state->method = state->req.method;
  // A body given with GET or HEAD is dropped without an error.
  state->send_body = state->req.has_body && state->method != "GET" && state->method != "HEAD";
  state->headers = state->req.headers;
  {
    // The record enters the map before the loop gets the hop, so a transfer that ends very quickly
    // still finds it there to forget.
    std::lock_guard guard(mutex_);
    state->rid = next_rid_++;
    requests_[state->rid] = state;
  }
  loop_->add(std::make_unique<Hop>(*this, state));
  return state->rid;
}

// Runs only when a new fetch starts, so a stale response stays until then. With the default limit,
// a response untouched for 119 seconds is kept and one untouched for 121 seconds is dropped.
void HttpClient::purge_unread() {
  auto now = std::chrono::steady_clock::now();
  std::lock_guard guard(mutex_);
  for (auto it = requests_.begin(); it != requests_.end();) {
    bool stale;
    {
      // The inner scope releases this lock before the erase below, which may destroy the record
      // together with its mutex.
      std::lock_guard request_guard(it->second->mutex);
      stale = (it->second->body_done || it->second->error) && !it->second->send_reply && !it->second->read_reply &&
              now - it->second->touched > options_.unread_limit;
    }
    it = stale ? requests_.erase(it) : std::next(it);
  }
}

// Answers from the stored head or error, or parks the reply until on_head, complete, fail or
// cancel settles it. A head wins over a later error, so a body that breaks off still yields its
// head here and its error in read_body.
void HttpClient::send(std::uint64_t rid, shell::ReplyPtr reply) {
  auto state = find(rid);
  if (!state) return reply->reject("request not found");
  std::unique_lock lock(state->mutex);
  state->touched = std::chrono::steady_clock::now();
  if (state->head) {
    Json value = head_to_json(*state->head, rid);
    lock.unlock();
    return reply->resolve(std::move(value));
  }
  if (state->error) {
    std::string text = *state->error;
    lock.unlock();
    forget(rid);
    return reply->reject(std::move(text));
  }
  state->send_reply = std::move(reply);
}

void HttpClient::read_body(std::uint64_t rid, shell::ReplyPtr reply) {
  auto state = find(rid);
  if (!state) return reply->reject("request not found");
  std::unique_lock lock(state->mutex);
  state->touched = std::chrono::steady_clock::now();
  if (!state->buffer.empty()) {
    // With the default 1 MiB chunk, a finished 2.5 MiB body is read as 1, 1 and 0.5 MiB, and only
    // the last has done set. If the buffer runs empty before the transfer ends, done stays false
    // and a later read brings the end.
    std::size_t n = std::min(state->buffer.size(), options_.read_chunk);
    std::string chunk = state->buffer.substr(0, n);
    state->buffer.erase(0, n);
    bool done = state->body_done && state->buffer.empty();
    lock.unlock();
    if (done) forget(rid);
    return reply->resolve(read_result(std::move(chunk), done));
  }
  if (state->body_done) {
    lock.unlock();
    forget(rid);
    return reply->resolve(read_result({}, true));
  }
  // Reached only with an empty buffer, so bytes that arrived before a failure are delivered before
  // its error.
  if (state->error) {
    std::string text = *state->error;
    lock.unlock();
    forget(rid);
    return reply->reject(std::move(text));
  }
  // One read may wait at a time; the newcomer is rejected and the earlier one keeps its place.
  if (state->read_reply) {
    lock.unlock();
    return reply->reject("a body read is already pending");
  }
  state->read_reply = std::move(reply);
}

Status HttpClient::cancel(std::uint64_t rid) {
  auto state = find(rid);
  if (!state) return ok_status();  // already over
  // Set before the lock is taken, so the transfer callbacks can stop without waiting for it. The
  // error stored below makes on_head, complete and fail return early if they run afterwards.
  state->cancelled = true;
  shell::ReplyPtr send_reply, read_reply;
  {
    std::lock_guard guard(state->mutex);
    if (!state->error) state->error = kCancelled;
    send_reply = std::move(state->send_reply);
    read_reply = std::move(state->read_reply);
    state->buffer.clear();
  }
  forget(rid);
  // The transfer thread drops the connection at its next turn; make that now.
  loop_->wake();
  if (send_reply) send_reply->reject(kCancelled);
  if (read_reply) read_reply->reject(kCancelled);
  return ok_status();
}

Status HttpClient::cancel_body(std::uint64_t rid) { return cancel(rid); }

void HttpClient::cancel_all() {
  std::vector<std::uint64_t> ids;
  {
    // The ids are copied first because cancel locks this same non-recursive mutex and erases from
    // the map.
    std::lock_guard guard(mutex_);
    for (auto& [rid, request] : requests_) ids.push_back(rid);
  }
  for (auto rid : ids) (void)cancel(rid);
}

// The first error stands, so a cancellation is not overwritten by the transfer failure it causes.
// With no reply waiting, the record stays in the map for the next send or read_body to report, or
// for purge_unread to drop.
void HttpClient::fail(const std::shared_ptr<Request>& state, std::string text) {
  shell::ReplyPtr send_reply, read_reply;
  {
    std::lock_guard guard(state->mutex);
    if (state->error) return;  // cancelled meanwhile
    state->error = std::move(text);
    state->touched = std::chrono::steady_clock::now();
    send_reply = std::move(state->send_reply);
    read_reply = std::move(state->read_reply);
  }
  // The page learns of the failure from its pending call; nothing is left to read.
  if (send_reply || read_reply) forget(state->rid);
  // Readable without the lock because an error, once set, is not written again.
  if (send_reply) send_reply->reject(*state->error);
  if (read_reply) read_reply->reject(*state->error);
}

CURL* HttpClient::connect(Hop& hop) {
  ensure_jar_loaded();
  auto& state = *hop.state;
  if (auto allowed = check_url(state.url, base_, state.req.granted); !allowed) {
    fail(hop.state, allowed.error());
    return nullptr;
  }
  auto parts = parse_http_url(state.url);
  hop.cookies = parts && parts->origin() == base_origin_;
  // With a limit of 10, hops 0 to 9 may redirect, and a redirect answered to the eleventh request
  // is delivered as it is.
  hop.may_redirect = state.hops < options_.max_redirects;

  hop.easy.reset(curl_easy_init());
  CURL* easy = hop.easy.get();
  if (!easy) {
    fail(hop.state, "error sending request: out of memory");
    return nullptr;
  }
  curl_easy_setopt(easy, CURLOPT_URL, state.url.c_str());
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, hop.errbuf);
  // Keeps libcurl from using signals for timeouts, which is unsuitable in a program with several
  // threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // Redirects are followed by follow_redirect instead, so that each target passes the scope check
  // and has its cookie use decided again.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
#if LIBCURL_VERSION_NUM >= 0x075500
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
#else
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS, CURLPROTO_HTTP | CURLPROTO_HTTPS);
#endif
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, options_.low_speed_limit);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options_.low_speed_time.count()));
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(easy, CURLOPT_USERAGENT, "Sorvel");
  if (hop.cookies) jar_->attach(easy);

  const std::string& method = state.method;
  if (method == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else {
    // For other methods CUSTOMREQUEST replaces only the verb; a body set below would by itself
    // make libcurl send a POST.
    if (method == "POST") curl_easy_setopt(easy, CURLOPT_POST, 1L);
    else curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    // A POST without a body still gets an explicit size of 0 and an empty buffer; otherwise
    // libcurl would ask its read callback for data. The size is given because a body may contain
    // NUL bytes.
    if (state.send_body || method == "POST") {
      // The body lives in the request, which outlives the hop.
      const std::string& body = state.req.body;
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(state.send_body ? body.size() : 0));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, state.send_body ? body.data() : "");
    }
  }

  for (auto& [name, value] : state.headers) {
    // A reserved header is left out silently, whereas a malformed one has already made fetch fail.
    if (!page_may_set(name)) continue;
    // libcurl sends "Name;" as a header with an empty value, while "Name:" with nothing after it
    // would remove the header.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    append_header(hop.list, line);
  }
  if (!options_.origin.empty()) append_header(hop.list, "Origin: " + options_.origin);
  // Removes the Expect header libcurl may add to larger uploads, which would make it wait for an
  // interim 100 answer before sending the body.
  append_header(hop.list, "Expect:");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, hop.list.get());

  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &hop);
  // libcurl passes one complete header line per call, and any return value other than size * n
  // aborts the transfer. The unary plus turns the lambda into the plain function pointer that the
  // variadic setopt needs.
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, +[](char* data, size_t size, size_t n, void* user) -> size_t {
    auto& hop = *static_cast<Hop*>(user);
    std::string_view line(data, size * n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.rfind("HTTP/", 0) == 0) {
      // A new block (after an interim 1xx); a cookie of an earlier block still counts.
      hop.headers.clear();
      hop.location.clear();
      // For "HTTP/1.1 404 Not Found" the first space is at 8, so the status is read from 9 to 11
      // and the text from 13 on. An answer without a reason phrase leaves the text empty.
      auto sp = line.find(' ');
      hop.status = sp == std::string_view::npos ? 0 : std::atol(std::string(line.substr(sp + 1, 3)).c_str());
      auto sp2 = sp == std::string_view::npos ? std::string_view::npos : line.find(' ', sp + 1);
      hop.status_text = sp2 == std::string_view::npos ? std::string() : trim(line.substr(sp2 + 1));
      return size * n;
    }
    if (line.empty()) {
      // An interim answer is not the result; the next status line clears its headers.
      if (hop.status >= 100 && hop.status < 200) return size * n;
      if (is_redirect(hop.status) && !hop.location.empty() && hop.may_redirect) {
        hop.redirect = true;
        return size * n;
      }
      hop.client.on_head(hop);
      return hop.state->cancelled ? 0 : size * n;
    }
    // Splits at the first colon only, so colons inside the value stay in it.
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return size * n;
    std::string name = trim(line.substr(0, colon));
    std::string value = trim(line.substr(colon + 1));
    if (iequals(name, "set-cookie") || iequals(name, "set-cookie2")) {
      hop.set_cookie = true;  // the engine keeps it; the page never sees it
      return size * n;
    }
    if (iequals(name, "location")) hop.location = value;
    hop.headers.emplace_back(std::move(name), std::move(value));
    return size * n;
  });

  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &hop);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t n, void* user) -> size_t {
    auto& hop = *static_cast<Hop*>(user);
    // A zero makes libcurl end the transfer with a write error, which hop_done then turns into the
    // right message.
    return hop.client.on_body(hop, data, size * n) ? size * n : 0;
  });
  return easy;
}

// Stores the final head and settles a send that is already waiting; otherwise the head stays in
// the record for a later send.
void HttpClient::on_head(Hop& hop) {
  bool encoded = std::any_of(hop.headers.begin(), hop.headers.end(),
                             [](auto& h) { return iequals(h.first, "content-encoding"); });
  ResponseHead head;
  head.status = hop.status;
  head.status_text = hop.status_text;
  head.url = hop.state->url;
  for (auto& h : hop.headers) {
    // The body reaches the page decoded, so its encoding and length no longer apply.
    if (encoded && (iequals(h.first, "content-encoding") || iequals(h.first, "content-length"))) continue;
    head.headers.push_back(h);
  }
  shell::ReplyPtr reply;
  Json value;
  {
    std::lock_guard guard(hop.state->mutex);
    if (hop.state->error) return;
    hop.state->head = head;
    reply = std::move(hop.state->send_reply);
    if (reply) value = head_to_json(head, hop.state->rid);
  }
  if (reply) reply->resolve(std::move(value));
}

bool HttpClient::on_body(Hop& hop, const char* data, std::size_t len) {
  auto& state = *hop.state;
  if (state.cancelled) return false;
  if (hop.redirect) return true;  // a redirect's own body is of no use
  shell::ReplyPtr reply;
  std::string chunk;
  {
    std::lock_guard guard(state.mutex);
    if (state.error) return false;
    state.total += len;
    // Tested before appending, so a body of exactly max_body bytes passes. The flag lets hop_done
    // name the size as the cause instead of libcurl's write error.
    if (state.total > options_.max_body) {
      hop.too_large = true;
      return false;
    }
    state.buffer.append(data, len);
    if (state.read_reply) {
      reply = std::move(state.read_reply);
      // A read waits only on an empty buffer, so this hands over the new bytes up to read_chunk
      // and keeps any remainder for the next read. done is false even for the last bytes, since
      // the end is only known in complete.
      std::size_t take = std::min(state.buffer.size(), options_.read_chunk);
      chunk = state.buffer.substr(0, take);
      state.buffer.erase(0, take);
    }
  }
  if (reply) reply->resolve(read_result(std::move(chunk), false));
  return true;
}

// The order matters: cookies are saved even if the request was cancelled or failed, then
// cancellation, the size limit and transfer errors are ruled out before a redirect or completion.
void HttpClient::hop_done(Hop& hop, CURLcode rc) {
  const auto& state = hop.state;
  std::string next_url;
  char* next = nullptr;
  // libcurl resolves the Location against the current URL, so "/login" comes back as an absolute
  // URL. The pointer belongs to the easy handle, hence the copy.
  if (hop.redirect && curl_easy_getinfo(hop.easy.get(), CURLINFO_REDIRECT_URL, &next) == CURLE_OK && next) next_url = next;

  if (hop.set_cookie && hop.cookies) {
    // Persist at once, so a crash right after sign-in keeps the session.
    (void)jar_->save();
  }
  if (state->cancelled) return;
  if (hop.too_large) return fail(state, "error reading response body: response too large");
  if (rc != CURLE_OK) {
    std::string cause = hop.errbuf[0] ? std::string(hop.errbuf) : std::string(curl_easy_strerror(rc));
    bool had_head;
    {
      std::lock_guard guard(state->mutex);
      // Whether a head was stored decides if the message blames the body or the sending.
      had_head = state->head.has_value();
    }
    return fail(state, (had_head ? "error reading response body: " : "error sending request: ") + cause);
  }
  if (hop.redirect) return follow_redirect(state, hop.status, std::move(next_url));
  complete(state, hop);
}

void HttpClient::follow_redirect(const std::shared_ptr<Request>& state, long status, std::string next_url) {
  if (next_url.empty()) return fail(state, "error sending request: redirect without a usable location");
  // The next hop's URL is checked against the scopes when it connects.
  if (status == 303 && state->method != "HEAD") {
    state->method = "GET";
    state->send_body = false;
  } else if ((status == 301 || status == 302) && state->method == "POST") {
    state->method = "GET";
    state->send_body = false;
  }
  // Without a body, its Content-Type would describe nothing.
  if (!state->send_body) {
    state->headers.erase(std::remove_if(state->headers.begin(), state->headers.end(),
                                        [](auto& h) { return iequals(h.first, "content-type"); }),
                         state->headers.end());
  }
  state->url = std::move(next_url);
  state->hops += 1;
  // Added only after the previous hop has ended, so the URL, method and headers can be changed
  // above without the lock.
  loop_->add(std::make_unique<Hop>(*this, state));
}

// Ends a successful request. A waiting read gets the end and the record is forgotten; otherwise
// the record stays so that later reads can drain the buffer.
void HttpClient::complete(const std::shared_ptr<Request>& state, const Hop& hop) {
  shell::ReplyPtr send_reply, read_reply;
  Json head_value;
  std::string rest;
  {
    std::lock_guard guard(state->mutex);
    if (state->error) return;
    // Fills in a head if on_head stored none, so that a waiting send has one to return.
    if (!state->head) {
      ResponseHead head;
      head.status = hop.status;
      head.status_text = hop.status_text;
      head.url = state->url;
      head.headers = hop.headers;
      state->head = head;
    }
    state->body_done = true;
    state->touched = std::chrono::steady_clock::now();
    send_reply = std::move(state->send_reply);
    if (send_reply) head_value = head_to_json(*state->head, state->rid);
    read_reply = std::move(state->read_reply);
    if (read_reply) rest.swap(state->buffer);  // empty: a waiting read only waits on an empty buffer
  }
  if (send_reply) send_reply->resolve(std::move(head_value));
  if (read_reply) {
    forget(state->rid);
    read_reply->resolve(read_result(std::move(rest), true));
  }
}

}  // namespace sorvel_desktop_lib::shell::http
