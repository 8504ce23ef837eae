// A small HTTP/1.1 server on 127.0.0.1 for the HTTP client tests: one thread,
// one request per connection, answers from a handler, records every request.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sorvel_desktop_lib::testing {

// Answers HTTP requests over real loopback sockets with whatever a caller-supplied handler
// returns. The constructor binds the socket and starts a polling thread, which gives each accepted
// connection a thread of its own; that thread parses one request, records it, calls the handler
// and sends the answer, pausing before the head or the body if the response asks for it. The
// handler can therefore run on several threads at once and must guard what it shares. Recording
// comes before the handler, so a client holding an answer finds its request in the list.
// Destruction raises a stop flag, then joins the threads.
struct TestRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  // The lookup is exact and the stored names are lower-case, so ask for "content-type", not
  // "Content-Type". An absent header and an empty one both give an empty string.
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

// The headers are a list, not a map, so they go out in order and a name may repeat. Content-Length
// and Connection are added when sending and do not belong here.
struct TestResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Sends the head, then waits this long before the body (a stalled peer).
  std::chrono::milliseconds stall_before_body{0};
  // Waits this long before answering anything.
  std::chrono::milliseconds stall_before_head{0};
};

class TestServer {
 public:
  using Handler = std::function<TestResponse(const TestRequest&)>;

  explicit TestServer(Handler handler) : handler_(std::move(handler)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    // The bind left the port at zero, so the kernel chose a free one; it is read back here.
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { loop(); });
  }
  ~TestServer() {
    stop_ = true;
    // The polling thread is the only one that appends to connections_, so once it is joined the
    // list can be walked without a lock.
    thread_.join();
    for (auto& t : connections_) t.join();
    ::close(fd_);
  }

  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<TestRequest> requests() const {
    std::lock_guard guard(mutex_);
    return requests_;
  }

 private:
  void loop() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The 50 ms timeout bounds how long the loop takes to notice stop_ when no client connects.
      if (::poll(&p, 1, 50) <= 0) continue;
      int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      // One thread per connection, so a stalled answer does not hold up the next request.
      connections_.emplace_back([this, client] {
        serve(client);
        ::close(client);
      });
    }
  }

  // Returns false if the server stopped during the wait, and the caller then drops the connection
  // unanswered. It sleeps in 10 ms slices so a long stall does not hold up the destructor. A zero
  // wait returns true without looking at stop_.
  bool wait_or_stop(std::chrono::milliseconds how_long) {
    auto until = std::chrono::steady_clock::now() + how_long;
    while (std::chrono::steady_clock::now() < until) {
      if (stop_) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  void serve(int fd) {
    std::string data;
    char buf[4096];
    std::size_t head_end;
    // The head may arrive in pieces, so the search is repeated after each read. A client that
    // closes or stays silent for two seconds first is dropped and not recorded.
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 2000) <= 0) return;
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      data.append(buf, static_cast<std::size_t>(n));
    }
    TestRequest req;
    std::string head = data.substr(0, head_end);
    std::size_t pos = head.find("\r\n");
    std::string line = head.substr(0, pos);
    auto sp1 = line.find(' '), sp2 = line.rfind(' ');
    req.method = line.substr(0, sp1);
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 2 characters from 4.
    req.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    // pos stands on the CRLF before the next header, hence the + 2; the last header has no CRLF
    // after it and takes the rest.
    while (pos != std::string::npos && pos < head.size()) {
      std::size_t next = head.find("\r\n", pos + 2);
      std::string h = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
      auto colon = h.find(':');
      if (colon != std::string::npos) {
        std::string name = h.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        std::string value = h.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        req.headers[name] = value;
      }
      pos = next;
    }
    std::size_t length = req.headers.count("content-length") ? std::stoul(req.headers["content-length"]) : 0;
    // The last read may have gone past the blank line, so the body starts with those bytes and
    // only the remainder is awaited.
    req.body = data.substr(head_end + 4);
    while (req.body.size() < length) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      req.body.append(buf, static_cast<std::size_t>(n));
    }
    {
      std::lock_guard guard(mutex_);
      requests_.push_back(req);
    }
    TestResponse res = handler_(req);
    if (!wait_or_stop(res.stall_before_head)) return;
    std::string out = "HTTP/1.1 " + std::to_string(res.status) + " " + reason(res.status) + "\r\n";
    for (auto& [k, v] : res.headers) out += k + ": " + v + "\r\n";
    out += "Content-Length: " + std::to_string(res.body.size()) + "\r\nConnection: close\r\n\r\n";
    send_all(fd, out);
    if (!wait_or_stop(res.stall_before_body)) return;
    send_all(fd, res.body);
  }

  static void send_all(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
      // A send may take only part of the data. MSG_NOSIGNAL turns a client that hung up into an
      // error return instead of a SIGPIPE that would end the test process.
      ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }

  static std::string reason(int status) {
    switch (status) {
      case 200: return "OK";
      case 204: return "No Content";
      case 302: return "Found";
      case 303: return "See Other";
      case 401: return "Unauthorized";
      case 404: return "Not Found";
      default: return "Status";
    }
  }

  Handler handler_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<TestRequest> requests_;
  std::thread thread_;
  std::vector<std::thread> connections_;
};

}  // namespace sorvel_desktop_lib::testing
