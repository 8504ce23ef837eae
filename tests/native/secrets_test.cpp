/*
 * Tests the secret commands (get, set, delete) at three levels. First they run against an
 * in-memory store, which pins down limits, error texts and failure codes. Then they run against a
 * real Secret Service reached over D-Bus, where a fixture reuses or starts the bus and keyring
 * daemon. Last, the Windows credential store is cross-compiled and run under Wine. Cases that need
 * a different bus or a locked keyring re-run this same binary as a child process, selected by a
 * gtest filter and an environment variable, and the parent judges the child by its exit code and
 * output.
 */
#include "secrets/secrets.h"

#include "fakes/fake_app.h"


#include <gio/gio.h>
#include <libsecret/secret.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>


// POSIX leaves this declaration to the program; spawn() walks the array to copy the current
// environment.
extern char** environ;

namespace sorvel_desktop_lib {
namespace {

using platform::SecretReply;
using platform::SecretStore;
using namespace std::chrono_literals;

// Service name for the fake-store tests and the child without a bus. The real-keyring fixture
// builds a name of its own for each test instead.
constexpr std::string_view kService = "app.sorvel.desktop";

// In-memory store that can be told to fail or to hand back raw bytes.
class FakeStore : public SecretStore {
 public:
  // Keyed by (service, account). A test may insert here directly to plant a value that set_secret
  // would refuse.
  std::map<std::pair<std::string, std::string>, std::string> entries;
  // While set, read, write and remove all fail with this text before they touch entries or the
  // write count.
  std::optional<std::string> fail_with;
  // Chooses the kind of failure and has no effect unless fail_with is set.
  bool fail_locked = false;
  // Counts the writes that were stored, so a test can tell a command that refused its input from
  // one that reached the store.
  int writes = 0;

  // Dereferences fail_with, so callers must check that it is set first.
  SecretReply failure() const { return fail_locked ? SecretReply::locked_out(*fail_with) : SecretReply::failed(*fail_with); }

  SecretReply read(std::string_view service, std::string_view account) override {
    if (fail_with) return failure();
    auto it = entries.find({std::string(service), std::string(account)});
    if (it == entries.end()) return SecretReply::not_found();
    return SecretReply::ok(it->second);
  }
  SecretReply write(std::string_view service, std::string_view account, std::string_view secret) override {
    if (fail_with) return failure();
    ++writes;
    entries[{std::string(service), std::string(account)}] = std::string(secret);
    return SecretReply::ok();
  }
  // Reports an absent entry as not_found, not as ok. The double-delete test relies on this to show
  // that delete_secret itself turns "nothing there" into success.
  SecretReply remove(std::string_view service, std::string_view account) override {
    if (fail_with) return failure();
    return entries.erase({std::string(service), std::string(account)}) ? SecretReply::ok() : SecretReply::not_found();
  }
};

// The count is in units, not bytes: repeat("é", 256) gives 512 bytes, because "é" takes two bytes
// in UTF-8.
std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

const std::string kEmoji = "\xF0\x9F\x8E\x99";  // U+1F399, two UTF-16 units

// The result has two layers: the outer one says whether the read worked, the inner optional
// whether an entry exists. A missing key is therefore a successful read holding nullopt, and the
// leading * in these checks unwraps only the outer layer.
TEST(SecretsCommands, RoundTripOverwriteAbsentAndDoubleDelete) {
  FakeStore store;
  EXPECT_EQ(*secrets::get_secret(store, kService, "soniox"), std::nullopt);
  ASSERT_TRUE(secrets::set_secret(store, kService, "soniox", "sk-" + kEmoji + "-é"));
  EXPECT_EQ(*secrets::get_secret(store, kService, "soniox"), "sk-" + kEmoji + "-é");
  ASSERT_TRUE(secrets::set_secret(store, kService, "soniox", "second"));
  EXPECT_EQ(*secrets::get_secret(store, kService, "soniox"), "second");
  EXPECT_TRUE(secrets::delete_secret(store, kService, "soniox"));
  EXPECT_TRUE(secrets::delete_secret(store, kService, "soniox"));
  EXPECT_EQ(*secrets::get_secret(store, kService, "soniox"), std::nullopt);
}

// The empty provider is an ordinary account name, neither an error nor a wildcard: deleting
// "soniox" must leave it and "anthropic" alone. The last check shows that the service is part of
// the key too.
TEST(SecretsCommands, ProvidersAreSeparateEntriesIncludingTheEmptyOne) {
  FakeStore store;
  ASSERT_TRUE(secrets::set_secret(store, kService, "", "empty-provider"));
  ASSERT_TRUE(secrets::set_secret(store, kService, "soniox", "s"));
  ASSERT_TRUE(secrets::set_secret(store, kService, "anthropic", "a"));
  ASSERT_TRUE(secrets::delete_secret(store, kService, "soniox"));
  EXPECT_EQ(*secrets::get_secret(store, kService, ""), "empty-provider");
  EXPECT_EQ(*secrets::get_secret(store, kService, "anthropic"), "a");
  EXPECT_EQ(*secrets::get_secret(store, kService, "soniox"), std::nullopt);
  EXPECT_EQ(*secrets::get_secret(store, "other.service", "anthropic"), std::nullopt);
}

// The two limits use different units. A provider is measured in UTF-8 bytes (at most 513), a value
// in UTF-16 code units (at most 1280).
TEST(SecretsCommands, LimitsOnProviderAndValue) {
  struct Case {
    const char* what;
    std::string provider;
    std::string value;
    bool ok;
    std::string error;
  };
  // The multi-byte rows tell the units apart. 256 × 2 + 1 = 513 bytes passes and 257 × 2 = 514
  // fails, though both have only 257 letters. 640 emoji make 640 × 2 = 1280 UTF-16 units and pass,
  // although they take 2560 bytes. "\xC3\x28" is invalid because 0xC3 must be followed by a
  // continuation byte, which 0x28 is not. The explicit length 7 keeps the text after the NUL,
  // where a plain C-string conversion would stop at "sk".
  const Case cases[] = {
      {"provider of 513 bytes", std::string(513, 'p'), "v", true, ""},
      {"provider of 514 bytes", std::string(514, 'p'), "v", false, "keyring: provider name is longer than 513 bytes"},
      {"provider of 513 bytes in two-byte letters", repeat("é", 256) + "x", "v", true, ""},
      {"provider of 514 bytes in two-byte letters", repeat("é", 257), "v", false,
       "keyring: provider name is longer than 513 bytes"},
      {"value of 1280 units", "soniox", std::string(1280, 'v'), true, ""},
      {"value of 1281 units", "soniox", std::string(1281, 'v'), false,
       "keyring: the secret is longer than 1280 UTF-16 units"},
      {"value of 640 astral characters", "soniox", repeat(kEmoji, 640), true, ""},
      {"value of 640 astral characters and one more unit", "soniox", repeat(kEmoji, 640) + "x", false,
       "keyring: the secret is longer than 1280 UTF-16 units"},
      {"value that is not UTF-8", "soniox", "\xC3\x28", false, "keyring: the secret is not valid UTF-8 text"},
      {"value with a NUL inside", "soniox", std::string("sk\0tail", 7), false, "keyring: the secret contains a NUL character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeStore store;
    // Plants an earlier secret for the refused rows to preserve. A provider over 513 bytes could
    // not be seeded under its own name, so "soniox" stands in for it here and again in the check
    // below.
    ASSERT_TRUE(secrets::set_secret(store, kService, c.provider.size() > 513 ? "soniox" : c.provider, "old"));
    auto status = secrets::set_secret(store, kService, c.provider, c.value);
    EXPECT_EQ(status.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*secrets::get_secret(store, kService, c.provider), c.value);
    } else {
      EXPECT_EQ(status.error(), c.error);
      // A refused write leaves the earlier secret in place.
      const std::string kept = c.provider.size() > 513 ? "soniox" : c.provider;
      EXPECT_EQ(*secrets::get_secret(store, kService, kept), "old");
      // The one write is the seed. A second would mean that the refused value reached the store.
      EXPECT_EQ(store.writes, 1);
    }
  }
  // A fresh store, so that the final emptiness check covers just the calls below.
  FakeStore store;
  EXPECT_EQ(secrets::get_secret(store, kService, std::string(514, 'p')).error(),
            "keyring: provider name is longer than 513 bytes");
  EXPECT_EQ(secrets::delete_secret(store, kService, std::string(514, 'p')).error(),
            "keyring: provider name is longer than 513 bytes");
  // A NUL would make the C-string store address "soniox" instead.
  EXPECT_EQ(secrets::set_secret(store, kService, std::string("soniox\0x", 8), "v").error(),
            "keyring: provider name contains a NUL character");
  EXPECT_TRUE(store.entries.empty());
}

// All three commands must put "keyring: " in front of the store's own message and leave the rest
// unchanged.
TEST(SecretsCommands, ClientFailuresBecomeKeyringTexts) {
  FakeStore store;
  store.fail_with = "Cannot create an item in a locked collection";
  EXPECT_EQ(secrets::get_secret(store, kService, "soniox").error(),
            "keyring: Cannot create an item in a locked collection");
  EXPECT_EQ(secrets::set_secret(store, kService, "soniox", "v").error(),
            "keyring: Cannot create an item in a locked collection");
  EXPECT_EQ(secrets::delete_secret(store, kService, "soniox").error(),
            "keyring: Cannot create an item in a locked collection");
}

// Callers can tell a locked keyring from other failures by its code, without parsing the text. The
// locked case also carries data with "entry" set to false, while a generic failure carries null.
TEST(SecretsCommands, ALockedKeyringCarriesItsCodeAndAnyOtherFailureTheGenericOne) {
  for (bool locked : {true, false}) {
    FakeStore store;
    store.fail_with = "the keyring holding the secret is locked";
    store.fail_locked = locked;
    const char* want = locked ? error_code::kKeyringLocked : error_code::kFailed;
    EXPECT_EQ(secrets::get_secret(store, kService, "soniox").failure().code, want);
    const Json data = locked ? Json{{"entry", false}} : Json(nullptr);
    EXPECT_EQ(secrets::get_secret(store, kService, "soniox").failure().data, data);
    EXPECT_EQ(secrets::set_secret(store, kService, "soniox", "v").failure().code, want);
    EXPECT_EQ(secrets::delete_secret(store, kService, "soniox").failure().code, want);
  }
}

TEST(SecretsCommands, UndecodableStoredSecretFailsTheRead) {
  FakeStore store;
  // Written straight into the map, since set_secret checks for valid UTF-8 and would not let these
  // bytes through.
  store.entries[{std::string(kService), "soniox"}] = "\xED\xA0\x80";  // a lone surrogate in UTF-8 form
  auto got = secrets::get_secret(store, kService, "soniox");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "keyring: the stored secret is not valid UTF-8 text");
}

// ---- the real Secret Service: gnome-keyring on a private session bus ----

struct Spawned {
  // Stays -1 when the pipes or the fork fail, so callers test it before waiting on or signalling
  // the child.
  pid_t pid = -1;
  // The caller owns this descriptor and closes it, even when the output was not captured.
  int out = -1;  // read end of the child's stdout
};

// Starts a program found through PATH, with the current environment plus env_over, and feeds it
// stdin_text. An empty value in env_over removes the variable instead of setting it to "". The
// child's stderr is discarded; its stdout goes to the returned pipe only if capture_stdout is
// true, otherwise it is shared with this process.
Spawned spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env_over,
              const std::string& stdin_text, bool capture_stdout) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : env_over) {
    if (v.empty()) env.erase(k); else env[k] = v;
  }
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  // These arrays point into env_strings and argv_copy, so neither may change or go away before the
  // exec. They are built before the fork because allocating memory is not async-signal-safe in the
  // child.
  std::vector<char*> envp, args;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (auto& s : argv_copy) args.push_back(s.data());
  args.push_back(nullptr);

  int in_pipe[2], out_pipe[2];
  if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0) return {};
  // Taken before the fork so that the child can notice if its parent has already gone.
  const pid_t parent = getpid();
  Spawned child;
  child.pid = fork();
  if (child.pid == 0) {
    // Only async-signal-safe calls until exec. The daemons die with the test
    // process, even when it crashes before its tear-down.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal covers only a parent that dies after prctl. If it died between fork and
    // prctl, the child has been reparented and getppid() differs, so it leaves by itself.
    if (getppid() != parent) _exit(127);
    dup2(in_pipe[0], 0);
    if (capture_stdout) dup2(out_pipe[1], 1);
    const int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) dup2(null_fd, 2);
    // While the child held its own copy of the write end, it would never see end of file on its
    // stdin.
    close(in_pipe[1]);
    close(out_pipe[0]);
    execvpe(args[0], args.data(), envp.data());
    // Reached only when the exec fails. As in a shell, wait_exit() then reports 127 for a program
    // that could not be started.
    _exit(127);
  }
  close(in_pipe[0]);
  // The parent must drop its copy of the write end, or read_all() would never reach end of file
  // after the child exits.
  close(out_pipe[1]);
  if (!stdin_text.empty()) (void)!write(in_pipe[1], stdin_text.data(), stdin_text.size());
  // Ends the child's stdin. A keyring daemon started with --unlock reads its password from there.
  close(in_pipe[1]);
  child.out = out_pipe[0];
  return child;
}

// Reads byte by byte so that nothing after the newline is consumed. Blocks until a line arrives;
// at end of file it returns what it has, possibly an empty string.
std::string read_line(int fd) {
  std::string line;
  char c;
  while (read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

// Reads until end of file or an error. Callers drain the pipe this way before wait_exit(), since a
// child blocked on a full pipe would never exit.
std::string read_all(int fd) {
  std::string text;
  char buf[512];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  return text;
}

// Blocks until the child ends and reaps it. A normal exit gives its code and a death by signal
// gives 128 plus the signal number, so SIGTERM (15) reads as 143; -1 means waitpid failed.
int wait_exit(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Asks the bus at this address whether someone owns the name. It opens a connection of its own for
// each call instead of using GIO's shared one, so it can probe an address before anything else in
// the process connects. False also covers a bus that cannot be reached, which makes asking for
// "org.freedesktop.DBus" a test of whether the bus itself is alive.
bool name_has_owner(const std::string& address, const char* name) {
  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address.c_str(), static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                         G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  bool owned = false;
  if (reply) {
    // g_variant_get writes a gboolean, which is an int, so passing the address of a C++ bool would
    // overwrite its neighbours.
    gboolean b = FALSE;
    g_variant_get(reply, "(b)", &b);
    owned = b;
    g_variant_unref(reply);
  }
  g_clear_error(&error);
  g_object_unref(bus);
  return owned;
}

// Uses the test desktop's unlocked keyring when there is one; otherwise starts
// a private bus and keyring daemon for this binary.
class RealKeyring : public ::testing::Test {
 protected:
  // Runs once before the fixture's tests. It settles on a bus first and a keyring second, because
  // the daemon needs the bus address. An early return leaves available_ false, and SetUp() turns
  // that into a test failure.
  static void SetUpTestSuite() {
    if (std::getenv("SORVEL_SECRETS_CHILD")) return;
    // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char tmpl[] = "/tmp/sorvel-keyring-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir_ = new std::string(tmpl);
    const char* bus_env = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    std::string address = bus_env ? bus_env : "";
    // An address in the environment is not enough: the bus behind it must answer, otherwise a
    // private one is started.
    if (address.empty() || !name_has_owner(address, "org.freedesktop.DBus")) {
      const std::string conf = *dir_ + "/session.conf";
      std::ofstream(conf) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                             "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n<busconfig>"
                             "<type>session</type><listen>unix:tmpdir="
                          << *dir_
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                             "<allow eavesdrop=\"true\"/>"
                             "<allow own=\"*\"/></policy></busconfig>\n";
      // With --nofork the pid from spawn() is the daemon's own, which tear-down needs to stop it.
      // The daemon prints its address on stdout, and the read below waits for that line.
      auto bus = spawn({"dbus-daemon", "--config-file=" + conf, "--nofork", "--print-address=1"}, {}, "", true);
      if (bus.pid < 0) return;
      bus_pid_ = bus.pid;
      address = read_line(bus.out);
      close(bus.out);
      // Set in this process, so that libsecret and programs spawned later, such as secret-tool,
      // reach the private bus. It has to happen before the first store call, because GIO keeps its
      // shared session connection once made.
      setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    }
    if (!name_has_owner(address, "org.freedesktop.secrets")) {
      // Keyring files go under the temporary directory, away from the user's own keyrings, and are
      // deleted with it.
      const std::string home = *dir_ + "/home";
      std::filesystem::create_directories(home);
      auto keyring = spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                           {{"DBUS_SESSION_BUS_ADDRESS", address},
                            {"HOME", home},
                            {"XDG_DATA_HOME", home + "/data"},
                            {"XDG_RUNTIME_DIR", *dir_},
                            {"DISPLAY", ""}},
                           "test-pass", false);
      keyring_pid_ = keyring.pid;
      close(keyring.out);
    }
    // The daemon claims its name some time after it starts. Polling allows up to 200 × 50 ms = 10
    // s of sleep and stops as soon as the name appears.
    for (int i = 0; i < 200 && !name_has_owner(address, "org.freedesktop.secrets"); ++i) std::this_thread::sleep_for(50ms);
    available_ = name_has_owner(address, "org.freedesktop.secrets");
  }

  // Stops only daemons that this binary started, since a reused bus or keyring leaves its pid at
  // -1. The keyring goes before the bus it is connected to, and both are reaped before their
  // directory is removed.
  static void TearDownTestSuite() {
    for (pid_t pid : {keyring_pid_, bus_pid_}) {
      if (pid > 0) {
        kill(pid, SIGTERM);
        wait_exit(pid);
      }
    }
    keyring_pid_ = bus_pid_ = -1;
    if (dir_) std::filesystem::remove_all(*dir_);
    delete dir_;
    dir_ = nullptr;
  }

  void SetUp() override {
    if (std::getenv("SORVEL_SECRETS_CHILD")) GTEST_SKIP() << "runs only in the parent";
    ASSERT_TRUE(available_) << "no Secret Service could be started";
    // The pid and test name keep entries apart between runs and between tests, which matters when
    // the desktop's own keyring is in use.
    service_ = "test.sorvel.desktop." + std::to_string(getpid()) + "." +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  // Clears just these three accounts under service_. A test that stores under another provider or
  // service must delete those entries itself.
  void TearDown() override {
    for (const char* p : {"soniox", "anthropic", ""}) (void)secrets::delete_secret(store(), service_, p);
  }

  static SecretStore& store() { return platform::system_secret_store(); }

  std::string service_;
  static inline std::string* dir_ = nullptr;
  static inline pid_t bus_pid_ = -1;
  // Above zero only if the daemon was started here; LockedChildBody relies on that before it kills
  // the process.
  static inline pid_t keyring_pid_ = -1;
  static inline bool available_ = false;
};

TEST_F(RealKeyring, RoundTripReplaceAbsentAndDelete) {
  const std::string value = "sk-live-" + kEmoji + "-ñ";
  EXPECT_EQ(*secrets::get_secret(store(), service_, "soniox"), std::nullopt);
  ASSERT_TRUE(secrets::set_secret(store(), service_, "soniox", value));
  EXPECT_EQ(*secrets::get_secret(store(), service_, "soniox"), value);
  ASSERT_TRUE(secrets::set_secret(store(), service_, "soniox", "replaced"));
  EXPECT_EQ(*secrets::get_secret(store(), service_, "soniox"), "replaced");
  EXPECT_TRUE(secrets::delete_secret(store(), service_, "soniox"));
  EXPECT_TRUE(secrets::delete_secret(store(), service_, "soniox"));
  EXPECT_EQ(*secrets::get_secret(store(), service_, "soniox"), std::nullopt);
}

TEST_F(RealKeyring, EntriesAreSeparatePerProviderAndService) {
  // Exactly at the provider limit, to show that the real service also stores and finds the longest
  // name allowed.
  const std::string long_provider(513, 'p');
  ASSERT_TRUE(secrets::set_secret(store(), service_, "soniox", "s"));
  ASSERT_TRUE(secrets::set_secret(store(), service_, "anthropic", "a"));
  ASSERT_TRUE(secrets::set_secret(store(), service_, "", "e"));
  ASSERT_TRUE(secrets::set_secret(store(), service_, long_provider, "l"));
  ASSERT_TRUE(secrets::set_secret(store(), service_ + ".other", "soniox", "other-service"));
  ASSERT_TRUE(secrets::delete_secret(store(), service_, "anthropic"));
  EXPECT_EQ(*secrets::get_secret(store(), service_, "soniox"), "s");
  EXPECT_EQ(*secrets::get_secret(store(), service_, "anthropic"), std::nullopt);
  EXPECT_EQ(*secrets::get_secret(store(), service_, ""), "e");
  EXPECT_EQ(*secrets::get_secret(store(), service_, long_provider), "l");
  EXPECT_EQ(*secrets::get_secret(store(), service_ + ".other", "soniox"), "other-service");
  // These two entries lie outside what TearDown() clears.
  EXPECT_TRUE(secrets::delete_secret(store(), service_, long_provider));
  EXPECT_TRUE(secrets::delete_secret(store(), service_ + ".other", "soniox"));
}

// Refusing the 1281-unit value must happen before the stored entry is touched, so the 1280-unit
// secret is still readable afterwards.
TEST_F(RealKeyring, OverLongValueKeepsTheOldSecret) {
  ASSERT_TRUE(secrets::set_secret(store(), service_, "soniox", std::string(1280, 'k')));
  EXPECT_FALSE(secrets::set_secret(store(), service_, "soniox", std::string(1281, 'x')));
  EXPECT_EQ(*secrets::get_secret(store(), service_, "soniox"), std::string(1280, 'k'));
}

// Another process sees the entry under (service = app id, account = provider).
TEST_F(RealKeyring, CommandsUseTheApplicationIdentifierAndPrintNothing) {
  testing::FakeApp app;
  // The app commands take no service argument. They use the context's identifier, so this sends
  // them to the test's own service name.
  app.mutable_context().identifier = service_;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  auto set = secrets::secrets_set(app, "soniox", "sk-never-printed");
  auto got = secrets::secrets_get(app, "soniox");
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  // Checked only after both captures have ended, so that a failure message reaches the real
  // output.
  ASSERT_TRUE(set);
  EXPECT_EQ(*got, "sk-never-printed");
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");

  // An independent client looks the entry up by its attributes. This pins the names "service" and
  // "account", which a round trip through our own code could not do.
  auto lookup = spawn({"secret-tool", "lookup", "service", service_, "account", "soniox"}, {}, "", true);
  ASSERT_GT(lookup.pid, 0);
  const std::string seen = read_all(lookup.out);
  close(lookup.out);
  EXPECT_EQ(wait_exit(lookup.pid), 0);
  EXPECT_EQ(seen, "sk-never-printed");
  EXPECT_TRUE(secrets::secrets_delete(app, "soniox"));
}

// Runs in a child process with a keyring of its own, since it locks it.
TEST_F(RealKeyring, LockedChildBody) {
  if (!std::getenv("SORVEL_SECRETS_LOCK_CHILD")) GTEST_SKIP() << "run by SecretsLockedKeyring.IsNotMistakenForAMissingKey";
  // Without this check the test could go on to kill and restart a keyring that belongs to the
  // desktop.
  ASSERT_GT(keyring_pid_, 0) << "needs a keyring daemon of its own";
  ASSERT_TRUE(secrets::set_secret(store(), service_, "soniox", "sk-locked"));
  // Restart the daemon without the password: the keyring on disk stays locked,
  // and nobody can answer an unlock prompt here.
  kill(keyring_pid_, SIGTERM);
  wait_exit(keyring_pid_);
  const std::string address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // Waits for the old daemon's name to disappear. Otherwise the later wait could see the old owner
  // and finish before the new daemon is ready.
  for (int i = 0; i < 100 && name_has_owner(address, "org.freedesktop.secrets"); ++i) std::this_thread::sleep_for(20ms);
  const std::string home = *dir_ + "/home";
  // Same home as before, so it finds the same keyring files, but without --unlock and a password.
  // The bus address comes from the environment that SetUpTestSuite() changed.
  auto daemon = spawn({"gnome-keyring-daemon", "--foreground", "--components=secrets"},
                      {{"HOME", home}, {"XDG_DATA_HOME", home + "/data"}, {"XDG_RUNTIME_DIR", *dir_}, {"DISPLAY", ""}},
                      "", false);
  // Recorded so that tear-down stops the new daemon and not the pid already reaped.
  keyring_pid_ = daemon.pid;
  close(daemon.out);
  for (int i = 0; i < 200 && !name_has_owner(address, "org.freedesktop.secrets"); ++i) std::this_thread::sleep_for(25ms);
  ASSERT_TRUE(name_has_owner(address, "org.freedesktop.secrets"));
  secret_service_disconnect();  // the cached proxy still names the old daemon

  auto got = secrets::get_secret(store(), service_, "soniox");
  ASSERT_FALSE(got.ok()) << "a locked keyring must not read as a missing key: "
                         << (got.ok() && *got ? **got : std::string("(none)"));
  // Locked on disk, the keyring hides the entry too: only the keyring is named.
  EXPECT_EQ(got.error(), "keyring: the keyring is locked");
  EXPECT_EQ(got.failure().code, error_code::kKeyringLocked);
  EXPECT_EQ(got.failure().data, (Json{{"entry", false}}));
  // Deleting must fail as well: reporting success would claim that a secret was removed while it
  // is still on disk.
  auto removed = secrets::delete_secret(store(), service_, "soniox");
  ASSERT_FALSE(removed.ok());
  // rfind with position 0 can match only at the start, so this is a "starts with" test.
  EXPECT_EQ(removed.error().rfind("keyring: ", 0), 0u);
}

// Parent half of the locked-keyring test: it runs LockedChildBody in a copy of this binary, so
// that killing and locking the keyring cannot disturb the other tests.
TEST(SecretsLockedKeyring, IsNotMistakenForAMissingKey) {
  if (std::getenv("SORVEL_SECRETS_CHILD") || std::getenv("SORVEL_SECRETS_LOCK_CHILD")) GTEST_SKIP();
  char self[4096];
  // readlink does not add a terminator, hence the byte held back here and the NUL written below.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  // No session bus: the child starts a private bus and keyring of its own.
  auto child = spawn({self, "--gtest_filter=RealKeyring.LockedChildBody"},
                     {{"SORVEL_SECRETS_LOCK_CHILD", "1"}, {"DBUS_SESSION_BUS_ADDRESS", ""}, {"DISPLAY", ""}}, "", true);
  ASSERT_GT(child.pid, 0);
  // End of file comes only when no process holds the write end. The child's keyring daemon shares
  // its stdout, so this also waits for the child's tear-down to stop it.
  const std::string output = read_all(child.out);
  close(child.out);
  EXPECT_EQ(wait_exit(child.pid), 0) << output;
  // A skipped test exits with 0 too, but gtest then counts 0 passed tests. This line proves that
  // the body really ran.
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

// Runs in a child process (the bus connection of this one is already made):
// without any reachable bus every command fails fast with a keyring text.
TEST(SecretsWithoutService, ChildBody) {
  if (!std::getenv("SORVEL_SECRETS_CHILD")) GTEST_SKIP() << "run by SecretsWithoutService.FailsFastWithKeyringTexts";
  const auto start = std::chrono::steady_clock::now();
  // All three commands run before the first assertion, so the time limit at the end covers them
  // together.
  auto got = secrets::get_secret(platform::system_secret_store(), kService, "soniox");
  auto set = secrets::set_secret(platform::system_secret_store(), kService, "soniox", "v");
  auto del = secrets::delete_secret(platform::system_secret_store(), kService, "soniox");
  ASSERT_FALSE(got.ok());
  ASSERT_FALSE(set.ok());
  ASSERT_FALSE(del.ok());
  for (const std::string* text : {&got.error(), &set.error(), &del.error()}) {
    EXPECT_EQ(text->rfind("keyring: ", 0), 0u) << *text;
    // Something must follow the prefix; a bare "keyring: " would tell the user nothing.
    EXPECT_GT(text->size(), std::string("keyring: ").size());
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(SecretsWithoutService, FailsFastWithKeyringTexts) {
  if (std::getenv("SORVEL_SECRETS_CHILD")) GTEST_SKIP();
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  // The address is a dead path and not an empty string, because spawn() would remove an empty
  // variable and GIO could then look for a session bus elsewhere.
  auto child = spawn({self, "--gtest_filter=SecretsWithoutService.ChildBody"},
                     {{"SORVEL_SECRETS_CHILD", "1"},
                      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/sorvel-no-bus"},
                      {"DISPLAY", ""}},
                     "", true);
  ASSERT_GT(child.pid, 0);
  const std::string output = read_all(child.out);
  close(child.out);
  EXPECT_EQ(wait_exit(child.pid), 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

// ---- the Windows body, built with mingw-w64 and run under Wine when both are here ----

constexpr const char* kWindowsSmoke = R"cpp(
#include "platform/secret_store.h"
#include <windows.h>
#include <wincred.h>
#include <cstdio>
using sorvel_desktop_lib::platform::system_secret_store;
int main() {
  auto& store = system_secret_store();
  const char* value = "sk-\xC3\xA9-\xF0\x9F\x8E\x99";
  std::printf("write %d\n", store.write("app.sorvel.desktop", "soniox", value).kind);
  PCREDENTIALW c = nullptr;
  if (!CredReadW(L"soniox.app.sorvel.desktop", CRED_TYPE_GENERIC, 0, &c)) return 1;
  char user[256] = {0};
  WideCharToMultiByte(CP_UTF8, 0, c->UserName, -1, user, sizeof user, nullptr, nullptr);
  std::printf("user %s\npersist %lu\ntype %lu\nattributes %lu\nalias %s\nblob ", user, c->Persist, c->Type,
              c->AttributeCount, (!c->TargetAlias || !c->TargetAlias[0]) ? "empty" : "set");
  for (DWORD i = 0; i < c->CredentialBlobSize; ++i) std::printf("%02x", c->CredentialBlob[i]);
  std::printf("\n");
  CredFree(c);
  auto r = store.read("app.sorvel.desktop", "soniox");
  std::printf("read %d %s\n", r.kind, r.text == value ? "same" : "different");
  std::printf("replace %d\n", store.write("app.sorvel.desktop", "soniox", "second").kind);
  std::printf("reread %s\n", store.read("app.sorvel.desktop", "soniox").text.c_str());
  const int empty_written = store.write("app.sorvel.desktop", "", "e").kind;
  std::printf("empty %d %s\n", empty_written, store.read("app.sorvel.desktop", "").text.c_str());
  const int removed = store.remove("app.sorvel.desktop", "soniox").kind;
  std::printf("remove %d %d\n", removed, store.remove("app.sorvel.desktop", "soniox").kind);
  std::printf("missing %d\n", store.read("app.sorvel.desktop", "soniox").kind);
  return 0;
}
)cpp";

// Returns the first candidate that can be executed, or an empty string. A name containing a slash
// is tested as it stands, and others are tried in each PATH directory in order.
std::string find_program(const std::vector<std::string>& candidates) {
  for (const auto& c : candidates) {
    if (c.find('/') != std::string::npos) {
      if (access(c.c_str(), X_OK) == 0) return c;
      continue;
    }
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    std::size_t start = 0;
    while (start <= dirs.size()) {
      // find gives npos for the last directory, and min turns that into the end of the string. For
      // "/a:/b" the ranges are 0–2 and 3–5; start then becomes 6, past the size of 5, and the loop
      // ends.
      const std::size_t end = std::min(dirs.find(':', start), dirs.size());
      const std::string full = dirs.substr(start, end - start) + "/" + c;
      if (access(full.c_str(), X_OK) == 0) return full;
      start = end + 1;
    }
  }
  return {};
}

TEST(SecretsWindowsBody, KeepsTheCredentialLayoutUnderWine) {
  if (std::getenv("SORVEL_SECRETS_CHILD")) GTEST_SKIP();
  const std::string cxx = find_program({"x86_64-w64-mingw32-g++"});
  const std::string wine = find_program({"wine64", "/usr/lib/wine/wine64"});
  if (cxx.empty() || wine.empty()) GTEST_SKIP() << "needs mingw-w64 and Wine";
  char tmpl[] = "/tmp/sorvel-wine-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  std::ofstream(dir + "/smoke.cpp") << kWindowsSmoke;
  // The build passes this file by its absolute path; the sources sit two folders up.
  const std::string self = __FILE__;
  // Cuts the path at "/tests/native/", so "/x/tests/native/secrets_test.cpp" becomes "/x/src".
  const std::string src = self.substr(0, self.rfind("/tests/native/")) + "/src";
  // Builds the smoke program with the real credential store source. Static linking spares Wine
  // from having to find the mingw runtime DLLs.
  auto compile = spawn({cxx, "-std=c++20", "-O1", "-static", "-DUNICODE", "-I" + src, dir + "/smoke.cpp",
                        src + "/platform/windows/credential_store.cpp", "-ladvapi32", "-o", dir + "/smoke.exe"},
                       {}, "", true);
  close(compile.out);
  ASSERT_EQ(wait_exit(compile.pid), 0) << "mingw-w64 could not build the Windows body";
  // A prefix inside the temporary directory keeps the test credentials out of the user's own Wine
  // setup and is removed with the directory.
  auto run = spawn({wine, dir + "/smoke.exe"}, {{"WINEPREFIX", dir + "/prefix"}, {"WINEDEBUG", "-all"}, {"DISPLAY", ""}},
                   "", true);
  std::string out = read_all(run.out);
  close(run.out);
  std::erase(out, '\r');  // the console writes CRLF
  EXPECT_EQ(wait_exit(run.pid), 0) << out;
  // Target "soniox.app.sorvel.desktop", user "soniox", enterprise persistence,
  // generic type, UTF-16LE without a terminator, no attributes, empty alias.
  EXPECT_NE(out.find("write 0\nuser soniox\npersist 3\ntype 1\nattributes 0\nalias empty\n"
                     "blob 73006b002d00e9002d003cd899df\nread 0 same\nreplace 0\nreread second\n"
                     "empty 0 e\nremove 0 1\nmissing 1\n"),
            std::string::npos)
      << out;
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace sorvel_desktop_lib
