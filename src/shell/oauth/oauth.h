// The loopback OAuth facility: "oauth|start" opens a one-shot HTTP server on
// 127.0.0.1 (free port) that answers the browser's redirect with a short page
// and hands each request URL to the calling window as "oauth://url";
// "oauth|cancel" {port} stops it. An abandoned server stops on its own. One
// thread serves every loopback; a window has at most one pending.
#pragma once

#include "core/result.h"
#include "shell/commands/facility.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sorvel_desktop_lib::shell::oauth {

inline constexpr const char* kUrlEvent = "oauth://url";
inline constexpr const char* kDefaultResponse = "Please return to the app.";
inline constexpr std::chrono::minutes kLifetime{10};
// Longest a connection may take to send its request before it is dropped.
inline constexpr std::chrono::seconds kRequestLimit{5};

class LoopbackServer {
 public:
  using OnUrl = std::function<void(const std::string& url)>;
  // Binds 127.0.0.1 only.
  static Result<std::unique_ptr<LoopbackServer>> start(OnUrl on_url, std::string response_text,
                                                       std::chrono::milliseconds lifetime = kLifetime);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  bool running() const { return running_; }
  // Stops listening; once it returns `on_url` is not called again. Safe to
  // call twice; not from inside `on_url`.
  void stop();

 private:
  friend class LoopbackHub;
  struct Connection {
    int fd;
    std::string head;
    std::chrono::steady_clock::time_point deadline;
  };
  LoopbackServer() = default;
  void respond(int fd, const std::string& head);

  OnUrl on_url_;
  std::string response_text_;
  std::chrono::steady_clock::time_point deadline_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> running_{false};
  std::vector<Connection> connections_;  // the hub's, under its lock
};

void register_oauth_facility(FacilityRegistry& registry);

}  // namespace sorvel_desktop_lib::shell::oauth
