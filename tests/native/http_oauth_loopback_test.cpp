// The loopback OAuth facility: one URL event per browser request, the page
// the browser sees, and a port that refuses connections once closed.
#include "fakes/fake_app.h"
#include "shell/oauth/oauth.h"
#include "wait_until.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace sorvel_desktop_lib::shell::oauth {
namespace {

using namespace std::chrono_literals;
using testing::RecordingReply;

// Sends one GET; returns the raw answer, or nullopt when the connection is refused.
std::optional<std::string> http_get(int port, const std::string& target) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  (void)!::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string out;
  char buf[1024];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

class OAuthFacilityTest : public ::testing::Test {
 protected:
  OAuthFacilityTest() { register_oauth_facility(registry_); }
  std::shared_ptr<RecordingReply> call(const char* key, Json args, const char* window = "main") {
    auto reply = std::make_shared<RecordingReply>();
    shell::FacilityCall c{key, std::move(args), window, {}};
    (*registry_.find(key))(app_, c, reply);
    EXPECT_TRUE(reply->wait(10s));
    return reply;
  }
  testing::FakeApp app_;
  shell::FacilityRegistry registry_;
};

TEST_F(OAuthFacilityTest, AnswersTheBrowserAndEmitsEachRequestUrlToTheCaller) {
  auto started = call("oauth|start", Json::object());
  ASSERT_TRUE(started->ok()) << started->error();
  int port = started->value().get<int>();
  ASSERT_GT(port, 0);

  auto page = http_get(port, "/?code=4%2F0Ab&state=s-1");
  ASSERT_TRUE(page);
  EXPECT_NE(page->find("200 OK"), std::string::npos);
  EXPECT_NE(page->find("Please return to the app."), std::string::npos);
  auto icon = http_get(port, "/favicon.ico");
  ASSERT_TRUE(icon);
  EXPECT_NE(icon->find("404"), std::string::npos);

  auto events = app_.recorded_events().named("oauth://url");
  ASSERT_EQ(events.size(), 1u);  // the icon request is not a redirect
  EXPECT_EQ(events[0].window, "main");
  EXPECT_EQ(events[0].payload, "http://127.0.0.1:" + std::to_string(port) + "/?code=4%2F0Ab&state=s-1");

  EXPECT_TRUE(call("oauth|cancel", {{"port", port}})->ok());
  EXPECT_FALSE(http_get(port, "/?code=late&state=s-1"));
  EXPECT_FALSE(call("oauth|cancel", {{"port", port}})->ok());
}

std::size_t entries_in(const char* dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

TEST_F(OAuthFacilityTest, ANewerStartSupersedesTheWindowsPendingOne) {
  int first = call("oauth|start", Json::object())->value().get<int>();
  int island = call("oauth|start", Json::object(), "island")->value().get<int>();
  int second = call("oauth|start", Json::object())->value().get<int>();
  EXPECT_NE(first, second);
  EXPECT_FALSE(http_get(first, "/?code=old&state=s"));  // the older loopback is closed
  auto cancelled = call("oauth|cancel", {{"port", first}});
  ASSERT_FALSE(cancelled->ok());
  EXPECT_NE(cancelled->error().find("superseded"), std::string::npos) << cancelled->error();

  // The newer one and the other window's are untouched.
  ASSERT_TRUE(http_get(second, "/?code=new&state=s"));
  ASSERT_TRUE(http_get(island, "/?code=isl&state=s"));
  auto events = app_.recorded_events().named("oauth://url");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].window, "main");
  EXPECT_EQ(events[1].window, "island");
  // A window cannot cancel another window's loopback.
  EXPECT_FALSE(call("oauth|cancel", {{"port", island}})->ok());
  EXPECT_TRUE(call("oauth|cancel", {{"port", island}}, "island")->ok());
  EXPECT_TRUE(call("oauth|cancel", {{"port", second}})->ok());
}

TEST_F(OAuthFacilityTest, PendingLoopbacksHoldOneSocketEachAndShareOneThread) {
  ASSERT_TRUE(call("oauth|start", Json::object())->ok());
  auto fds = entries_in("/proc/self/fd");
  auto threads = entries_in("/proc/self/task");
  int last = 0;
  for (int i = 0; i < 100; ++i) {
    auto started = call("oauth|start", Json::object());
    ASSERT_TRUE(started->ok()) << started->error();
    last = started->value().get<int>();
  }
  EXPECT_EQ(entries_in("/proc/self/fd"), fds);
  EXPECT_EQ(entries_in("/proc/self/task"), threads);
  EXPECT_TRUE(http_get(last, "/?code=c&state=s"));

  // Loopbacks pending in other windows cost a listening socket each, no thread.
  const char* others[] = {"island", "second", "third"};
  std::vector<int> ports;
  for (const char* window : others) ports.push_back(call("oauth|start", Json::object(), window)->value().get<int>());
  EXPECT_EQ(entries_in("/proc/self/fd"), fds + std::size(others));
  EXPECT_EQ(entries_in("/proc/self/task"), threads);
  for (int port : ports) EXPECT_TRUE(http_get(port, "/?code=c&state=s"));
  for (std::size_t i = 0; i < ports.size(); ++i) EXPECT_TRUE(call("oauth|cancel", {{"port", ports[i]}}, others[i])->ok());
  EXPECT_TRUE(call("oauth|cancel", {{"port", last}})->ok());
  EXPECT_EQ(app_.recorded_events().named("oauth://url").size(), 1 + std::size(others));
}

TEST(OAuthLoopback, ASilentConnectionHoldsUpNeitherTheRedirectNorStop) {
  auto server = LoopbackServer::start(nullptr, kDefaultResponse);
  ASSERT_TRUE(server.ok());
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>((*server)->port()));
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Still open and unanswered: neither dropped for its silence nor closed.
  auto held_open = [fd] {
    char byte;
    return ::recv(fd, &byte, 1, MSG_DONTWAIT) < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  };

  // The redirect on another connection is answered all the same, and before
  // the silent one is dropped: a server that read connections in turn (this
  // one is accepted first) would only get to the redirect after that.
  auto page = http_get((*server)->port(), "/?code=c&state=s");
  ASSERT_TRUE(page);
  EXPECT_NE(page->find("Please return to the app."), std::string::npos);
  ASSERT_TRUE(held_open());

  // Nor does stop wait for the silent connection's limit.
  auto started = std::chrono::steady_clock::now();
  (*server)->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - started, kRequestLimit);
  ::close(fd);
}

TEST(OAuthLoopback, AnAbandonedServerClosesItselfAfterItsLifetime) {
  std::atomic<int> urls{0};
  // Long enough for the first request to be answered on a busy machine.
  auto server = LoopbackServer::start([&](const std::string&) { ++urls; }, kDefaultResponse, 1s);
  ASSERT_TRUE(server.ok());
  int port = (*server)->port();
  ASSERT_TRUE(http_get(port, "/?code=a&state=b"));
  ASSERT_TRUE(sorvel_test_wait::wait_until([&] { return !(*server)->running(); }, 10s));
  EXPECT_FALSE(http_get(port, "/?code=a&state=b"));
  EXPECT_EQ(urls.load(), 1);
}

}  // namespace
}  // namespace sorvel_desktop_lib::shell::oauth
