// The configuration generator refuses settings that would only fail later.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "core/json.h"
#include "test_files.h"

namespace fs = std::filesystem;
using sorvel_desktop_lib::Json;

namespace {

using sorvel_test_files::kRepo;
using sorvel_test_files::slurp;

std::string b64(const std::string& bytes) {
  // Four characters for each started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock writes. 42 bytes give 4 * 14 + 1 = 57.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  // n leaves out the NUL, so this drops it: 57 becomes 56.
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// A public key file as the signing tool writes it, base64-encoded again.
std::string pubkey(const std::string& tag, std::size_t key_bytes) {
  // The tag, eight filler bytes and the key: 2 + 8 + 32 = 42 bytes for a well-formed one. The
  // arguments let a test spoil the tag or the length alone.
  std::string raw = tag + std::string(8, '\x11') + std::string(key_bytes, '\x22');
  // Encoded twice: the inner pass makes the file's second line, the outer one wraps the whole
  // two-line file into a single setting.
  return b64("untrusted comment: minisign public key 1111111111111111\n" + b64(raw) + "\n");
}

// Each test works on its own copy of the configuration, so it can break settings without touching
// the repository.
class GenConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here leaves root empty, which is why TearDown checks it before removing anything.
    if (std::system("node --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no node";
    char pattern[] = "/tmp/sorvel-gen-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    root = pattern;
    fs::copy(kRepo / "config", root / "config", fs::copy_options::recursive);
    fs::copy_file(kRepo / "package.json", root / "package.json");
    // The facilities' permission sets live in their folders, their commands in the registrars' sources
    // (which, with their headers, are held to one layout).
    for (const auto& entry : fs::directory_iterator(kRepo / "src/shell")) {
      // Passes over plain files and over folders that declare no permissions.
      if (!fs::exists(entry.path() / "permissions.json")) continue;
      auto to = root / "src/shell" / entry.path().filename();
      fs::create_directories(to);
      for (const auto& file : fs::directory_iterator(entry.path())) {
        auto name = file.path().filename().string();
        if (name == "permissions.json" || name == "README.md" || name.ends_with(".cpp") || name.ends_with(".h"))
          fs::copy_file(file.path(), to / name);
      }
    }
  }
  void TearDown() override {
    if (!root.empty()) fs::remove_all(root);
  }
  // Replaces one setting and keeps the others as the repository has them.
  void set(const std::string& key, const std::string& value) {
    auto path = root / "config/build-settings.json";
    auto settings = Json::parse(slurp(path));
    settings[key] = value;
    // The unnamed stream closes at the end of the statement, so the file is complete before the
    // generator starts.
    std::ofstream(path) << settings.dump(2);
  }
  // Returns the generator's exit code, 0 for success. The output and the log both lie inside root
  // and go away with it.
  int run(std::string* log, std::vector<fs::path> flags = {}) {
    std::vector<fs::path> args{root, root / "out.cpp"};
    args.insert(args.end(), flags.begin(), flags.end());
    return sorvel_test_files::run_node("tools/gen-config.mjs", args, root / "log", log);
  }
  fs::path root;
};

}  // namespace

TEST_F(GenConfig, AcceptsAWellFormedUpdateKey) {
  set("updatePubkey", pubkey("Ed", 32));
  std::string log;
  ASSERT_EQ(run(&log), 0) << log;
  // Looks into the output as well, so a zero exit that wrote nothing useful does not pass.
  EXPECT_NE(slurp(root / "out.cpp").find("\"app.sorvel.desktop\""), std::string::npos);
}

// A release without a key would offer every update and fail every install.
TEST_F(GenConfig, AReleaseNeedsTheUpdateKeyUnlessUpdatesAreOffOnPurpose) {
  // Without a key, a plain run passes, a release is refused, and a release with updates off
  // passes. With a key, the release needs no second flag.
  struct Row {
    bool key;
    std::vector<fs::path> flags;
    bool ok;
  } rows[] = {
      {false, {}, true},
      {false, {"--release"}, false},
      {false, {"--release", "--updates-off"}, true},
      {true, {"--release"}, true},
  };
  for (const auto& row : rows) {
    set("updatePubkey", row.key ? pubkey("Ed", 32) : "");
    std::string log;
    int rc = run(&log, row.flags);
    EXPECT_EQ(rc == 0, row.ok) << row.key << " " << row.flags.size() << "\n" << log;
    if (!row.ok) {
      // The refusal has to name the switch that would allow such a build.
      EXPECT_NE(log.find("SORVEL_UPDATES_OFF"), std::string::npos) << log;
    }
  }
}

TEST_F(GenConfig, RefusesMalformedUpdateKeys) {
  // Each row breaks one thing and pairs it with a word the message must contain: a key one byte
  // short, a wrong tag at the right length, text that is not base64, and a file with one line.
  const std::pair<std::string, const char*> cases[] = {
      {pubkey("Ed", 31), "bytes"},
      {pubkey("EC", 32), "Ed25519"},
      {"not base64!", "base64"},
      {b64("just one line\n"), "two-line"},
  };
  for (const auto& [key, why] : cases) {
    set("updatePubkey", key);
    std::string log;
    EXPECT_NE(run(&log), 0) << key;
    EXPECT_NE(log.find(why), std::string::npos) << log;
  }
}

TEST_F(GenConfig, RefusesAddressesThatAreNotPlainUrls) {
  // In turn: no scheme, a trailing slash, extra text after a semicolon, a scheme other than https,
  // and a user name before the host.
  for (const char* bad : {"api.sorvel.app", "https://api.sorvel.app/", "https://x.app; script-src *", "ftp://x.app",
                          "https://user@x.app"}) {
    set("apiBase", bad);
    std::string log;
    EXPECT_NE(run(&log), 0) << bad;
    EXPECT_NE(log.find("apiBase"), std::string::npos) << log;
  }
}

TEST_F(GenConfig, RefusesCapabilitiesThatNameUnknownWindowsOrBadCommands) {
  auto path = root / "config/capabilities/island.json";
  const Json original = Json::parse(slurp(path));
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    const char* why;
  };
  const Case cases[] = {
      {"unknown window", [](Json& c) { c["windows"] = Json::array({"settings"}); }, "window \"settings\" is not configured"},
      {"no windows", [](Json& c) { c["windows"] = Json::array(); }, "\"windows\" must list"},
      {"command with a space", [](Json& c) { c["commands"].push_back("secrets get"); }, "bad command pattern"},
      {"command not a text", [](Json& c) { c["commands"].push_back(3); }, "bad command pattern"},
  };
  for (const auto& c : cases) {
    // Starts from the original each time, so the changes do not add up: the "no windows" row still
    // has its good commands.
    Json changed = original;
    c.change(changed);
    std::ofstream(path) << changed.dump(2);
    std::string log;
    EXPECT_NE(run(&log), 0) << c.name;
    EXPECT_NE(log.find(c.why), std::string::npos) << c.name << ": " << log;
    // The message must also name the file, since capabilities are spread over several.
    EXPECT_NE(log.find("island.json"), std::string::npos) << c.name << ": " << log;
  }
}
