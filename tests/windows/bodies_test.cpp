// The Windows bodies under Wine, inside the test desktop (tests/desktop/session.sh:
// Xvfb, PulseAudio with the virtual microphone): tests/windows/probe.cpp,
// built with mingw-w64 from the same sources by scripts/check-windows.sh, does
// one thing with a body per run and prints what it saw; these tests drive it
// from the Linux side (synthetic keys and clicks through the X server, speech
// into the microphone, pactl) and check the results. One Wine prefix serves
// the whole run, a second one only the machine identifier.
#include "microphone/processing.h"
#include "platform/audio_input.h"
#include "platform/unicode.h"
#include "hex_text.h"
#include "wait_until.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace sorvel_desktop_lib {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Limits only for hangs: a probe's step takes a second or two under Wine.
constexpr auto kLimit = 90s;


std::string find_program(const std::vector<std::string>& candidates) {
  for (const auto& c : candidates) {
    if (c.find('/') != std::string::npos) {
      if (access(c.c_str(), X_OK) == 0) return c;
      continue;
    }
    std::stringstream dirs(std::getenv("PATH") ? std::getenv("PATH") : "");
    for (std::string dir; std::getline(dirs, dir, ':');)
      if (access((dir + "/" + c).c_str(), X_OK) == 0) return dir + "/" + c;
  }
  return {};
}

// A child with its stdin and stdout on pipes and its stderr in `log`.
struct Child {
  pid_t pid = 0;
  int in = -1;
  int out = -1;
};

Child start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env_over,
            const std::string& log) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : env_over) env[k] = v;
  std::vector<std::string> env_text;
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (auto& s : argv_copy) args.push_back(s.data());
  args.push_back(nullptr);
  int in_pipe[2], out_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0) return {};
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  Child child;
  if (posix_spawnp(&child.pid, args[0], &fa, nullptr, args.data(), envp.data()) != 0) child.pid = 0;
  posix_spawn_file_actions_destroy(&fa);
  close(in_pipe[0]);
  close(out_pipe[1]);
  child.in = in_pipe[1];
  child.out = out_pipe[0];
  return child;
}

int wait_exit(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A command's exit code, its output dropped.
int run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {}) {
  Child c = start(argv, env, "/dev/null");
  if (!c.pid) return -1;
  close(c.in);
  char buf[256];
  while (read(c.out, buf, sizeof buf) > 0) {
  }
  close(c.out);
  return wait_exit(c.pid);
}

std::string output_of(const std::string& command) {
  std::string out;
  FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
  if (!p) return out;
  char buf[256];
  while (fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  return out;
}

// ---- the run's Wine prefixes ----

struct WineRun {
  std::string wine, wineserver, probe, why_not;
  fs::path root;
  fs::path prefix, other_prefix;
  bool booted = false;

  std::map<std::string, std::string> env(const fs::path& p) const {
    // No Mono or Gecko installer dialogs: the probe needs neither.
    return {{"WINEPREFIX", p.string()}, {"WINEDEBUG", "-all"}, {"WINEDLLOVERRIDES", "mscoree,mshtml="}};
  }
  std::string log() const { return (root / "wine.log").string(); }
};

WineRun& wine_run() {
  static WineRun r;
  return r;
}

class WineEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    WineRun& r = wine_run();
    r.wine = find_program({"wine64", "/usr/lib/wine/wine64", "wine"});
    r.wineserver = find_program({"wineserver", "/usr/lib/wine/wineserver"});
    const char* probe = std::getenv("SORVEL_WINDOWS_PROBE");
    if (r.wine.empty() || r.wineserver.empty()) {
      r.why_not = "Wine is not installed (install wine64): the Windows bodies are compiled, not run";
      return;
    }
    if (!probe || access(probe, R_OK) != 0) {
      r.why_not = "SORVEL_WINDOWS_PROBE names no probe.exe: run scripts/check-windows.sh";
      return;
    }
    r.probe = probe;
    char tmpl[] = "/tmp/sorvel-wine-run-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    r.root = tmpl;
    r.prefix = r.root / "prefix";
    r.other_prefix = r.root / "other-prefix";
    // A persistent server per prefix, started before the boot: every later
    // run then finds it instead of starting one of its own.
    for (const auto& p : {r.prefix, r.other_prefix}) {
      fs::create_directories(p);
      if (run({r.wineserver, "-p"}, r.env(p)) != 0) return;
    }
    // Both prefixes boot at once.
    Child a = start({r.wine, "wineboot", "-i"}, r.env(r.prefix), r.log());
    Child b = start({r.wine, "wineboot", "-i"}, r.env(r.other_prefix), r.log());
    for (Child* c : {&a, &b}) {
      close(c->in);
      close(c->out);
    }
    const int ra = wait_exit(a.pid), rb = wait_exit(b.pid);
    r.booted = ra == 0 && rb == 0;
  }
  void TearDown() override {
    WineRun& r = wine_run();
    if (r.root.empty()) return;
    run({r.wineserver, "-k"}, r.env(r.prefix));
    run({r.wineserver, "-k"}, r.env(r.other_prefix));
    if (const char* keep = std::getenv("SORVEL_WINE_KEEP"); keep && std::string(keep) == "1") {
      std::cout << "Wine run folder kept: " << r.root << "\n";
      return;
    }
    std::error_code ec;
    fs::remove_all(r.root, ec);
  }
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new WineEnvironment);

// ---- one run of the probe ----

class Probe {
 public:
  Probe(const std::vector<std::string>& args, const fs::path& prefix) {
    const WineRun& r = wine_run();
    std::vector<std::string> argv{r.wine, r.probe};
    argv.insert(argv.end(), args.begin(), args.end());
    child_ = start(argv, r.env(prefix), r.log());
  }
  explicit Probe(const std::vector<std::string>& args) : Probe(args, wine_run().prefix) {}
  ~Probe() {
    if (child_.in >= 0) close(child_.in);
    if (child_.pid) {
      kill(child_.pid, SIGKILL);
      waitpid(child_.pid, nullptr, 0);
    }
    if (child_.out >= 0) close(child_.out);
  }
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;

  void send(const std::string& line) {
    std::string text = line + "\n";
    ASSERT_EQ(write(child_.in, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void close_input() {
    if (child_.in >= 0) close(child_.in);
    child_.in = -1;
  }

  // The rest of the next line that starts with "`name` " (or is `name`),
  // skipping others; nullopt when the probe ended or hung first.
  std::optional<std::string> next(const std::string& name) {
    while (auto line = read_line()) {
      if (*line == name) return std::string();
      if (line->rfind(name + " ", 0) == 0) return line->substr(name.size() + 1);
    }
    return std::nullopt;
  }

  // Every line still to come, and the exit code.
  int finish() {
    close_input();
    while (read_line()) {
    }
    const int rc = wait_exit(child_.pid);
    child_.pid = 0;
    return rc;
  }

  // Every line read so far, for failure messages.
  const std::string& transcript() const { return transcript_; }

 private:
  std::optional<std::string> read_line() {
    const auto until = std::chrono::steady_clock::now() + kLimit;
    std::string line;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      pollfd p{child_.out, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char c;
      if (read(child_.out, &c, 1) != 1) return std::nullopt;
      if (c == '\r') continue;
      if (c == '\n') break;
      line.push_back(c);
    }
    transcript_ += line + "\n";
    return line;
  }

  Child child_;
  std::string transcript_;
};

// The whole output of a run that needs no input.
std::map<std::string, std::string> probe_once(const std::vector<std::string>& args, const fs::path& prefix,
                                              std::string* transcript = nullptr) {
  Probe p(args, prefix);
  p.close_input();
  p.finish();
  std::map<std::string, std::string> lines;
  std::stringstream all(p.transcript());
  for (std::string line; std::getline(all, line);) {
    auto blank = line.find(' ');
    lines.emplace(line.substr(0, blank), blank == std::string::npos ? std::string() : line.substr(blank + 1));
  }
  if (transcript) *transcript = p.transcript();
  return lines;
}

// A Windows path of the prefix's C: drive, or of Z: (the Unix root), as a Unix path.
fs::path unix_path(const std::string& windows_path) {
  std::string rest = windows_path.substr(2);
  std::replace(rest.begin(), rest.end(), '\\', '/');
  if (windows_path.rfind("Z:", 0) == 0) return rest;
  return wine_run().prefix / "drive_c" / fs::path(rest).relative_path();
}

std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// What a probe started by a body wrote about its start.
struct StartRecord {
  std::string path, command;
  std::vector<std::string> args;
};

std::optional<StartRecord> wait_for_record(const fs::path& record) {
  if (!sorvel_test_wait::wait_until([&] { return fs::exists(record); }, kLimit, 20ms)) return std::nullopt;
  StartRecord r;
  std::stringstream text(file_text(record));
  for (std::string line; std::getline(text, line);) {
    auto blank = line.find(' ');
    const std::string name = line.substr(0, blank), value = unhex(line.substr(blank + 1));
    if (name == "arg") r.args.push_back(value);
    if (name == "path") r.path = value;
    if (name == "command") r.command = value;
  }
  return r;
}

class WindowsBodies : public ::testing::Test {
 protected:
  void SetUp() override {
    const WineRun& r = wine_run();
    if (!r.why_not.empty()) GTEST_SKIP() << r.why_not;
    ASSERT_TRUE(r.booted) << "the Wine prefixes did not boot; see " << r.log();
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run inside tests/desktop/session.sh";
  }
};

// ---- typing ----

TEST_F(WindowsBodies, TypingBringsMixedUnicodeWholeIntoTheFocusedEditControl) {
  // Latin, accents, Greek, CJK, an emoji (two UTF-16 units), a tab and a line feed.
  const std::string text = "Héllo wörld Ωμέγα 漢字 \xF0\x9F\x8E\x99\tend\nnext";
  std::string transcript;
  auto out = probe_once({"type", hex(text)}, wine_run().prefix, &transcript);
  ASSERT_EQ(out["focused"], "yes") << transcript;
  EXPECT_EQ(out["typed"], "ok") << transcript;
  EXPECT_EQ(unhex(out["edit"]), "Héllo wörld Ωμέγα 漢字 \xF0\x9F\x8E\x99\tend\r\nnext") << transcript;
}

TEST_F(WindowsBodies, ControlVPastesAndADroppedSynthesizerLetsGoOfControl) {
  const std::string text = "collé \xF0\x9F\x8E\x99";
  std::string transcript;
  auto out = probe_once({"paste", hex(text)}, wine_run().prefix, &transcript);
  ASSERT_EQ(out["focused"], "yes") << transcript;
  EXPECT_EQ(out["steps"], "ok ok ok") << transcript;
  // A character no key of the layout carries cannot be clicked, and sends nothing.
  EXPECT_EQ(out["keyless"], "error the keyboard layout has no key for this character") << transcript;
  EXPECT_EQ(unhex(out["edit"]), text) << transcript;
  // Control is down while the synthesizer holds it and up once it is dropped.
  EXPECT_NE(transcript.find("control held yes\ncontrol after drop up\n"), std::string::npos) << transcript;
}

// ---- foreground window ----

TEST_F(WindowsBodies, ForegroundWindowNamesTheProgramsOwnWindowAndExecutable) {
  struct Case {
    std::string title, expected;
  } cases[] = {
      {"Sorvel ñ \xF0\x9F\x8E\x99 Ω", "Sorvel ñ \xF0\x9F\x8E\x99 Ω"},
      // The title is read into 512 units, the last for the terminator.
      {std::string(600, 'x'), std::string(511, 'x')},
  };
  for (const auto& c : cases) {
    std::string transcript;
    auto out = probe_once({"foreground", hex(c.title)}, wine_run().prefix, &transcript);
    ASSERT_EQ(out["focused"], "yes") << transcript;
    EXPECT_EQ(unhex(out["title"]), c.expected) << transcript;
    EXPECT_EQ(unhex(out["exe"]), unhex(out["own"])) << transcript;
    const std::string exe = unhex(out["exe"]);
    EXPECT_EQ(exe.substr(exe.rfind('\\') + 1), "probe.exe") << transcript;
  }
}

// ---- island window ----

unsigned long ex_style(const std::string& hex_text) { return std::stoul(hex_text, nullptr, 16); }

TEST_F(WindowsBodies, IslandStylesAreSetWithoutMovingOrShowingAndShowingKeepsTheFocus) {
  constexpr unsigned long kNoActivate = 0x08000000, kToolWindow = 0x80, kTopmost = 0x8;
  Probe p({"island"});
  ASSERT_EQ(p.next("focused"), "yes") << p.transcript();
  // The test desktop's one screen; the focused window is on it, so its work area is the reference.
  EXPECT_EQ(p.next("monitors"), "1") << p.transcript();
  auto monitor = p.next("monitor");
  ASSERT_TRUE(monitor) << p.transcript();
  char name[64] = {}, scale[16] = {};
  int bx, by, bw, bh, wx, wy, ww, wh;
  ASSERT_EQ(std::sscanf(monitor->c_str(), "%63s %15s bounds %d %d %d %d work %d %d %d %d", name, scale, &bx, &by, &bw, &bh,
                        &wx, &wy, &ww, &wh),
            10)
      << *monitor;
  EXPECT_EQ(unhex(name), "\\\\.\\DISPLAY1");
  EXPECT_STREQ(scale, "1.00");
  EXPECT_EQ(std::vector<int>({bx, by, bw, bh}), std::vector<int>({0, 0, 1280, 1024}));
  EXPECT_TRUE(wx >= bx && wy >= by && wx + ww <= bx + bw && wy + wh <= by + bh && ww > 0 && wh > 0) << *monitor;
  EXPECT_EQ(p.next("reference"), fmt::format("{} {} {} {}", wx, wy, ww, wh)) << p.transcript();
  auto before = p.next("before");
  ASSERT_TRUE(before) << p.transcript();
  EXPECT_EQ(ex_style(*before) & (kNoActivate | kToolWindow | kTopmost), 0u);
  EXPECT_EQ(p.next("focusable"), "ok");
  EXPECT_EQ(p.next("add"), "ok");
  EXPECT_EQ(p.next("read"), "3") << p.transcript();  // no activation and tool window, read back
  EXPECT_EQ(p.next("refresh"), "ok");
  auto after = p.next("after");
  ASSERT_TRUE(after) << p.transcript();
  EXPECT_EQ(ex_style(*after) & (kNoActivate | kToolWindow | kTopmost), kNoActivate | kToolWindow | kTopmost);
  EXPECT_EQ(p.next("again"), *after) << "a second set-up changed the style";
  EXPECT_EQ(p.next("moved"), "no");
  EXPECT_EQ(p.next("visible"), "no");
  EXPECT_EQ(p.next("not a window"), "none");
  auto focusable = p.next("focusable true");
  ASSERT_TRUE(focusable) << p.transcript();
  EXPECT_EQ(ex_style(*focusable) & kNoActivate, 0u);
  EXPECT_EQ(ex_style(*focusable) & kToolWindow, kToolWindow);
  EXPECT_EQ(p.next("focusable false"), *after);

  // Shown without activation, as the island is, the neighbour keeps the focus.
  auto shown = p.next("shown");
  ASSERT_TRUE(shown) << p.transcript();
  EXPECT_EQ(p.next("after show foreground"), "edit focus edit") << p.transcript();
  // Not click-through unless asked: a click reaches it.
  int x = 0, y = 0, w = 0, h = 0;
  std::sscanf(shown->c_str(), "%d %d %d %d", &x, &y, &w, &h);
  ASSERT_EQ(run({"xdotool", "mousemove", std::to_string(x + w / 2), std::to_string(y + h / 2), "click", "1"}), 0);
  EXPECT_EQ(p.next("clicked"), "yes") << p.transcript();
  p.close_input();
  // Wine activates a window with WS_EX_NOACTIVATE when it is clicked, which
  // Windows does not, so what the click does to the focus is not checked here.
  EXPECT_TRUE(p.next("after click foreground")) << p.transcript();
  EXPECT_EQ(p.finish(), 0) << p.transcript();
}

// ---- key grabs ----

TEST_F(WindowsBodies, HotKeysAreReportedReleasedAndRefusedWhenAnotherProcessHoldsThem) {
  Probe p({"grabs"});
  ASSERT_EQ(p.next("focused"), "yes") << p.transcript();
  ASSERT_TRUE(p.next("ready")) << p.transcript();
  p.send("grab 12 K");
  EXPECT_EQ(p.next("grab"), "grabbed 75") << p.transcript();  // VK_K
  p.send("grab 12 Nope");
  EXPECT_EQ(p.next("grab"), "no_such_key 0");

  // The keyboard goes to the probe's window whatever the pointer's place.
  ASSERT_EQ(run({"xdotool", "search", "--sync", "--name", "^Sorvel key grabs$", "windowfocus", "--sync"}), 0);
  // The X server delivers each combination: a press with its modifiers, then the release.
  struct Combo {
    std::string grab;
    std::vector<std::string> keys;  // xdotool's names, modifiers first
    std::string press;
  } combos[] = {
      {"grab 12 K", {"ctrl", "alt", "k"}, "75 12"},
      {"grab 8 D", {"alt", "d"}, "68 8"},  // the default combination
      {"grab 5 F5", {"ctrl", "shift", "F5"}, "116 5"},
  };
  for (const auto& c : combos) {
    if (c.grab != "grab 12 K") {
      p.send(c.grab);
      EXPECT_EQ(p.next("grab"), "grabbed " + c.press.substr(0, c.press.find(' '))) << p.transcript();
    }
    std::vector<std::string> down{"xdotool"}, up{"xdotool"};
    for (const auto& k : c.keys) down.insert(down.end(), {"keydown", k});
    for (auto k = c.keys.rbegin(); k != c.keys.rend(); ++k) up.insert(up.end(), {"keyup", *k});
    ASSERT_EQ(run(down), 0);
    EXPECT_EQ(p.next("press"), c.press) << p.transcript();
    ASSERT_EQ(run(up), 0);
    auto release = p.next("release");
    ASSERT_TRUE(release) << p.transcript();
    EXPECT_EQ(release->substr(0, release->find(' ')), c.press.substr(0, c.press.find(' '))) << p.transcript();
  }

  {
    // Another Wine process: what this one has grabbed is taken elsewhere there, a free combination is not.
    Probe other({"grabs-hidden"});
    ASSERT_TRUE(other.next("ready")) << other.transcript();
    other.send("grab 12 K");
    EXPECT_EQ(other.next("grab"), "taken_elsewhere 0") << other.transcript();
    other.send("probe 12 K");
    EXPECT_EQ(other.next("probe"), "taken_elsewhere") << other.transcript();
    other.send("probe 12 J");
    EXPECT_EQ(other.next("probe"), "grabbed") << other.transcript();
    other.send("quit");
    EXPECT_EQ(other.finish(), 0);
  }

  // Unregistered, the combination reaches the focused window as ordinary keys.
  p.send("ungrab 12 K");
  ASSERT_TRUE(p.next("ungrabbed"));
  ASSERT_EQ(run({"xdotool", "keydown", "ctrl", "keydown", "alt", "keydown", "k", "keyup", "k", "keyup", "alt", "keyup",
                 "ctrl"}),
            0);
  const std::size_t from = p.transcript().size();
  EXPECT_TRUE(p.next("keydown 75")) << p.transcript();
  EXPECT_EQ(p.transcript().find("press ", from), std::string::npos) << p.transcript();
  {
    Probe other({"grabs-hidden"});
    ASSERT_TRUE(other.next("ready"));
    other.send("probe 12 K");
    EXPECT_EQ(other.next("probe"), "grabbed") << "the ungrab left the combination held";
    other.send("quit");
    other.finish();
  }
  p.send("quit");
  EXPECT_EQ(p.finish(), 0);
}

// ---- launch at login ----

TEST_F(WindowsBodies, LaunchAtLoginWritesReadsAndRemovesTheRunEntry) {
  const std::string exe = "C:\\Program Files\\Sörvel\\sorvel.exe";
  std::string transcript;
  auto out = probe_once({"autostart", hex(exe)}, wine_run().prefix, &transcript);
  EXPECT_EQ(out["initially"], "false") << transcript;
  EXPECT_EQ(out["enable"], "ok") << transcript;
  // Quoted: a path with blanks must not read as a shorter program path.
  EXPECT_EQ(out["run"], "sz " + hex("\"" + exe + "\"")) << transcript;
  EXPECT_EQ(out["approval"], "type3 020000000000000000000000") << transcript;  // REG_BINARY, approved
  EXPECT_EQ(out["enabled"], "true") << transcript;
  EXPECT_EQ(out["turned"], "off by the user false") << transcript;
  // Enabling again rewrites the approval the user's list had turned off.
  EXPECT_NE(transcript.find("enable again ok\napproval again type3 020000000000000000000000\nenabled again true\n"), std::string::npos)
      << transcript;
  EXPECT_NE(transcript.find("disable ok\nrun after disable none\nenabled after disable false\ndisable again ok\n"),
            std::string::npos)
      << transcript;
}

// ---- machine identifier ----

TEST_F(WindowsBodies, MachineIdIsStableInAPrefixAndDiffersAcrossPrefixes) {
  const WineRun& r = wine_run();
  auto first = probe_once({"machine-id"}, r.prefix)["id"];
  auto second = probe_once({"machine-id"}, r.prefix)["id"];
  auto other = probe_once({"machine-id"}, r.other_prefix)["id"];
  EXPECT_TRUE(std::regex_match(first, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")))
      << first;
  EXPECT_EQ(first, second);
  EXPECT_NE(first, other);
  EXPECT_FALSE(other.empty());
}

// ---- update files ----

TEST_F(WindowsBodies, UpdateIsStagedUnderTheTempFolderStartedUnattendedAndDroppedWithItsFolder) {
  const fs::path record = wine_run().root / "installer-record.txt";
  std::string transcript;
  auto out = probe_once({"update", hex("Z:" + record.string())}, wine_run().prefix, &transcript);
  const std::string temp = unhex(out["temp"]);
  ASSERT_FALSE(temp.empty()) << transcript;
  // Folders of our own name under the user's temporary folder, the file inside.
  std::string dropped_folder, dropped_file;
  {
    std::stringstream all(transcript);
    for (std::string line; std::getline(all, line);) {
      if (line.rfind("dropped folder ", 0) == 0) dropped_folder = unhex(line.substr(15));
      if (line.rfind("dropped file ", 0) == 0) dropped_file = unhex(line.substr(13));
    }
  }
  const std::string folder = unhex(out["folder"]), file = unhex(out["file"]);
  for (const auto& f : {dropped_folder, folder}) {
    EXPECT_EQ(f.rfind(temp + "sorvel-update-", 0), 0u) << f;
    EXPECT_EQ(f.find('\\', temp.size()), std::string::npos) << f;
  }
  EXPECT_EQ(dropped_file, dropped_folder + "\\sorvel-update.exe");
  EXPECT_EQ(file, folder + "\\sorvel-update.exe");
  EXPECT_NE(dropped_folder, folder);
  // Never started: gone with its folder; an earlier run's leftover as well.
  EXPECT_FALSE(fs::exists(unix_path(dropped_folder))) << unix_path(dropped_folder);
  EXPECT_EQ(out["leftovers"], "1") << transcript;
  EXPECT_EQ(out["leftover"], "gone yes") << transcript;
  // Written whole, in pieces of every size.
  EXPECT_EQ(out["append"], "ok") << transcript;
  const std::string probe_bytes = file_text(wine_run().probe);
  EXPECT_EQ(out["read"], "back same " + std::to_string(probe_bytes.size())) << transcript;
  EXPECT_EQ(file_text(unix_path(file)), probe_bytes);
  // Started as the unattended installer, from the staged file, which stays for it.
  EXPECT_EQ(out["install"], "process_exits") << transcript;
  EXPECT_EQ(out["started"], "file kept yes") << transcript;
  auto started = wait_for_record(record);
  ASSERT_TRUE(started) << transcript;
  EXPECT_EQ(started->path, file);
  EXPECT_EQ(started->command, "\"" + file + "\" /S");
  EXPECT_EQ(started->args, std::vector<std::string>{"/S"});
}

TEST_F(WindowsBodies, RestartStartsTheProgramFoundByNameWithItsArguments) {
  const fs::path record = wine_run().root / "restart-record.txt";
  // Each kind of argument the command line must quote: blanks, quotes,
  // backslashes before a quote and at the end, an empty one.
  const std::vector<std::string> args{"sorvel://open?page=1", "two words", "say \"hi\"", "C:\\dir with blank\\",
                                      "back\\\"slash", "", "ünï €"};
  std::vector<std::string> argv{"restart", hex("Z:" + record.string())};
  for (const auto& a : args) argv.push_back(hex(a));
  Probe p(argv);
  const auto running = p.next("running");
  ASSERT_TRUE(running) << p.transcript();
  EXPECT_EQ(p.next("own"), *running);
  EXPECT_EQ(p.finish(), 0) << p.transcript();  // the restart ended this process
  EXPECT_EQ(p.transcript().find("replace "), std::string::npos) << p.transcript();
  auto started = wait_for_record(record);
  ASSERT_TRUE(started) << p.transcript();
  EXPECT_EQ(started->path, unhex(*running));
  std::vector<std::string> expected{"restarted"};
  expected.insert(expected.end(), args.begin(), args.end());
  EXPECT_EQ(started->args, expected) << started->command;
}

// ---- capture ----

// The speech part of a capture at 16 kHz: where it starts and ends, its RMS and peak.
struct Speech {
  double start_s = 0, length_s = 0, rms = 0, peak = 0;
};

Speech speech_of(const std::vector<float>& mono, std::uint32_t rate) {
  auto resampler = microphone::make_resampler(rate, 16000);
  std::vector<float> out;
  if (!resampler || !(*resampler)->flush(mono, out)) return {};
  constexpr float kVoiced = 0.02f;
  std::size_t first = out.size(), last = 0;
  for (std::size_t i = 0; i < out.size(); ++i)
    if (std::fabs(out[i]) > kVoiced) {
      first = std::min(first, i);
      last = i;
    }
  Speech s;
  if (first >= out.size()) return s;
  double sum = 0;
  for (std::size_t i = first; i <= last; ++i) {
    sum += double(out[i]) * out[i];
    s.peak = std::max<double>(s.peak, std::fabs(out[i]));
  }
  s.start_s = first / 16000.0;
  s.length_s = (last - first + 1) / 16000.0;
  s.rms = std::sqrt(sum / (last - first + 1));
  return s;
}

TEST_F(WindowsBodies, WasapiCaptureRecordsTheVirtualMicrophoneAsThePulseAudioBodyDoes) {
  const fs::path root = wine_run().root;
  const fs::path speech = root / "speech.wav", raw = root / "capture.raw";
  ASSERT_EQ(run({"espeak-ng", "-w", speech.string(), "the quick brown fox jumps over the lazy dog"}), 0);

  // The Linux body on the same feed, for comparison.
  auto session = platform::system_audio_input()->connect();
  ASSERT_TRUE(session) << session.error();
  auto device = (*session)->default_device();
  ASSERT_TRUE(device && *device);
  auto config = (*session)->default_config(**device);
  ASSERT_TRUE(config) << config.error();
  std::mutex mutex;
  std::vector<float> linux_samples;
  platform::StreamCallbacks callbacks;
  callbacks.on_data = [&](const platform::InputBuffer& b) {
    std::vector<float> mono;
    microphone::downmix(std::span(static_cast<const float*>(b.data), b.samples), config->channels, mono);
    std::lock_guard lock(mutex);
    linux_samples.insert(linux_samples.end(), mono.begin(), mono.end());
  };
  auto linux_stream = (*session)->build_stream(**device, *config, callbacks);
  ASSERT_TRUE(linux_stream) << linux_stream.error();
  ASSERT_TRUE((*linux_stream)->play());

  // The WASAPI callback stalls for 150 ms at the first sound, as on a busy
  // machine: the stream must hold what comes meanwhile.
  Probe p({"capture", hex("Z:" + raw.string()), "150"});
  auto native = p.next("config");
  ASSERT_TRUE(native) << p.transcript();
  // The virtual microphone as PulseAudio has it: 48 kHz mono, delivered as float.
  EXPECT_EQ(*native, "48000 1 F32");
  ASSERT_TRUE(p.next("playing")) << p.transcript();
  // Wine hands out empty buffers before its PulseAudio stream is connected:
  // the feed starts once the probe records from the virtual microphone.
  const std::string vmic = output_of("pactl list short sources | awk '$2 == \"vmic\" {print $1}'");
  ASSERT_FALSE(vmic.empty());
  auto recording_vmic = [&] {
    std::stringstream all(output_of("pactl list source-outputs"));
    std::string source;
    for (std::string line; std::getline(all, line);) {
      if (line.rfind("Source Output #", 0) == 0) source.clear();
      if (line.find("\tSource: ") == 0) source = line.substr(9) + "\n";
      if (line.find("application.name = \"probe.exe\"") != std::string::npos && source == vmic) return true;
    }
    return false;
  };
  ASSERT_TRUE(sorvel_test_wait::wait_until(recording_vmic, kLimit, 50ms)) << output_of("pactl list source-outputs");
  ASSERT_TRUE(sorvel_test_wait::wait_until([&] {
    std::lock_guard lock(mutex);
    return !linux_samples.empty();
  }, kLimit));
  ASSERT_EQ(run({"paplay", "--device=micfeed", speech.string()}), 0);
  // Everything played is in both once a further second of input has come.
  std::size_t linux_then;
  {
    std::lock_guard lock(mutex);
    linux_then = linux_samples.size();
  }
  std::size_t windows_frames = 0, windows_then = 0;
  if (auto f = p.next("frames")) windows_then = std::stoul(*f);
  while (windows_frames < windows_then + 48000) {
    auto f = p.next("frames");
    ASSERT_TRUE(f) << p.transcript();
    windows_frames = std::stoul(*f);
  }
  ASSERT_TRUE(sorvel_test_wait::wait_until([&] {
    std::lock_guard lock(mutex);
    return linux_samples.size() >= linux_then + config->sample_rate;
  }, kLimit));
  (*linux_stream)->close();
  p.close_input();
  auto total = p.next("samples");
  ASSERT_TRUE(total) << p.transcript();
  EXPECT_EQ(total->find("error"), std::string::npos) << unhex(total->substr(total->find(' ') + 1));
  p.finish();

  const std::string bytes = file_text(raw);
  std::vector<float> windows_samples(bytes.size() / sizeof(float));
  std::memcpy(windows_samples.data(), bytes.data(), windows_samples.size() * sizeof(float));
  std::ofstream(root / "linux.raw", std::ios::binary)
      .write(reinterpret_cast<const char*>(linux_samples.data()), static_cast<std::streamsize>(linux_samples.size() * sizeof(float)));
  const Speech w = speech_of(windows_samples, 48000), l = speech_of(linux_samples, config->sample_rate);
  ASSERT_GT(l.length_s, 1.0) << "the Linux body heard no speech";
  ASSERT_GT(w.length_s, 1.0) << "WASAPI heard no speech";
  // The same speech, as long and as loud.
  EXPECT_NEAR(w.length_s, l.length_s, 0.05);
  EXPECT_NEAR(w.rms / l.rms, 1.0, 0.1) << w.rms << " " << l.rms;
  EXPECT_NEAR(w.peak / l.peak, 1.0, 0.1) << w.peak << " " << l.peak;
}

// ---- master volume ----

TEST_F(WindowsBodies, DuckingLowersAndRestoresTheDefaultOutput) {
  auto pactl_volume = [] { return output_of("pactl get-sink-volume @DEFAULT_SINK@"); };
  const std::string before = pactl_volume();
  ASSERT_NE(before.find("100%"), std::string::npos) << before;
  Probe p({"volume", "0.25"});
  auto read = p.next("read");
  ASSERT_TRUE(read) << p.transcript();
  auto set = p.next("set");
  ASSERT_TRUE(set) << p.transcript();
  if (*set != "ok") {
    // Wine 8 answers E_NOTIMPL for the endpoint's master volume: the body's
    // failure text is all there is to check until Wine implements it.
    const std::string why = unhex(set->substr(6));
    EXPECT_EQ(why.rfind("audio ducking: SetMasterVolumeLevelScalar failed: ", 0), 0u) << why;
    EXPECT_NE(why.find("(0x80004001)"), std::string::npos) << why;
    EXPECT_EQ(pactl_volume(), before);
    p.finish();
    std::cout << "[ note ] Wine does not implement the endpoint's master volume; ducking is not shown\n";
    return;
  }
  EXPECT_EQ(p.next("now"), "0.2500");
  EXPECT_NE(pactl_volume().find(" 25%"), std::string::npos) << pactl_volume();
  p.close_input();
  EXPECT_EQ(p.next("put back"), "ok");
  p.finish();
  EXPECT_EQ(pactl_volume(), before);
}

}  // namespace
}  // namespace sorvel_desktop_lib
