#include "shell/oauth/oauth.h"

#include "lib/app.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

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
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 60'000)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (fds[1].revents & POLLIN)) break;
    if (!(fds[0].revents & POLLIN)) continue;
    int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    answer(client);
    ::close(client);
  }
  // Close the listening socket at once so the port refuses connections even
  // before stop() joins.
  ::shutdown(listen_fd_, SHUT_RDWR);
  running_ = false;
}

void LoopbackServer::answer(int fd) {
  // A browser may open a connection and send nothing (a speculative one): give
  // it two seconds, and let stop() cut the wait short so it never holds the caller.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  std::string head;
  char buf[2048];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16 * 1024) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int ready = ::poll(fds, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (fds[1].revents & POLLIN)) return;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    head.append(buf, static_cast<std::size_t>(n));
  }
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

struct Servers {
  std::mutex mutex;
  std::map<int, std::unique_ptr<LoopbackServer>> by_port;

  void prune() {
    for (auto it = by_port.begin(); it != by_port.end();) {
      if (!it->second->running()) it = by_port.erase(it);
      else ++it;
    }
  }
  ~Servers() {
    std::lock_guard guard(mutex);
    by_port.clear();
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
    auto started = LoopbackServer::start(
        [events, window](const std::string& url) { events->emit_to(window, kUrlEvent, url); }, std::move(text));
    if (!started) return reply->reject(started.error());
    int port = (*started)->port();
    {
      std::lock_guard guard(servers->mutex);
      servers->prune();
      servers->by_port[port] = std::move(started).value();
    }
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
      auto it = servers->by_port.find(port);
      if (it == servers->by_port.end()) return reply->reject("oauth loopback: no server on port " + std::to_string(port));
      server = std::move(it->second);
      servers->by_port.erase(it);
    }
    server->stop();
    reply->resolve(nullptr);
  });
}

}  // namespace sorvel_desktop_lib::oauth
