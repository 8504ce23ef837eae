// Libraries loaded on first use: the helper against a real and a missing
// library, the libcurl forwarding with every argument type, and, in a copy of
// this program where the lazily loaded libraries cannot be loaded, the
// failure values the callers rely on and the errors they give.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/fake_app.h"
#include "platform/keyboard_synth.h"
#include "platform/linux/lazy_library.h"
#include "platform/tray_indicator.h"
#include "shell/http/client.h"
#include "shell/http/scope.h"
#include "updater/transfer.h"

#include "test_files.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <future>
#include <string>
#include <vector>

// Last: Xlib's macros (None, Status) clash with gtest's names.
#include "x_desktop.h"
#include <X11/extensions/XTest.h>

extern char** environ;

namespace sorvel_desktop_lib::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(LazyLibrary, ARealLibraryOpensOnceForAllThreadsAndResolvesItsSymbols) {
  LazyLibrary library("libcurl.so.4");
  using Version = char*();
  std::vector<std::future<Version*>> lookups;
  for (int i = 0; i < 8; ++i)
    lookups.push_back(std::async(std::launch::async, [&] { return library.function<Version>("curl_version"); }));
  std::vector<Version*> found;
  for (auto& lookup : lookups) found.push_back(lookup.get());

  ASSERT_TRUE(library.available());
  EXPECT_EQ(library.error(), "");
  void* loaded = dlopen("libcurl.so.4", RTLD_LAZY | RTLD_NOLOAD);
  ASSERT_NE(loaded, nullptr) << "the helper did not load the library";
  for (auto* version : found) EXPECT_EQ(reinterpret_cast<void*>(version), dlsym(loaded, "curl_version"));
  dlclose(loaded);
  ASSERT_NE(found.front(), nullptr);
  EXPECT_THAT(found.front()(), StartsWith("libcurl/"));
  EXPECT_EQ(library.symbol("curl_no_such_function"), nullptr);
  EXPECT_TRUE(library.available());
}

TEST(LazyLibrary, AMissingLibraryIsUnavailableWithTheLoadersText) {
  const char* soname = "libsorvel-never-installed.so.0";
  ASSERT_EQ(dlopen(soname, RTLD_LAZY), nullptr);
  std::string loader_text = dlerror();

  LazyLibrary library(soname);
  EXPECT_FALSE(library.available());
  EXPECT_EQ(library.error(), loader_text);
  EXPECT_THAT(library.error(), HasSubstr(soname));
  EXPECT_EQ(library.symbol("anything"), nullptr);
  EXPECT_FALSE(library.available());
}

size_t append_to(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// A local file read through the forwarding functions: each option and info
// class takes its own argument type, and a wrong one shows in what arrives.
TEST(CurlShim, ForwardsEachArgumentTypeToLibcurl) {
  EXPECT_THAT(curl_version(), StartsWith("libcurl/" LIBCURL_VERSION));
  ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);

  TempDir dir;
  fs::path file = dir.path() / "body.txt";
  sorvel_test_files::spit(file, "0123456789");
  std::string url = "file://" + file.string();

  struct Case {
    curl_off_t resume_from;
    long no_body;
    std::string body;
    curl_off_t counted;
  };
  for (const Case& c : {Case{0, 0, "0123456789", 10}, Case{3, 0, "3456789", 7}, Case{0, 1, "", 0}}) {
    CURL* easy = curl_easy_init();
    ASSERT_NE(easy, nullptr);
    std::string body;
    EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_URL, url.c_str()), CURLE_OK);                  // string
    EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &append_to), CURLE_OK);          // function
    EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body), CURLE_OK);                   // object
    EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_RESUME_FROM_LARGE, c.resume_from), CURLE_OK);  // off_t
    EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_NOBODY, c.no_body), CURLE_OK);                  // long
    EXPECT_EQ(curl_easy_perform(easy), CURLE_OK);
    EXPECT_EQ(body, c.body) << "resume from " << c.resume_from << ", no body " << c.no_body;

    char* effective = nullptr;
    curl_off_t counted = -1;
    long code = -1;
    double seconds = -1;
    EXPECT_EQ(curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective), CURLE_OK);
    EXPECT_EQ(curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &counted), CURLE_OK);
    EXPECT_EQ(curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code), CURLE_OK);
    EXPECT_EQ(curl_easy_getinfo(easy, CURLINFO_TOTAL_TIME, &seconds), CURLE_OK);
    EXPECT_EQ(effective ? std::string(effective) : "(null)", url);
    EXPECT_EQ(counted, c.counted);
    EXPECT_EQ(code, 0);
    EXPECT_GE(seconds, 0.0);
    curl_easy_cleanup(easy);
  }
}

// ---- without the libraries

// Runs <suite>.ChildBody in a fresh copy of this program whose loader
// meets an empty file under each lazily loaded soname first, as on a system
// where they are missing or broken. The variable only counts at start, hence
// the copy; it also shows the program itself starts without them.
class WithoutLibraries : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* soname : {"libcurl.so.4", "libXtst.so.6", "libayatana-appindicator3.so.1"})
      sorvel_test_files::spit(broken_.path() / soname, "");
  }

  void expect_child_passes(const std::string& suite) {
    std::string search = broken_.path().string();
    if (const char* old = std::getenv("LD_LIBRARY_PATH"); old && *old) search += std::string(":") + old;
    std::vector<std::string> env{"LD_LIBRARY_PATH=" + search, "XDG_RUNTIME_DIR=" + runtime_.path().string(),
                                 "SORVEL_BROKEN_LIBRARIES_CHILD=1"};
    for (char** e = environ; *e; ++e) {
      std::string_view entry(*e);
      // Nor gtest's own settings: the copy must not write this run's report or shard.
      bool replaced = entry.rfind("LD_LIBRARY_PATH=", 0) == 0 || entry.rfind("XDG_RUNTIME_DIR=", 0) == 0 ||
                      entry.rfind("GTEST_", 0) == 0;
      if (!replaced) env.emplace_back(entry);
    }
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=" + suite + ".ChildBody";
    std::vector<char*> argv{self.data(), filter.data(), nullptr};
    fs::path log = runtime_.path() / "child.log";
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, self.c_str(), &files, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&files);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    std::string output = sorvel_test_files::slurp(log);
    bool passed = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                  output.find("[  PASSED  ] 1 test.") != std::string::npos;  // not zero tests
    EXPECT_TRUE(passed) << output;
  }

  TempDir broken_;
  TempDir runtime_;
};

TEST_F(WithoutLibraries, EveryLibcurlCallFailsAndTheHttpCallersSaySo) { expect_child_passes("WithoutLibcurl"); }

TEST_F(WithoutLibraries, TheTrayAndTypingSayWhichLibraryIsMissing) {
  sorvel_test_x::XDesktop desktop(false);
  if (!desktop.ready()) GTEST_SKIP() << "needs Xvfb";
  expect_child_passes("WithoutTrayAndXTest");
}

TEST(WithoutLibcurl, ChildBody) {
  if (!std::getenv("SORVEL_BROKEN_LIBRARIES_CHILD")) GTEST_SKIP() << "run by WithoutLibraries.EveryLibcurlCall...";
  ASSERT_FALSE(curl_library().available());
  EXPECT_THAT(curl_library().error(), HasSubstr("libcurl.so.4"));

  EXPECT_STREQ(curl_version(), "libcurl is not available");
  EXPECT_STREQ(curl_easy_strerror(CURLE_OK), "libcurl is not available");
  EXPECT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_FAILED_INIT);
  EXPECT_EQ(curl_easy_init(), nullptr);
  EXPECT_EQ(curl_multi_init(), nullptr);
  EXPECT_EQ(curl_share_init(), nullptr);
  EXPECT_EQ(curl_url(), nullptr);
  EXPECT_EQ(curl_slist_append(nullptr, "Expect:"), nullptr);

  long code = 0;
  EXPECT_EQ(curl_easy_setopt(nullptr, CURLOPT_URL, "https://a.test/"), CURLE_FAILED_INIT);
  EXPECT_EQ(curl_easy_getinfo(nullptr, CURLINFO_RESPONSE_CODE, &code), CURLE_FAILED_INIT);
  EXPECT_EQ(curl_easy_perform(nullptr), CURLE_FAILED_INIT);
  int left = 5;
  EXPECT_EQ(curl_multi_info_read(nullptr, &left), nullptr);
  EXPECT_EQ(left, 0);
  for (CURLMcode multi : {curl_multi_add_handle(nullptr, nullptr), curl_multi_remove_handle(nullptr, nullptr),
                          curl_multi_perform(nullptr, &left), curl_multi_poll(nullptr, nullptr, 0, 0, nullptr),
                          curl_multi_wakeup(nullptr), curl_multi_cleanup(nullptr)})
    EXPECT_EQ(multi, CURLM_INTERNAL_ERROR);
  EXPECT_EQ(curl_share_setopt(nullptr, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE), CURLSHE_NOT_BUILT_IN);
  EXPECT_EQ(curl_share_cleanup(nullptr), CURLSHE_NOT_BUILT_IN);
  char* part = nullptr;
  EXPECT_EQ(curl_url_set(nullptr, CURLUPART_URL, "https://a.test/", 0), CURLUE_BAD_HANDLE);
  EXPECT_EQ(curl_url_get(nullptr, CURLUPART_HOST, &part, 0), CURLUE_BAD_HANDLE);
  curl_easy_cleanup(nullptr);
  curl_slist_free_all(nullptr);
  curl_url_cleanup(nullptr);
  curl_free(nullptr);

  auto feed = updater::get_text("https://a.test/feed.json", updater::TransferRules{});
  ASSERT_FALSE(feed);
  EXPECT_EQ(feed.error(), "libcurl did not start");
  EXPECT_FALSE(http::parse_http_url("https://a.test/"));
  http::ClientOptions options;
  options.api_base = "https://a.test";
  auto client = http::HttpClient::create(std::move(options));
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error(), "http client: libcurl did not start: libcurl is not available");
}

TEST(WithoutTrayAndXTest, ChildBody) {
  if (!std::getenv("SORVEL_BROKEN_LIBRARIES_CHILD")) GTEST_SKIP() << "run by WithoutLibraries.TheTrayAndTyping...";
  ASSERT_FALSE(xtest_library().available());
  ASSERT_FALSE(appindicator_library().available());

  int base = 0;
  EXPECT_FALSE(XTestQueryExtension(nullptr, &base, &base, &base, &base));
  EXPECT_EQ(XTestFakeKeyEvent(nullptr, 38, True, CurrentTime), 0);
  auto synth = open_keyboard_synth();
  ASSERT_FALSE(synth);
  EXPECT_THAT(synth.error(), StartsWith("XTest cannot be loaded: "));
  EXPECT_THAT(synth.error(), HasSubstr("libXtst.so.6"));

  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  TrayOptions options;
  options.id = "main";
  options.app_identifier = "app.sorvel.lazy-test";
  options.icon = TrayImage{"sorvel-idle", "not drawn: the indicator never reads it"};
  auto tray = create_tray_indicator(std::move(options));
  ASSERT_FALSE(tray);
  EXPECT_THAT(tray.error(), StartsWith("the tray cannot be created: "));
  EXPECT_THAT(tray.error(), HasSubstr("libayatana-appindicator3.so.1"));
}

}  // namespace
}  // namespace sorvel_desktop_lib::platform
