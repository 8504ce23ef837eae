// Libraries loaded on first use: the helper against a real and a missing
// library, the libcurl forwarding with every argument type, and, in a copy of
// this program where the lazily loaded libraries cannot be loaded, the
// failure values the callers rely on and the errors they give.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/fake_app.h"
#include "lib/fingerprint.h"
#include "microphone/processing.h"
#include "platform/audio_input.h"
#include "platform/keyboard_synth.h"
#include "platform/linux/lazy_library.h"
#include "platform/master_volume.h"
#include "platform/notifier.h"
#include "platform/tray_indicator.h"
#include "shell/http/client.h"
#include "shell/http/cookie_jar.h"
#include "shell/http/scope.h"
#include "shell/updater/minisign.h"
#include "shell/updater/transfer.h"

#include "test_files.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <pulse/pulseaudio.h>
#include <sodium.h>
#include <soxr.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

// Last: Xlib's macros (None, Status) clash with gtest's names.
#include "x_desktop.h"
#include <X11/extensions/XTest.h>

// Loading on first use is checked here from two sides. In this process a LazyLibrary is driven
// directly, and the curl functions are run on a local file. The WithoutLibraries fixture then
// starts the same binary again with empty files first on the loader's path, and a ChildBody test
// runs in that copy; without SORVEL_BROKEN_LIBRARIES_CHILD in the environment it skips itself.
// Results come back to the parent only as an exit status and log text, so the suite name passed to
// expect_child_passes must match a ChildBody's suite exactly.
extern char** environ;

namespace sorvel_desktop_lib::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Eight threads race for the first use of one object, and each must come back with the address
// that dlsym gives for the loaded library.
TEST(LazyLibrary, ARealLibraryOpensOnceForAllThreadsAndResolvesItsSymbols) {
  LazyLibrary library("libcurl.so.4");
  using Version = char*();
  std::vector<std::future<Version*>> lookups;
  // std::launch::async forces a thread per lookup; the default policy may defer them, and they
  // would then run one after another inside get().
  for (int i = 0; i < 8; ++i)
    lookups.push_back(std::async(std::launch::async, [&] { return library.function<Version>("curl_version"); }));
  std::vector<Version*> found;
  for (auto& lookup : lookups) found.push_back(lookup.get());

  ASSERT_TRUE(library.available());
  EXPECT_EQ(library.error(), "");
  // RTLD_NOLOAD gives a handle only if the library is already in the process, so this call cannot
  // load it and hide a helper that did not.
  void* loaded = dlopen("libcurl.so.4", RTLD_LAZY | RTLD_NOLOAD);
  ASSERT_NE(loaded, nullptr) << "the helper did not load the library";
  for (auto* version : found) EXPECT_EQ(reinterpret_cast<void*>(version), dlsym(loaded, "curl_version"));
  // Gives back just the reference taken by the dlopen above. The call through found.front() below
  // relies on the helper still holding its own.
  dlclose(loaded);
  ASSERT_NE(found.front(), nullptr);
  EXPECT_THAT(found.front()(), StartsWith("libcurl/"));
  // An unknown symbol gives null for that one lookup and must not turn the whole library
  // unavailable.
  EXPECT_EQ(library.symbol("curl_no_such_function"), nullptr);
  EXPECT_TRUE(library.available());
}

TEST(LazyLibrary, AMissingLibraryIsUnavailableWithTheLoadersText) {
  const char* soname = "libsorvel-never-installed.so.0";
  // Asks the loader directly first: this proves the name really is missing here and yields the
  // text that the helper should pass on.
  ASSERT_EQ(dlopen(soname, RTLD_LAZY), nullptr);
  // dlerror clears its message once read and may reuse the buffer, so the text is copied before
  // the helper makes loader calls of its own.
  std::string loader_text = dlerror();

  LazyLibrary library(soname);
  EXPECT_FALSE(library.available());
  EXPECT_EQ(library.error(), loader_text);
  EXPECT_THAT(library.error(), HasSubstr(soname));
  // After a failed load a lookup gives null, and asking again does not change the answer.
  EXPECT_EQ(library.symbol("anything"), nullptr);
  EXPECT_FALSE(library.available());
}

// Write callback for libcurl: `out` is the std::string set as CURLOPT_WRITEDATA. It must return
// the full byte count, as libcurl takes a smaller one for a write error and ends the transfer.
size_t append_to(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// A local file read through the forwarding functions: each option and info
// class takes its own argument type, and a wrong one shows in what arrives.
TEST(CurlShim, ForwardsEachArgumentTypeToLibcurl) {
  // The header's version is joined to the prefix at compile time, so this also requires the loaded
  // library to match the headers the test was built with.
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
  // The file has 10 bytes. Resuming at 3 skips "012" and leaves 7 to deliver and count; with
  // no_body set nothing arrives and the count is 0.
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

    // The starting values are ones that no correct answer has, so a getinfo that returns CURLE_OK
    // without storing anything shows up below.
    char* effective = nullptr;
    curl_off_t counted = -1;
    long code = -1;
    double seconds = -1;
    EXPECT_EQ(curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective), CURLE_OK);
    EXPECT_EQ(curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &counted), CURLE_OK);
    EXPECT_EQ(curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code), CURLE_OK);
    EXPECT_EQ(curl_easy_getinfo(easy, CURLINFO_TOTAL_TIME, &seconds), CURLE_OK);
    // The URL text belongs to the handle, so it is compared before curl_easy_cleanup. The null
    // check matters because a std::string cannot be built from a null pointer.
    EXPECT_EQ(effective ? std::string(effective) : "(null)", url);
    EXPECT_EQ(counted, c.counted);
    EXPECT_EQ(code, 0);
    EXPECT_GE(seconds, 0.0);
    curl_easy_cleanup(easy);
  }
}

// ---- without the libraries

const std::vector<std::string> kLazySonames{"libcurl.so.4",   "libXtst.so.6",   "libayatana-appindicator3.so.1",
                                           "libpulse.so.0",  "libsoxr.so.0",   "libnotify.so.4",
                                           "libsodium.so.23"};

// Runs <suite>.ChildBody in a fresh copy of this program whose loader
// meets an empty file under each of `missing` (every lazily loaded soname
// unless told) first, as on a system where they are missing or broken. The
// variable only counts at start, hence the copy; it also shows the program
// itself starts without them.
class WithoutLibraries : public ::testing::Test {
 protected:
  // Builds the environment and arguments for the copy, runs it to its end and judges it by exit
  // status and log. It returns void because the ASSERT macros need that, so a failure here does
  // not stop the calling test.
  void expect_child_passes(const std::string& suite, const std::vector<std::string>& missing = kLazySonames) {
    // An empty file has no ELF header, so the loader fails on it instead of going on to an
    // installed library of the same name.
    for (const auto& soname : missing) sorvel_test_files::spit(broken_.path() / soname, "");
    std::string search = broken_.path().string();
    // The old path stays behind the broken folder so that the program's other libraries are still
    // found. An unset or empty value adds no colon, since an empty item in the path means the
    // current directory.
    if (const char* old = std::getenv("LD_LIBRARY_PATH"); old && *old) search += std::string(":") + old;
    // The private XDG_RUNTIME_DIR keeps the copy away from the session's own runtime folder and
    // its sockets.
    std::vector<std::string> env{"LD_LIBRARY_PATH=" + search, "XDG_RUNTIME_DIR=" + runtime_.path().string(),
                                 "SORVEL_BROKEN_LIBRARIES_CHILD=1"};
    for (char** e = environ; *e; ++e) {
      std::string_view entry(*e);
      // Nor gtest's own settings: the copy must not write this run's report or shard.
      bool replaced = entry.rfind("LD_LIBRARY_PATH=", 0) == 0 || entry.rfind("XDG_RUNTIME_DIR=", 0) == 0 ||
                      entry.rfind("GTEST_", 0) == 0;
      // Replaced variables are left out rather than repeated, because with two entries of one name
      // it is unclear which one the copy would use.
      if (!replaced) env.emplace_back(entry);
    }
    // The pointers lead into the strings of `env`, so they are taken only once it is complete: a
    // later emplace_back could move the strings. posix_spawn needs the null at the end.
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    // The link names the running binary whatever argv[0] or the current directory says.
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=" + suite + ".ChildBody";
    std::vector<char*> argv{self.data(), filter.data(), nullptr};
    fs::path log = runtime_.path() / "child.log";
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // stderr shares stdout's open file and thus its offset, so the two streams do not overwrite
    // each other in the log.
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    pid_t pid = 0;
    // posix_spawn returns the error number itself, not -1 with errno, so 0 is the one good result.
    ASSERT_EQ(posix_spawn(&pid, self.c_str(), &files, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&files);
    int status = 0;
    // The log is complete only after the copy has ended, so the wait comes before reading it.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    std::string output = sorvel_test_files::slurp(log);
    // A crash fails WIFEXITED. A filter that matches nothing, or a ChildBody that skips itself,
    // still exits with 0, and only the count in the summary line gives it away.
    bool passed = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                  output.find("[  PASSED  ] 1 test.") != std::string::npos;  // not zero tests
    EXPECT_TRUE(passed) << output;
  }

  // Both folders are members so that they outlast the copy; the log sits in runtime_, apart from
  // the folder the loader searches.
  TempDir broken_;
  TempDir runtime_;
};

TEST_F(WithoutLibraries, EveryLibcurlCallFailsAndTheHttpCallersSaySo) { expect_child_passes("WithoutLibcurl"); }

TEST_F(WithoutLibraries, TheTrayAndTypingSayWhichLibraryIsMissing) {
  // Started before the copy and kept in scope until it ends, because the ChildBody needs a display
  // for gtk_init_check.
  sorvel_test_x::XDesktop desktop(false);
  if (!desktop.ready()) GTEST_SKIP() << "needs Xvfb";
  expect_child_passes("WithoutTrayAndXTest");
}

TEST_F(WithoutLibraries, SoundResamplingNotificationsAndSodiumCallersSaySo) {
  expect_child_passes("WithoutSoundAndSodium");
}

// libcurl present, so the HTTP client and the jar get as far as libsodium.
TEST_F(WithoutLibraries, TheHttpClientAndCookieJarRefuseWithoutSodiumAndKeepTheStoredJar) {
  // Only this soname is shadowed, so the other libraries load as installed.
  expect_child_passes("WithoutSodiumOnly", {"libsodium.so.23"});
}

// Calls the forwarding functions with null handles, then the HTTP code built on them, and expects
// a failure value of the right type from each.
TEST(WithoutLibcurl, ChildBody) {
  if (!std::getenv("SORVEL_BROKEN_LIBRARIES_CHILD")) GTEST_SKIP() << "run by WithoutLibraries.EveryLibcurlCall...";
  ASSERT_FALSE(curl_library().available());
  EXPECT_THAT(curl_library().error(), HasSubstr("libcurl.so.4"));

  // The text functions return a readable string and not null, so messages can be built from them
  // even now. The code passed to curl_easy_strerror makes no difference.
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
  // Starts above 0 to show that the count is really reset: a loop that drains messages while some
  // are left must end.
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
  // These return nothing, so the check is simply that they come back without a crash.
  curl_easy_cleanup(nullptr);
  curl_slist_free_all(nullptr);
  curl_url_cleanup(nullptr);
  curl_free(nullptr);

  auto feed = shell::updater::get_text("https://a.test/feed.json", shell::updater::TransferRules{});
  ASSERT_FALSE(feed);
  EXPECT_EQ(feed.error(), "libcurl did not start");
  EXPECT_FALSE(shell::http::parse_http_url("https://a.test/"));
  shell::http::ClientOptions options;
  options.api_base = "https://a.test";
  auto client = shell::http::HttpClient::create(std::move(options));
  ASSERT_FALSE(client);
  // The last part is the text that curl_version and curl_easy_strerror gave above.
  EXPECT_EQ(client.error(), "http client: libcurl did not start: libcurl is not available");
}

TEST(WithoutTrayAndXTest, ChildBody) {
  if (!std::getenv("SORVEL_BROKEN_LIBRARIES_CHILD")) GTEST_SKIP() << "run by WithoutLibraries.TheTrayAndTyping...";
  ASSERT_FALSE(xtest_library().available());
  ASSERT_FALSE(appindicator_library().available());

  int base = 0;
  // One variable serves all four outputs, since only the false result matters.
  EXPECT_FALSE(XTestQueryExtension(nullptr, &base, &base, &base, &base));
  EXPECT_EQ(XTestFakeKeyEvent(nullptr, 38, True, CurrentTime), 0);
  auto synth = open_keyboard_synth();
  ASSERT_FALSE(synth);
  EXPECT_THAT(synth.error(), StartsWith("XTest cannot be loaded: "));
  EXPECT_THAT(synth.error(), HasSubstr("libXtst.so.6"));

  // GTK must start first, so that the tray's failure below comes from the indicator library and
  // not from a missing display.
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

TEST(WithoutSoundAndSodium, ChildBody) {
  if (!std::getenv("SORVEL_BROKEN_LIBRARIES_CHILD")) GTEST_SKIP() << "run by WithoutLibraries.SoundResampling...";
  for (auto* library : {&pulse_library(), &soxr_library(), &notify_library(), &sodium_library()})
    ASSERT_FALSE(library->available());

  // The failure values the callers' loops end on: nothing may look running.
  EXPECT_EQ(pa_threaded_mainloop_new(), nullptr);
  EXPECT_EQ(pa_mainloop_new(), nullptr);
  EXPECT_EQ(pa_context_new(nullptr, "Sorvel"), nullptr);
  EXPECT_EQ(pa_context_get_state(nullptr), PA_CONTEXT_FAILED);
  EXPECT_EQ(pa_stream_get_state(nullptr), PA_STREAM_FAILED);
  // A loop that waits while an operation is RUNNING has to end, so any other state will do.
  EXPECT_NE(pa_operation_get_state(nullptr), PA_OPERATION_RUNNING);
  EXPECT_LT(pa_mainloop_prepare(nullptr, 0), 0);
  EXPECT_STREQ(pa_strerror(pa_context_errno(nullptr)), "the sound server library is not available");
  // Starts as a non-null pointer, with 7 bytes, so that the reset to null and 0 can be seen. A
  // caller that ignored the result would then find nothing to read.
  const void* data = &data;
  std::size_t bytes = 7;
  EXPECT_LT(pa_stream_peek(nullptr, &data, &bytes), 0);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(bytes, 0u);
  std::size_t taken = 9, produced = 9;
  float sample = 0;
  // soxr reports an error as a non-null string. Both counts start at 9 and must come back as 0, so
  // no sample seems consumed or produced.
  EXPECT_NE(soxr_process(nullptr, &sample, 1, &taken, &sample, 1, &produced), nullptr);
  EXPECT_EQ(taken + produced, 0u);

  // Every caller: an error naming the library, no crash, no hang.
  auto capture = system_audio_input()->connect();
  ASSERT_FALSE(capture);
  EXPECT_THAT(capture.error(), StartsWith("the sound server library cannot be loaded: "));
  EXPECT_THAT(capture.error(), HasSubstr("libpulse.so.0"));
  auto volume = system_master_volume();
  // Made by hand because read() cannot supply one here, and set_level and put_back need a reading
  // to work from.
  VolumeReading reading{0.5f, "sink", {32768, 32768}};
  std::vector<std::pair<const char*, std::function<std::string()>>> ducking{
      {"read", [&] { return volume->read().error(); }},
      {"set_level", [&] { return volume->set_level(reading, 0.2f).error(); }},
      {"put_back", [&] { return volume->put_back(reading).error(); }},
      {"set_default_level", [&] { return volume->set_default_level(0.2f).error(); }},
      {"read_device", [&] { return volume->read_device("sink").error(); }},
  };
  // The expected prefix has a layer from each level: ducking, then the connection, then the
  // library with the loader's own text.
  for (auto& [name, call] : ducking) {
    std::string error = call();
    EXPECT_THAT(error, StartsWith("audio ducking: connecting to the sound server failed: "
                                  "the sound server library cannot be loaded: "))
        << name;
    EXPECT_THAT(error, HasSubstr("libpulse.so.0")) << name;
  }

  auto resampler = microphone::make_resampler(48000, 16000);
  ASSERT_FALSE(resampler);
  EXPECT_THAT(resampler.error(), StartsWith("the resampler cannot be loaded: "));
  EXPECT_THAT(resampler.error(), HasSubstr("libsoxr.so.0"));

  std::string notified = system_notifier().show(Notice{"Sorvel", "Ready", "", ""});
  EXPECT_THAT(notified, StartsWith("notifications unavailable: "));
  EXPECT_THAT(notified, HasSubstr("libnotify.so.4"));

  EXPECT_LT(sodium_init(), 0);
  // The id source succeeds with "abc", so hashing is the step that fails.
  auto fingerprint = machine_fingerprint([]() -> Result<std::string> { return std::string("abc"); });
  ASSERT_FALSE(fingerprint);
  EXPECT_EQ(fingerprint.error(), "hash the machine id: libsodium is not available");
  // A key or nonce made now must still be unpredictable, and wiping must wipe.
  std::array<unsigned char, 32> first{}, second{};
  // Two fills of 32 bytes match by chance once in 2^256, so equal arrays mean a constant or
  // untouched buffer; the next check rules out zeros in the first.
  randombytes_buf(first.data(), first.size());
  randombytes_buf(second.data(), second.size());
  EXPECT_NE(first, second);
  EXPECT_NE(first, decltype(first){});
  sodium_memzero(first.data(), first.size());
  EXPECT_EQ(first, decltype(first){});
  // Room for a one-byte message and its authentication tag. `key` also serves as that message
  // below, which saves a buffer.
  unsigned char sealed[crypto_secretbox_MACBYTES + 1];
  unsigned char nonce[crypto_secretbox_NONCEBYTES] = {};
  unsigned char key[crypto_secretbox_KEYBYTES] = {};
  EXPECT_NE(crypto_secretbox_easy(sealed, key, 1, nonce, key), 0);
  EXPECT_NE(crypto_secretbox_open_easy(key, sealed, sizeof sealed, nonce, key), 0);
  shell::updater::PublicKey signer{};
  shell::updater::Signature signature{};
  // The caller hears that the library did not start, not that the signature was wrong.
  EXPECT_EQ(shell::updater::verify(signer, signature, "file").error(), "verify: libsodium did not start");
  auto parsed = shell::updater::parse_public_key("untrusted comment: k\nRWQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n");
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error(), "public key: libsodium did not start");
}

TEST(WithoutSodiumOnly, ChildBody) {
  if (!std::getenv("SORVEL_BROKEN_LIBRARIES_CHILD")) GTEST_SKIP() << "run by WithoutLibraries.TheHttpClientAndCookieJar...";
  // With libcurl missing too, create would stop at the libcurl error and never reach the sodium
  // check.
  ASSERT_TRUE(curl_library().available());
  ASSERT_FALSE(sodium_library().available());

  shell::http::ClientOptions options;
  options.api_base = "https://a.test";
  auto client = shell::http::HttpClient::create(std::move(options));
  ASSERT_FALSE(client);
  EXPECT_THAT(client.error(), StartsWith("http client: libsodium cannot be loaded: "));
  EXPECT_THAT(client.error(), HasSubstr("libsodium.so.23"));

  // A jar sealed by an earlier run: it cannot be opened now, but must be kept
  // for the next run rather than dropped as damaged, and no key is made.
  TempDir dir;
  fs::path jar_file = dir.path() / "cookies.jar";
  // The explicit length 5 covers the four letters and the byte 1. With a 24-byte nonce, a 16-byte
  // tag and 40 more bytes the file has 85, long enough not to be turned away as cut short.
  std::string stored = std::string("SVCJ\x01", 5) + std::string(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + 40, 'x');
  sorvel_test_files::spit(jar_file, stored);
  shell::http::CookieJar jar(dir.path(), std::make_unique<shell::http::JarKeys>(nullptr, shell::http::file_key_store(dir.path() / "cookies.key")));
  auto loaded = jar.load();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "cookie jar: libsodium did not start");
  // Saving has to refuse as well, since writing now would replace the stored jar.
  auto saved = jar.save();
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "cookie jar: libsodium did not start");
  EXPECT_EQ(sorvel_test_files::slurp(jar_file), stored);
  EXPECT_FALSE(fs::exists(dir.path() / "cookies.key"));
}

}  // namespace
}  // namespace sorvel_desktop_lib::platform
