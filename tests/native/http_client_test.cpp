// The HTTP facility's client against loopback servers: scope, redirects,
// time limits, cancellation, the cookie jar, the Origin it sends, what never
// leaves the host, and slow peers that must not hold the shared pool.
#include "fakes/fake_app.h"
#include "http_test_server.h"
#include "wait_until.h"
#include "shell/http/client.h"
#include "shell/http/http.h"
#include "shell/http/scope.h"
#include "shell/runtime/runtime.h"
#include "shell/store/store.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace sorvel_desktop_lib::shell::http {
namespace {

using testing::RecordingReply;
using testing::TempDir;
using testing::TestRequest;
using testing::TestResponse;
using testing::TestServer;
using namespace std::chrono_literals;

class MemoryKeyStore : public KeyStore {
 public:
  explicit MemoryKeyStore(std::shared_ptr<std::optional<std::string>> slot, bool broken = false)
      : slot_(std::move(slot)), broken_(broken) {}
  Result<std::optional<std::string>> load() override {
    if (broken_) return err("no secret service");
    return *slot_;
  }
  Status save(const std::string& key) override {
    if (broken_) return err("no secret service");
    *slot_ = key;
    return ok_status();
  }
  const char* name() const override { return "memory"; }

 private:
  std::shared_ptr<std::optional<std::string>> slot_;
  bool broken_;
};

struct Fetched {
  bool ok = false;
  std::string error;
  Json head;
  std::string body;
};

std::string decode64(const std::string& text) {
  std::string out(text.size(), '\0');
  size_t len = 0;
  sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.c_str(), text.size(), nullptr, &len,
                    nullptr, sodium_base64_VARIANT_ORIGINAL);
  out.resize(len);
  return out;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class HttpClientTest : public ::testing::Test {
 protected:
  std::shared_ptr<HttpClient> make_client(const std::string& base, std::chrono::seconds low_speed = 30s,
                                          std::chrono::milliseconds unread_limit = 120s) {
    ClientOptions options;
    options.unread_limit = unread_limit;
    options.api_base = base;
    options.cookie_dir = dir_.path() / "http";
    options.keys = std::make_unique<JarKeys>(std::make_unique<MemoryKeyStore>(key_slot_), nullptr);
    options.low_speed_time = low_speed;
    options.connect_timeout = 2000ms;
    options.origin = kAppOrigin;
    auto made = HttpClient::create(std::move(options));
    EXPECT_TRUE(made.ok());
    return std::move(made).value();
  }

  static Fetched run(HttpClient& client, FetchRequest req) {
    Fetched out;
    auto rid = client.fetch(std::move(req));
    if (!rid) {
      out.error = rid.error();
      return out;
    }
    auto head = std::make_shared<RecordingReply>();
    client.send(*rid, head);
    if (!head->wait(10s)) {
      out.error = "send timed out";
      return out;
    }
    if (!head->ok()) {
      out.error = head->error();
      return out;
    }
    out.head = head->value();
    for (;;) {
      auto chunk = std::make_shared<RecordingReply>();
      client.read_body(*rid, chunk);
      if (!chunk->wait(10s)) {
        out.error = "read timed out";
        return out;
      }
      if (!chunk->ok()) {
        out.error = chunk->error();
        return out;
      }
      out.body += decode64(chunk->value()["data"].get<std::string>());
      if (chunk->value()["done"].get<bool>()) break;
    }
    out.ok = true;
    return out;
  }

  static FetchRequest get(const std::string& url) {
    FetchRequest req;
    req.url = url;
    return req;
  }

  static std::string header(const Json& head, const std::string& name) {
    for (auto& pair : head["headers"]) {
      std::string key = pair[0];
      std::transform(key.begin(), key.end(), key.begin(), ::tolower);
      if (key == name) return pair[1];
    }
    return {};
  }

  static constexpr const char* kAppOrigin = "sorvel-app://localhost";

  TempDir dir_;
  std::shared_ptr<std::optional<std::string>> key_slot_ = std::make_shared<std::optional<std::string>>();
};

TEST(HttpScope, TableOfUrlsAgainstTheApiBase) {
  auto base = UrlScope::for_base("https://api.sorvel.app");
  ASSERT_TRUE(base.ok());
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://api.sorvel.app/trpc/a.b?batch=1", true},
      {"https://api.sorvel.app", true},
      {"https://API.Sorvel.APP/api/auth/get-session", true},  // host names ignore case
      {"https://api.sorvel.app:443/trpc", true},
      {"https://api.sorvel.app:8443/trpc", false},
      {"https://api.sorvel.app.evil.test/trpc", false},
      {"https://evil.test/api.sorvel.app/", false},
      {"https://user@api.sorvel.app/trpc", false},
      {"https://user:pw@api.sorvel.app/trpc", false},
      {"https://api.sorvel.app@evil.test/trpc", false},
      {"http://api.sorvel.app/trpc", false},
      {"ftp://api.sorvel.app/trpc", false},
      {"file:///etc/passwd", false},
      {"api.sorvel.app/trpc", false},
      {"", false},
  };
  for (auto& c : cases) {
    auto checked = check_url(c.url, *base, {});
    EXPECT_EQ(checked.ok(), c.allowed) << c.url;
    if (!c.allowed && !checked.ok()) {
      EXPECT_EQ(checked.error(), std::string("url not allowed on the configured scope: ") + c.url);
    }
  }
}

TEST(HttpScope, PlainHttpOnlyForLoopbackAndGrantedScopesNarrow) {
  auto plain = UrlScope::for_base("http://api.sorvel.app");
  ASSERT_TRUE(plain.ok());
  EXPECT_FALSE(check_url("http://api.sorvel.app/trpc", *plain, {}).ok());

  auto loop = UrlScope::for_base("http://127.0.0.1:4100/");
  ASSERT_TRUE(loop.ok());
  EXPECT_TRUE(check_url("http://127.0.0.1:4100/trpc", *loop, {}).ok());
  EXPECT_FALSE(check_url("http://127.0.0.1:4101/trpc", *loop, {}).ok());
  EXPECT_FALSE(check_url("http://localhost:4100/trpc", *loop, {}).ok());

  auto granted = scopes_from_entries({Json{{"url", "http://127.0.0.1:4100/trpc/*"}}});
  ASSERT_EQ(granted.size(), 1u);
  EXPECT_TRUE(check_url("http://127.0.0.1:4100/trpc/x", *loop, granted).ok());
  EXPECT_FALSE(check_url("http://127.0.0.1:4100/api/auth/sign-out", *loop, granted).ok());
}

TEST_F(HttpClientTest, RoundTripKeepsMethodHeadersAndBodyAndHidesCookies) {
  TestServer server([](const TestRequest& req) {
    TestResponse res;
    res.status = 201;
    res.headers = {{"Content-Type", "application/json"}, {"Set-Cookie", "sid=secret-value; Path=/; HttpOnly"},
                   {"X-Trace", "t1"}};
    res.body = "{\"echo\":" + std::to_string(req.body.size()) + "}";
    return res;
  });
  auto client = make_client(server.url());
  FetchRequest req;
  req.method = "post";
  req.url = server.url() + "/api/auth/sign-in/email";
  req.headers = {{"Content-Type", "application/json"}, {"Cookie", "injected=1"}};
  req.body = "{\"email\":\"a@b.c\",\"password\":\"hunter22\"}";
  req.has_body = true;
  auto out = run(*client, req);
  ASSERT_TRUE(out.ok) << out.error;

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
  EXPECT_EQ(seen[0].body, req.body);
  EXPECT_EQ(seen[0].header("cookie"), "");  // the page cannot set cookies

  EXPECT_EQ(out.head["status"], 201);
  EXPECT_EQ(header(out.head, "x-trace"), "t1");
  EXPECT_EQ(header(out.head, "set-cookie"), "");
  EXPECT_EQ(out.body, "{\"echo\":" + std::to_string(req.body.size()) + "}");
  EXPECT_EQ(client->open_requests(), 0u);
}

TEST_F(HttpClientTest, ManyRequestsAtOnceEachGetTheirOwnAnswer) {
  TestServer api([](const TestRequest& req) {
    TestResponse res;
    res.headers = {{"Set-Cookie", "seen=" + req.target.substr(1) + "; Path=/; Max-Age=60"}};
    res.body = req.target;
    return res;
  });
  auto client = make_client(api.url());
  std::vector<std::thread> threads;
  std::vector<Fetched> results(16);
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&, i] { results[i] = run(*client, get(api.url() + "/r" + std::to_string(i))); });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 16; ++i) {
    ASSERT_TRUE(results[i].ok) << results[i].error;
    EXPECT_EQ(results[i].body, "/r" + std::to_string(i));
  }
  EXPECT_EQ(client->cookies().lines().size(), 1u);  // one cookie name, last write wins
  EXPECT_EQ(client->open_requests(), 0u);
}

TEST_F(HttpClientTest, RefusesOtherPortsBeforeAnyRequest) {
  TestServer api([](const TestRequest&) { return TestResponse{}; });
  TestServer other([](const TestRequest&) { return TestResponse{}; });
  auto client = make_client(api.url());
  auto out = run(*client, get(other.url() + "/trpc/x"));
  EXPECT_EQ(out.error, "url not allowed on the configured scope: " + other.url() + "/trpc/x");
  EXPECT_TRUE(other.requests().empty());
}

TEST_F(HttpClientTest, FollowsRedirectsInScopeAndRefusesOnesLeavingIt) {
  TestServer other([](const TestRequest&) { return TestResponse{}; });
  std::string other_url = other.url();
  TestServer api([other_url](const TestRequest& req) {
    TestResponse res;
    if (req.target == "/start") {
      res.status = 303;
      res.headers = {{"Location", "/final"}};
    } else if (req.target == "/away") {
      res.status = 302;
      res.headers = {{"Location", other_url + "/steal"}};
    } else {
      res.body = req.method + " " + req.target + " " + std::to_string(req.body.size());
    }
    return res;
  });
  auto client = make_client(api.url());

  FetchRequest post;
  post.method = "POST";
  post.url = api.url() + "/start";
  post.body = "payload";
  post.has_body = true;
  auto followed = run(*client, post);
  ASSERT_TRUE(followed.ok) << followed.error;
  EXPECT_EQ(followed.body, "GET /final 0");  // 303 turns the request into a GET
  EXPECT_EQ(followed.head["url"], api.url() + "/final");

  auto refused = run(*client, get(api.url() + "/away"));
  EXPECT_EQ(refused.error, "url not allowed on the configured scope: " + other_url + "/steal");
  EXPECT_TRUE(other.requests().empty());
}

TEST_F(HttpClientTest, EveryHopCarriesTheAppOriginWhateverThePageSays) {
  TestServer api([](const TestRequest& req) {
    TestResponse res;
    if (req.target == "/hop") {
      res.status = 307;
      res.headers = {{"Location", "/final"}};
    }
    return res;
  });
  auto client = make_client(api.url());
  struct Case {
    const char* what;
    Headers headers;
  } cases[] = {
      {"no header of its own", {}},
      {"a forged origin", {{"Origin", "https://evil.test"}}},
      {"one in other case, twice", {{"oRIGIN", "null"}, {"origin", "https://sorvel.app"}}},
      {"a referer and fetch metadata", {{"Referer", "https://evil.test/x"}, {"Sec-Fetch-Site", "same-origin"}}},
  };
  for (auto& c : cases) {
    FetchRequest req;
    req.method = "POST";
    req.url = api.url() + "/hop";
    req.headers = c.headers;
    req.headers.emplace_back("Content-Type", "application/json");
    req.body = "{}";
    req.has_body = true;
    auto before = api.requests().size();
    auto out = run(*client, req);
    ASSERT_TRUE(out.ok) << c.what << ": " << out.error;
    auto seen = api.requests();
    ASSERT_EQ(seen.size(), before + 2) << c.what;  // the redirect and its target
    for (auto i = before; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].header("origin"), kAppOrigin) << c.what << " " << seen[i].target;
      EXPECT_EQ(seen[i].header("referer"), "") << c.what;
      EXPECT_EQ(seen[i].header("sec-fetch-site"), "") << c.what;
      EXPECT_EQ(seen[i].header("content-type"), "application/json") << c.what;  // the page's own headers still go
    }
  }
}

TEST_F(HttpClientTest, StalledPeersEndWithinTheLowSpeedLimit) {
  TestServer api([](const TestRequest& req) {
    TestResponse res;
    res.body = "late";
    if (req.target == "/no-head") res.stall_before_head = 20s;
    else res.stall_before_body = 20s;
    return res;
  });
  auto client = make_client(api.url(), 1s);
  for (const char* path : {"/no-head", "/no-body"}) {
    auto started = std::chrono::steady_clock::now();
    auto out = run(*client, get(api.url() + path));
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_FALSE(out.ok) << path;
    EXPECT_LT(took, 6s) << path;
    std::string prefix = std::string(path) == "/no-head" ? "error sending request: " : "error reading response body: ";
    EXPECT_EQ(out.error.rfind(prefix, 0), 0u) << out.error;
  }
}

TEST_F(HttpClientTest, CancelRejectsThePendingSendAtOnce) {
  TestServer api([](const TestRequest&) {
    TestResponse res;
    res.stall_before_head = 20s;
    return res;
  });
  auto client = make_client(api.url());
  auto rid = client->fetch(get(api.url() + "/slow"));
  ASSERT_TRUE(rid.ok());
  auto head = std::make_shared<RecordingReply>();
  client->send(*rid, head);
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(head->settled());
  ASSERT_TRUE(client->cancel(*rid).ok());
  ASSERT_TRUE(head->wait(10s));
  EXPECT_FALSE(head->ok());
  EXPECT_EQ(head->error(), "request cancelled");
  EXPECT_EQ(client->open_requests(), 0u);

  // Shutdown ends whatever is still open.
  auto a = client->fetch(get(api.url() + "/a"));
  auto b = client->fetch(get(api.url() + "/b"));
  ASSERT_TRUE(a.ok() && b.ok());
  auto head_b = std::make_shared<RecordingReply>();
  client->send(*b, head_b);
  client->cancel_all();
  ASSERT_TRUE(head_b->wait(10s));
  EXPECT_EQ(head_b->error(), "request cancelled");
  EXPECT_EQ(client->open_requests(), 0u);
}

TEST_F(HttpClientTest, AnAnswerNobodyReadsIsDroppedAfterAWhile) {
  TestServer api([](const TestRequest&) {
    TestResponse res;
    res.body = "unread";
    return res;
  });
  auto client = make_client(api.url(), 30s, 200ms);
  auto first = client->fetch(get(api.url() + "/a"));
  ASSERT_TRUE(first.ok());
  auto head = std::make_shared<RecordingReply>();
  client->send(*first, head);
  ASSERT_TRUE(head->wait(5s));
  std::this_thread::sleep_for(400ms);
  auto second = client->fetch(get(api.url() + "/b"));
  ASSERT_TRUE(second.ok());
  auto read = std::make_shared<RecordingReply>();
  client->read_body(*first, read);
  ASSERT_TRUE(read->wait(10s));
  EXPECT_EQ(read->error(), "request not found");
  EXPECT_EQ(client->open_requests(), 1u);
}

TEST_F(HttpClientTest, ClearedCookiesAreGoneForThisClientAndTheNextOne) {
  TestServer api([](const TestRequest& req) {
    TestResponse res;
    if (req.target == "/login") res.headers = {{"Set-Cookie", "sorvel.session_token=tok-1; Path=/; HttpOnly; Max-Age=3600"}};
    else res.body = req.header("cookie");
    return res;
  });
  {
    auto client = make_client(api.url());
    ASSERT_TRUE(run(*client, get(api.url() + "/login")).ok);
    ASSERT_TRUE(client->clear_cookies());
    auto out = run(*client, get(api.url() + "/me"));
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_EQ(out.body, "");
  }
  auto next = make_client(api.url());
  auto out = run(*next, get(api.url() + "/me"));
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(out.body, "");
}

TEST_F(HttpClientTest, CookiesSurviveANewClientAndStayOffDisk) {
  TestServer api([](const TestRequest& req) {
    TestResponse res;
    if (req.target == "/login") {
      res.headers = {{"Set-Cookie", "sorvel.session_token=tok-123456789; Path=/; HttpOnly; Max-Age=3600"}};
    } else {
      res.body = req.header("cookie");
    }
    return res;
  });
  {
    auto first = make_client(api.url());
    ASSERT_TRUE(run(*first, get(api.url() + "/login")).ok);
  }
  auto jar = dir_.path() / "http" / "cookies.jar";
  ASSERT_TRUE(std::filesystem::exists(jar));
  struct stat file_info{}, dir_info{};
  ::stat(jar.c_str(), &file_info);
  ::stat(jar.parent_path().c_str(), &dir_info);
  EXPECT_EQ(file_info.st_mode & 0777, 0600u);
  EXPECT_EQ(dir_info.st_mode & 0777, 0700u);
  std::string stored = read_file(jar);
  EXPECT_EQ(stored.find("tok-123456789"), std::string::npos);
  EXPECT_EQ(stored.find("sorvel.session_token"), std::string::npos);

  auto second = make_client(api.url());
  auto out = run(*second, get(api.url() + "/me"));
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(out.body, "sorvel.session_token=tok-123456789");
}

TEST_F(HttpClientTest, AJarUnderAnotherKeyIsDroppedNotFatal) {
  TestServer api([](const TestRequest& req) {
    TestResponse res;
    if (req.target == "/login") res.headers = {{"Set-Cookie", "sid=abc; Path=/; Max-Age=3600"}};
    else res.body = req.header("cookie");
    return res;
  });
  { ASSERT_TRUE(run(*make_client(api.url()), get(api.url() + "/login")).ok); }
  key_slot_->reset();  // the credential store lost its key
  auto client = make_client(api.url());
  auto out = run(*client, get(api.url() + "/me"));
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(out.body, "");
}

TEST_F(HttpClientTest, NothingSecretReachesTheLogs) {
  TestServer api([](const TestRequest&) {
    TestResponse res;
    res.status = 401;
    res.headers = {{"Set-Cookie", "sid=cookie-secret-77; Path=/"}};
    res.body = "{\"message\":\"body-secret-88\"}";
    return res;
  });
  auto client = make_client(api.url());
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  FetchRequest req;
  req.method = "POST";
  req.url = api.url() + "/api/auth/sign-in/email";
  req.headers = {{"Authorization", "Bearer header-secret-99"}};
  req.body = "{\"password\":\"password-secret-66\"}";
  req.has_body = true;
  auto out = run(*client, req);
  (void)run(*client, get(api.url() + "/again"));
  std::string printed = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(out.ok) << out.error;
  for (const char* secret : {"cookie-secret-77", "body-secret-88", "header-secret-99", "password-secret-66"}) {
    EXPECT_EQ(printed.find(secret), std::string::npos) << secret;
  }
}

TEST(HttpJarKeys, FallsBackToAKeyFileAndMovesItIntoTheCredentialStoreLater) {
  TempDir dir;
  auto key_file = dir.path() / "cookies.key";
  auto slot = std::make_shared<std::optional<std::string>>();
  JarKeys without(std::make_unique<MemoryKeyStore>(slot, /*broken=*/true), file_key_store(key_file));
  auto first = without.key(32, false);
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(std::filesystem::exists(key_file));
  struct stat info{};
  ::stat(key_file.c_str(), &info);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  JarKeys with(std::make_unique<MemoryKeyStore>(slot), file_key_store(key_file));
  auto second = with.key(32, true);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(slot->value_or(""), *first);
  EXPECT_FALSE(std::filesystem::exists(key_file));
}

TEST(HttpJarKeys, AStoreThatFailsToAnswerDoesNotOrphanAnExistingJar) {
  TempDir dir;
  auto slot = std::make_shared<std::optional<std::string>>(std::string(32, 'k'));
  {
    CookieJar jar(dir.path(), std::make_unique<JarKeys>(std::make_unique<MemoryKeyStore>(slot), nullptr));
    ASSERT_TRUE(jar.load().ok());
    ASSERT_TRUE(jar.save().ok());
  }
  std::string before = read_file(dir.path() / "cookies.jar");
  CookieJar jar(dir.path(), std::make_unique<JarKeys>(std::make_unique<MemoryKeyStore>(slot, /*broken=*/true),
                                                      file_key_store(dir.path() / "cookies.key")));
  EXPECT_FALSE(jar.load().ok());
  EXPECT_FALSE(jar.save().ok());
  EXPECT_EQ(read_file(dir.path() / "cookies.jar"), before);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "cookies.key"));
}

TEST(HttpJarKeys, KeepsTheKeyInTheSecretServiceWhenOneAnswers) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
  auto store = secret_service_key_store("app.sorvel.desktop.test-" + std::to_string(::getpid()));
  if (!store->load().ok()) GTEST_SKIP() << "no Secret Service";
  TempDir dir;
  auto key_file = dir.path() / "cookies.key";
  JarKeys keys(secret_service_key_store("app.sorvel.desktop.test-" + std::to_string(::getpid())), file_key_store(key_file));
  auto key = keys.key(32, false);
  ASSERT_TRUE(key.ok()) << key.error();
  EXPECT_FALSE(std::filesystem::exists(key_file));
  auto stored = store->load();
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->value_or(""), *key);
  store->erase();
  EXPECT_FALSE(store->load()->has_value());
}

// The HTTP facility as the runtime registers it, for an app whose API base is
// `base`; calls come from the main window with the API-base scope.
struct HttpFacilityHarness {
  explicit HttpFacilityHarness(const std::string& base) : base(base) {
    app.mutable_context().addresses.api_base = base;
    register_http_facility(registry);
  }
  // Starts a call; the reply settles later.
  std::shared_ptr<RecordingReply> start(const char* key, Json args) {
    auto reply = std::make_shared<RecordingReply>();
    shell::FacilityCall c{key, std::move(args), "main", {Json{{"url", base + "/*"}}}};
    (*registry.find(key))(app, c, reply);
    return reply;
  }
  // Starts a call and waits for its answer.
  std::shared_ptr<RecordingReply> call(const char* key, Json args) {
    auto reply = start(key, std::move(args));
    EXPECT_TRUE(reply->wait(5s)) << key;
    return reply;
  }
  std::string base;
  testing::FakeApp app;
  shell::FacilityRegistry registry;
};

TEST(HttpFacility, FetchThroughTheRegistryWithBase64Bodies) {
  TestServer api([](const TestRequest& req) {
    TestResponse res;
    res.status = req.target == "/empty" ? 204 : 200;
    if (res.status == 200) res.body = "got:" + req.body;
    return res;
  });
  HttpFacilityHarness facility(api.url());
  auto call = [&](const char* key, Json args) { return facility.call(key, std::move(args)); };

  auto refused = call("http|fetch", {{"url", "https://example.test/"}, {"method", "GET"}});
  EXPECT_EQ(refused->error(), "url not allowed on the configured scope: https://example.test/");
  struct Bad {
    Json args;
    const char* error;
  } bad[] = {
      {{{"url", api.url() + "/x"}, {"headers", Json::array({Json::array({"X-A", "1\r\nCookie: sid=1"})})}}, "invalid header"},
      {{{"url", api.url() + "/x"}, {"headers", Json::array({Json::array({"Bad Name", "1"})})}}, "invalid header"},
      {{{"url", api.url() + "/x"}, {"method", "GET /other HTTP/1.1\r\n"}}, "invalid method"},
      {{{"url", api.url() + "/x"}, {"method", "POST"}, {"body", "not base64!"}}, "invalid args: body is not base64"},
      {{{"method", "GET"}}, "invalid args `url` for command `http|fetch`: command http|fetch missing required key url"},
  };
  for (auto& b : bad) EXPECT_EQ(call("http|fetch", b.args)->error(), b.error) << b.args.dump();
  EXPECT_TRUE(api.requests().empty());

  auto rid = call("http|fetch", {{"url", api.url() + "/echo"}, {"method", "POST"}, {"headers", Json::array()},
                                 {"body", "aGk="}});  // "hi"
  ASSERT_TRUE(rid->ok()) << rid->error();
  auto head = call("http|fetch_send", {{"rid", rid->value()}});
  ASSERT_TRUE(head->ok()) << head->error();
  EXPECT_EQ(head->value()["status"], 200);
  auto body = call("http|fetch_read_body", {{"rid", rid->value()}});
  ASSERT_TRUE(body->ok());
  std::string text = decode64(body->value()["data"]);
  if (!body->value()["done"].get<bool>()) {
    auto rest = call("http|fetch_read_body", {{"rid", rid->value()}});
    text += decode64(rest->value()["data"]);
  }
  EXPECT_EQ(text, "got:hi");

  auto empty = call("http|fetch", {{"url", api.url() + "/empty"}});
  auto empty_head = call("http|fetch_send", {{"rid", empty->value()}});
  EXPECT_EQ(empty_head->value()["status"], 204);
  EXPECT_TRUE(call("http|fetch_cancel_body", {{"rid", empty->value()}})->ok());
}

// Through the registry, as the runtime wires it: the Origin is our pages' own.
TEST(HttpFacility, SendsTheRuntimesOrigin) {
  TestServer api([](const TestRequest&) { return TestResponse{}; });
  HttpFacilityHarness facility(api.url());
  auto call = [&](const char* key, Json args) { return facility.call(key, std::move(args)); };
  auto rid = call("http|fetch", {{"url", api.url() + "/api/auth/sign-out"},
                                 {"method", "POST"},
                                 {"headers", Json::array({Json::array({"Origin", "https://evil.test"})})}});
  ASSERT_TRUE(rid->ok()) << rid->error();
  ASSERT_TRUE(call("http|fetch_send", {{"rid", rid->value()}})->ok());
  auto seen = api.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("origin"), shell::runtime::kOrigin);
}

// Requests to a peer that never answers hold no worker of the shared pool:
// a store call and another fetch are answered while they are all still pending.
TEST(HttpFacility, HangingFetchesLeaveThePoolAndOtherFetchesFree) {
  TestServer api([](const TestRequest& req) {
    TestResponse res;
    if (req.target == "/silent") res.stall_before_head = 120s;
    else res.body = "quick";
    return res;
  });
  HttpFacilityHarness facility(api.url());
  store::register_store_facility(facility.registry);
  auto start = [&](const char* key, Json args) { return facility.start(key, std::move(args)); };

  // Several times the pool's size, as the page's retries and parallel queries make them.
  constexpr int kHanging = 16;
  std::vector<std::shared_ptr<RecordingReply>> heads;
  for (int i = 0; i < kHanging; ++i) {
    auto rid = start("http|fetch", {{"url", api.url() + "/silent"}});
    ASSERT_TRUE(rid->wait(5s) && rid->ok()) << rid->error();
    heads.push_back(start("http|fetch_send", {{"rid", rid->value()}}));
  }
  EXPECT_TRUE(sorvel_test_wait::wait_until([&] { return api.requests().size() == kHanging; }, 5s))
      << "only " << api.requests().size() << " fetches reached the peer";

  auto loaded = start("store|load", {{"path", "settings.json"}});
  EXPECT_TRUE(loaded->wait(5s)) << "store|load waited behind the network";
  EXPECT_TRUE(loaded->ok()) << loaded->error();

  auto quick = start("http|fetch", {{"url", api.url() + "/quick"}});
  ASSERT_TRUE(quick->wait(5s) && quick->ok());
  auto quick_head = start("http|fetch_send", {{"rid", quick->value()}});
  ASSERT_TRUE(quick_head->wait(5s)) << "a fetch waited behind the hanging ones";
  EXPECT_EQ(quick_head->value()["status"], 200);

  for (auto& head : heads) EXPECT_FALSE(head->settled()) << "answered while the peer was silent";
}

}  // namespace
}  // namespace sorvel_desktop_lib::shell::http
