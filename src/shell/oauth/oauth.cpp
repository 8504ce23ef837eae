#include "shell/oauth/oauth.h"

#include "lib/app.h"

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
#include <mutex>
#include <vector>

namespace sorvel_desktop_lib::oauth {
namespace {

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

void write_all(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

}  // namespace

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
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
    int e = errno;
    ::close(fd);
    return errf("oauth loopback: bind: {}", std::strerror(e));
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  if (::pipe2(server->wake_, O_CLOEXEC) != 0) {
    int e = errno;
    ::close(fd);
    return errf("oauth loopback: pipe: {}", std::strerror(e));
  }
  server->listen_fd_ = fd;
  server->port_ = ntohs(addr.sin_port);
  server->running_ = true;
  server->thread_ = std::thread([raw = server.get()] { raw->serve(); });
  return server;
}

LoopbackServer::~LoopbackServer() { stop(); }

void LoopbackServer::stop() {
  if (wake_[1] >= 0) {
    char byte = 1;
    (void)!::write(wake_[1], &byte, 1);
  }
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  running_ = false;
  for (int* fd : {&listen_fd_, &wake_[0], &wake_[1]}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

void LoopbackServer::serve() {
  // Connections are read side by side: a browser's idle speculative connection
  // must not hold up the redirect arriving on another.
  struct Pending {
    int fd;
    std::string head;
    std::chrono::steady_clock::time_point deadline;
  };
  std::vector<Pending> pending;
  constexpr std::size_t kMaxPending = 16;
  constexpr std::size_t kMaxHead = 16 * 1024;
  auto drop = [&](std::size_t i) {
    ::close(pending[i].fd);
    pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
  };

  for (;;) {
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline_) break;
    auto wake_at = deadline_;
    for (auto& p : pending) wake_at = std::min(wake_at, p.deadline);
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wake_at - now).count();

    std::vector<pollfd> fds = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    for (auto& p : pending) fds.push_back({p.fd, POLLIN, 0});
    int ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::clamp<long long>(wait, 0, 60'000)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (fds[1].revents & POLLIN)) break;

    // Read what arrived; answer complete requests (newest index first, so erasing is safe).
    for (std::size_t i = pending.size(); i-- > 0;) {
      if (!(fds[i + 2].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[2048];
      ssize_t n = ::recv(pending[i].fd, buf, sizeof buf, 0);
      if (n <= 0) {
        drop(i);
        continue;
      }
      pending[i].head.append(buf, static_cast<std::size_t>(n));
      if (pending[i].head.find("\r\n\r\n") != std::string::npos || pending[i].head.size() >= kMaxHead) {
        respond(pending[i].fd, pending[i].head);
        drop(i);
      }
    }
    now = std::chrono::steady_clock::now();
    for (std::size_t i = pending.size(); i-- > 0;) {
      if (pending[i].deadline <= now) drop(i);
    }
    if (fds[0].revents & POLLIN) {
      int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (client >= 0) {
        if (pending.size() >= kMaxPending) drop(0);
        pending.push_back({client, {}, now + std::chrono::seconds(5)});
      }
    }
  }
  for (auto& p : pending) ::close(p.fd);
  // Close the listening socket at once so the port refuses connections even
  // before stop() joins.
  ::shutdown(listen_fd_, SHUT_RDWR);
  running_ = false;
}

void LoopbackServer::respond(int fd, const std::string& head) {
  // The answer is small; send it blocking, within a bound.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  timeval timeout{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  auto line_end = head.find("\r\n");
  std::string line = head.substr(0, line_end);
  auto sp1 = line.find(' ');
  auto sp2 = sp1 == std::string::npos ? std::string::npos : line.find(' ', sp1 + 1);
  if (sp2 == std::string::npos) {
    write_all(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  std::string method = line.substr(0, sp1);
  std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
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

  bool was_superseded(const std::string& window, int port) const {
    return std::find(superseded.begin(), superseded.end(), std::pair{window, port}) != superseded.end();
  }
  ~Servers() {
    std::lock_guard guard(mutex);
    by_window.clear();
  }
};

}  // namespace

void register_oauth_facility(shell::FacilityRegistry& registry) {
  auto servers = std::make_shared<Servers>();
  registry.add("oauth|start", [servers](AppHandle& app, const shell::FacilityCall& call, shell::ReplyPtr reply) {
    std::string text = kDefaultResponse;
    if (call.args.is_object() && call.args.contains("response") && call.args["response"].is_string()) {
      text = call.args["response"].get<std::string>();
    }
    std::string window = call.window;
    auto* events = &app.events();
    // The older server goes first, so one window never holds two.
    std::unique_ptr<LoopbackServer> older;
    {
      std::lock_guard guard(servers->mutex);
      if (auto it = servers->by_window.find(window); it != servers->by_window.end()) {
        older = std::move(it->second);
        servers->by_window.erase(it);
        if (older->running()) {
          servers->superseded.emplace_back(window, older->port());
          if (servers->superseded.size() > Servers::kRememberedSuperseded) servers->superseded.pop_front();
        }
      }
    }
    if (older) older->stop();
    auto started = LoopbackServer::start(
        [events, window](const std::string& url) { events->emit_to(window, kUrlEvent, url); }, std::move(text));
    if (!started) return reply->reject(started.error());
    int port = (*started)->port();
    {
      std::lock_guard guard(servers->mutex);
      older = std::move(servers->by_window[window]);  // a start racing this one
      servers->by_window[window] = std::move(started).value();
    }
    if (older) older->stop();
    reply->resolve(port);
  });
  registry.add("oauth|cancel", [servers](AppHandle&, const shell::FacilityCall& call, shell::ReplyPtr reply) {
    if (!call.args.is_object() || !call.args.contains("port") || !call.args["port"].is_number_integer()) {
      return reply->reject("invalid args: port");
    }
    int port = call.args["port"].get<int>();
    std::unique_ptr<LoopbackServer> server;
    {
      std::lock_guard guard(servers->mutex);
      auto it = servers->by_window.find(call.window);
      if (it == servers->by_window.end() || it->second->port() != port) {
        if (servers->was_superseded(call.window, port))
          return reply->reject("oauth loopback on port " + std::to_string(port) + " was superseded by a newer one");
        return reply->reject("oauth loopback: no server on port " + std::to_string(port));
      }
      server = std::move(it->second);
      servers->by_window.erase(it);
    }
    server->stop();
    reply->resolve(nullptr);
  });
}

}  // namespace sorvel_desktop_lib::oauth
