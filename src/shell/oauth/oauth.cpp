/*
 * Answers browser redirects on loopback sockets and emits the requested URL to the window that
 * began the sign-in. A start command creates a LoopbackServer, which joins the process-wide
 * LoopbackHub; the hub's thread accepts and reads connections, then calls respond(), which sends
 * the page and runs on_url_. The hub's mutex covers the server list and the sockets and stays held
 * during respond(), while the mutex in Servers covers which window owns which server. stop() needs
 * the hub's mutex, so the command handlers call it only after releasing the one in Servers.
 */
#include "shell/oauth/oauth.h"

#include "shell/handle.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace sorvel_desktop_lib::shell::oauth {
namespace {

// Looks at each input character once, so an ampersand it inserts is not escaped again: "a<b & c"
// becomes "a&lt;b &amp; c". Apostrophes pass through, so the result suits element text but not a
// single-quoted attribute.
std::string html_escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Loops because send() may take only part of the data. An error or timeout ends it silently, since
// the caller closes the connection either way. MSG_NOSIGNAL turns a vanished peer into an error
// instead of a SIGPIPE that could end the process.
void write_all(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

}  // namespace

// Every loopback is served by one thread polling all of them, so a pending
// sign-in costs a listening socket and nothing more. The thread ends when the
// last loopback closes.
class LoopbackHub {
 public:
  static LoopbackHub& get() {
    static LoopbackHub hub;
    return hub;
  }

  Status add(LoopbackServer* server) {
    std::lock_guard guard(mutex_);
    if (wake_[0] < 0 && ::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
      return errf("oauth loopback: pipe: {}", std::strerror(errno));
    servers_.push_back(server);
    ++generation_;
    if (!serving_) {
      // Joining under the lock cannot deadlock: serve() clears serving_ while holding the mutex
      // and does nothing after releasing it but return. Assigning to a thread object that is still
      // joinable would terminate the program.
      if (thread_.joinable()) thread_.join();  // the previous one has returned
      serving_ = true;
      thread_ = std::thread([this] { serve(); });
    } else {
      wake();
    }
    return ok_status();
  }

  // Once this returns, the hub never touches `server` again.
  void remove(LoopbackServer* server) {
    std::lock_guard guard(mutex_);
    auto it = std::find(servers_.begin(), servers_.end(), server);
    // Reached when a server is stopped twice, never got registered, or was already closed by
    // expire() or a failed poll.
    if (it == servers_.end()) return;
    servers_.erase(it);
    close_server(*server);
    ++generation_;
    wake();
  }

  ~LoopbackHub() {
    {
      std::lock_guard guard(mutex_);
      shutting_down_ = true;
      wake();
    }
    if (thread_.joinable()) thread_.join();
  }

 private:
  void wake() {
    char byte = 1;
    // The pipe is non-blocking, so a full one drops the byte; the bytes already in it wake the
    // poll just as well.
    if (wake_[1] >= 0) (void)!::write(wake_[1], &byte, 1);
  }

  static void close_server(LoopbackServer& server) {
    for (auto& p : server.connections_) {
      ::shutdown(p.fd, SHUT_RDWR);
      ::close(p.fd);
    }
    server.connections_.clear();
    // The hub's poll may still hold the socket; shutting it down makes the port
    // refuse connections at once all the same.
    if (server.listen_fd_ >= 0) ::shutdown(server.listen_fd_, SHUT_RDWR);
    if (server.listen_fd_ >= 0) ::close(server.listen_fd_);
    server.listen_fd_ = -1;
    server.running_ = false;
  }

  // Holds the mutex except while polling, and polls on a copied descriptor list. A remove() from
  // another thread therefore either waits for the current round to end or changes the list during
  // the poll, which the generation check notices.
  void serve() {
    constexpr std::size_t kMaxPending = 16;
    constexpr std::size_t kMaxHead = 16 * 1024;
    std::unique_lock lock(mutex_);
    for (;;) {
      if (servers_.empty() || shutting_down_) {
        // Cleared under the lock, so the next add() knows it has to start a new thread.
        serving_ = false;
        return;
      }
      // One poll over every loopback; connections are read side by side, so a
      // browser's idle speculative connection holds up no redirect.
      auto now = std::chrono::steady_clock::now();
      // Sixty seconds is only the ceiling; the nearest deadline shortens it. A connection accepted
      // two seconds ago with a five-second limit brings the wait down to three.
      auto wake_at = now + std::chrono::seconds(60);
      std::vector<pollfd> fds = {{wake_[0], POLLIN, 0}};
      for (auto* server : servers_) {
        wake_at = std::min(wake_at, server->deadline_);
        fds.push_back({server->listen_fd_, POLLIN, 0});
        for (auto& c : server->connections_) {
          wake_at = std::min(wake_at, c.deadline);
          fds.push_back({c.fd, POLLIN, 0});
        }
      }
      auto generation = generation_;
      auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wake_at - now).count();
      lock.unlock();
      int ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(wait, 0)));
      // Saved at once, because taking the lock or reading the pipe may overwrite errno.
      int poll_errno = errno;
      lock.lock();
      char drain[64];
      while (::read(wake_[0], drain, sizeof drain) > 0) {
      }
      if (ready < 0 && poll_errno != EINTR) {
        fmt::print(stderr, "[oauth] loopback poll failed: {}\n", std::strerror(poll_errno));
        for (auto* server : servers_) close_server(*server);
        servers_.clear();
        continue;
      }
      // A loopback added or closed meanwhile: the descriptors may have changed.
      if (generation != generation_ || ready <= 0) {
        // Skipping the events loses nothing: poll reports a descriptor again for as long as it
        // stays readable.
        expire();
        continue;
      }
      // Walks fds in the order it was built: the wake pipe at 0, then each listener followed by
      // its connections. With two servers holding two and zero connections, the first uses 1 to 3
      // and the second uses 4.
      std::size_t at = 1;
      for (auto* server : servers_) {
        auto listen_events = fds[at++].revents;
        auto& conns = server->connections_;
        std::size_t count = conns.size();
        std::vector<short> events(count);
        // Copied out before any erase, since removing a connection shifts the later indices away
        // from their poll results.
        for (std::size_t i = 0; i < count; ++i) events[i] = fds[at++].revents;
        // Newest index first, so erasing is safe.
        for (std::size_t i = count; i-- > 0;) {
          if (!(events[i] & (POLLIN | POLLHUP | POLLERR))) continue;
          char buf[2048];
          ssize_t n = ::recv(conns[i].fd, buf, sizeof buf, 0);
          if (n <= 0) {
            ::close(conns[i].fd);
            conns.erase(conns.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
          }
          conns[i].head.append(buf, static_cast<std::size_t>(n));
          // A request is answered once its blank line arrives. A head that reaches 16 KiB is
          // answered as it stands, which bounds the memory one connection can take.
          if (conns[i].head.find("\r\n\r\n") != std::string::npos || conns[i].head.size() >= kMaxHead) {
            server->respond(conns[i].fd, conns[i].head);
            ::close(conns[i].fd);
            conns.erase(conns.begin() + static_cast<std::ptrdiff_t>(i));
          }
        }
        if (listen_events & POLLIN) {
          int client = ::accept4(server->listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
          if (client >= 0) {
            // At sixteen connections the oldest gives way, so idle ones cannot shut out the
            // redirect.
            if (conns.size() >= kMaxPending) {
              ::close(conns.front().fd);
              conns.erase(conns.begin());
            }
            // The deadline is fixed at accept and covers the whole request; data trickling in does
            // not extend it.
            conns.push_back({client, {}, std::chrono::steady_clock::now() + kRequestLimit});
          }
        }
      }
      expire();
    }
  }

  // Drops slow connections and closes loopbacks whose lifetime is over.
  void expire() {
    auto now = std::chrono::steady_clock::now();
    for (auto it = servers_.begin(); it != servers_.end();) {
      auto& conns = (*it)->connections_;
      for (std::size_t i = conns.size(); i-- > 0;) {
        if (conns[i].deadline <= now) {
          ::close(conns[i].fd);
          conns.erase(conns.begin() + static_cast<std::ptrdiff_t>(i));
        }
      }
      if ((*it)->deadline_ <= now) {
        // The LoopbackServer object stays with its owner; only its sockets close and running()
        // turns false.
        close_server(**it);
        it = servers_.erase(it);
        ++generation_;
      } else {
        ++it;
      }
    }
  }

  std::mutex mutex_;
  // Not owned. ~LoopbackServer() calls stop(), which takes the pointer out before the object goes.
  std::vector<LoopbackServer*> servers_;
  // Changes with the server list, so serve() can tell whether its poll results still match the
  // descriptors.
  std::uint64_t generation_ = 0;
  // Read end, then write end; opened by the first add() and reused by later threads.
  int wake_[2] = {-1, -1};
  bool serving_ = false;
  bool shutting_down_ = false;
  std::thread thread_;
};

Result<std::unique_ptr<LoopbackServer>> LoopbackServer::start(OnUrl on_url, std::string response_text,
                                                              std::chrono::milliseconds lifetime) {
  std::unique_ptr<LoopbackServer> server(new LoopbackServer());
  server->on_url_ = std::move(on_url);
  server->response_text_ = std::move(response_text);
  server->deadline_ = std::chrono::steady_clock::now() + lifetime;

  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errf("oauth loopback: socket: {}", std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname() reads back below.
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
    // Kept because close() may change errno before the message is built.
    int e = errno;
    ::close(fd);
    return errf("oauth loopback: bind: {}", std::strerror(e));
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  server->listen_fd_ = fd;
  server->port_ = ntohs(addr.sin_port);
  server->running_ = true;
  // The hub did not list the server, so its destructor's stop() would find nothing to close; the
  // socket has to be closed here.
  if (auto added = LoopbackHub::get().add(server.get()); !added) {
    ::close(fd);
    server->listen_fd_ = -1;
    server->running_ = false;
    return std::move(added).take_error();
  }
  return server;
}

LoopbackServer::~LoopbackServer() { stop(); }

void LoopbackServer::stop() { LoopbackHub::get().remove(this); }

// Runs on the hub's thread with the hub's mutex held. A stop() from inside on_url_ would lock that
// same mutex again, and a slow callback delays every other loopback.
void LoopbackServer::respond(int fd, const std::string& head) {
  // The answer is small; send it blocking, within a bound.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  timeval timeout{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  auto line_end = head.find("\r\n");
  std::string line = head.substr(0, line_end);
  // The target lies between the first two spaces. In "GET /cb?code=a HTTP/1.1" they are at 3 and
  // 14, so the target is the 10 characters from index 4.
  auto sp1 = line.find(' ');
  auto sp2 = sp1 == std::string::npos ? std::string::npos : line.find(' ', sp1 + 1);
  if (sp2 == std::string::npos) {
    write_all(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  std::string method = line.substr(0, sp1);
  std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  // The target is appended to the server's own origin below, so it has to begin with a slash.
  if (target.empty() || target[0] != '/') {
    write_all(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  // Browsers also ask for an icon; that is not the redirect.
  if (target == "/favicon.ico" || method != "GET") {
    write_all(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  std::string body = "<!doctype html><html><head><meta charset=\"utf-8\"><title>Sorvel</title></head>"
                     "<body style=\"font-family:sans-serif;text-align:center;margin-top:20vh\"><p>" +
                     html_escape(response_text_) + "</p></body></html>";
  write_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
                "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  // Runs once for each accepted GET, not once per server: the loopback keeps listening until it is
  // stopped or its lifetime ends.
  if (on_url_) on_url_("http://127.0.0.1:" + std::to_string(port_) + target);
}

namespace {

// One pending loopback per window: a page that starts another sign-in
// supersedes its own older one, so abandoned calls cannot pile up threads and
// descriptors.
struct Servers {
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<LoopbackServer>> by_window;
  std::deque<std::pair<std::string, int>> superseded;  // (window, port), newest last

  static constexpr std::size_t kRememberedSuperseded = 16;

  // Lets a cancel for a replaced port get its own message. Entries stay after a match, so asking
  // again gives the same answer until sixteen newer ones push it out.
  bool was_superseded(const std::string& window, int port) const {
    return std::find(superseded.begin(), superseded.end(), std::pair{window, port}) != superseded.end();
  }
  ~Servers() {
    std::lock_guard guard(mutex);
    // Each server's destructor stops it, so no callback runs once this returns.
    by_window.clear();
  }
};

struct Start {
  std::optional<std::string> response;  // the page the browser is shown; a default when left out
  SORVEL_ARGS(Start, SORVEL_ARG(response))
};
struct Cancel {
  std::int64_t port;
  SORVEL_ARGS(Cancel, SORVEL_ARG(port))
};

}  // namespace

void register_oauth_facility(FacilityRegistry& registry) {
  registry.add(command<Start>("oauth|start", [](ShellHandle& app, const Caller& call, const Start& a, ReplyPtr reply) {
    auto& servers = app.state_registry().get<Servers>();
    std::string text = a.response.value_or(kDefaultResponse);
    std::string window = call.window;
    auto* events = &app.events();
    // The older server goes first, so one window never holds two.
    std::unique_ptr<LoopbackServer> older;
    {
      std::lock_guard guard(servers.mutex);
      if (auto it = servers.by_window.find(window); it != servers.by_window.end()) {
        older = std::move(it->second);
        servers.by_window.erase(it);
        // A server whose lifetime has already ended was not superseded, so it is not recorded.
        if (older->running()) {
          servers.superseded.emplace_back(window, older->port());
          if (servers.superseded.size() > Servers::kRememberedSuperseded) servers.superseded.pop_front();
        }
      }
    }
    // Stopped outside the lock, as this may wait for a response the hub is still sending.
    if (older) older->stop();
    auto started = LoopbackServer::start(
        [events, window](const std::string& url) { events->emit_to(window, kUrlEvent, url); }, std::move(text));
    if (!started) return reply->reject(started.error());
    int port = (*started)->port();
    {
      std::lock_guard guard(servers.mutex);
      // Another start for this window may have stored its server since the first lock was
      // released. The later one to arrive here wins and stops the other; with no rival, operator[]
      // yields null.
      older = std::move(servers.by_window[window]);  // a start racing this one
      servers.by_window[window] = std::move(started).value();
    }
    if (older) older->stop();
    reply->resolve(port);
  }));
  registry.add(command<Cancel>("oauth|cancel", [](ShellHandle& app, const Caller& call, const Cancel& a, ReplyPtr reply) {
    auto& servers = app.state_registry().get<Servers>();
    // Checked before narrowing: 4294975376 would otherwise become 8080 and could match a real
    // server.
    if (a.port < 0 || a.port > 65535) return reply->reject("oauth loopback: no server on port " + std::to_string(a.port));
    int port = static_cast<int>(a.port);
    std::unique_ptr<LoopbackServer> server;
    {
      std::lock_guard guard(servers.mutex);
      auto it = servers.by_window.find(call.window);
      // Lookup goes by the calling window, so a page cannot cancel another window's server, and an
      // old port does not stop the newer one. A server that has expired is still in the map, so
      // cancelling it succeeds.
      if (it == servers.by_window.end() || it->second->port() != port) {
        if (servers.was_superseded(call.window, port))
          return reply->reject("oauth loopback on port " + std::to_string(port) + " was superseded by a newer one");
        return reply->reject("oauth loopback: no server on port " + std::to_string(port));
      }
      server = std::move(it->second);
      servers.by_window.erase(it);
    }
    // Stopping comes before the reply, so on_url_ is not called after the page learns of the
    // cancel.
    server->stop();
    reply->resolve(nullptr);
  }));
}

}  // namespace sorvel_desktop_lib::shell::oauth
