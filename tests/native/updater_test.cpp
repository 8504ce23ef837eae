// The updater against the release-feed stand-in (tests/peers/run feed), which
// signs its releases at test time with a key it makes when it starts.
#include "shell/updater/install.h"

#include "shell/updater/service.h"
#include "wait_until.h"

#include "test_files.h"

#include <curl/curl.h>
#include <sodium.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace sorvel_desktop_lib::shell::updater {
namespace {

namespace fs = std::filesystem;
using sorvel_test_files::kRepo;
using sorvel_test_files::slurp;
using sorvel_test_files::spit;

// ---- the stand-in

class FeedPeer {
 public:
  FeedPeer() {
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::string run = (kRepo / "tests/peers/run").string();
    const char* argv[] = {run.c_str(), "feed", nullptr};
    // On failure the value left in pid_ is unspecified, so it goes back to 0, which the destructor
    // takes as no child.
    if (posix_spawn(&pid_, run.c_str(), &fa, nullptr, const_cast<char* const*>(argv), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    // Reads one byte at a time up to the newline. The parent has closed its write end by now, so a
    // child that exits without a line gives end of file here and not an endless wait.
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') base_ += c;
    ::close(out[0]);
  }
  ~FeedPeer() {
    // kill with pid 0 would signal the test's own process group, so it needs a real child. waitpid
    // then reaps that child and leaves no zombie.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& base() const { return base_; }

  std::string control(const std::string& name, const std::string& body = {}) {
    std::string answer;
    CURL* c = curl_easy_init();
    std::string url = base_ + "/__control/" + name;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    if (!body.empty()) curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
    // curl_easy_setopt takes variable arguments, so the unary plus turns the lambda into a plain
    // function pointer. Returning a count other than s * n would make curl abort the transfer.
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, +[](char* d, size_t s, size_t n, void* out) {
      static_cast<std::string*>(out)->append(d, s * n);
      return s * n;
    });
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer);
    curl_easy_perform(c);
    curl_easy_cleanup(c);
    return answer;
  }
  std::string pubkey() { return Json::parse(control("pubkey"))["pubkey"].get<std::string>(); }
  void release(Json spec) { ASSERT_NE(control("release", spec.dump()).find("\"ok\""), std::string::npos); }
  void answer(const std::string& mode) { control("answer", Json{{"mode", mode}}.dump()); }
  int downloads() {
    int n = 0;
    for (auto& r : Json::parse(control("requests")))
      if (r["path"].get<std::string>().rfind("/download/", 0) == 0) ++n;
    return n;
  }

 private:
  pid_t pid_ = 0;
  std::string base_;
};

// Standard base64 with padding. Three bytes make 24 bits, read out as four groups of six. The
// single byte M (77) gives v = 77 << 16, so the indexes are 19 and 16 and the result is TQ==.
std::string b64(const std::string& bytes) {
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
    out += {k[v >> 18], k[(v >> 12) & 63], k[(v >> 6) & 63], k[v & 63]};
  }
  if (i + 1 == bytes.size()) {
    unsigned v = (unsigned char)bytes[i] << 16;
    out += {k[v >> 18], k[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
    out += {k[v >> 18], k[(v >> 12) & 63], k[(v >> 6) & 63], '='};
  }
  return out;
}

class UpdaterAgainstFeed : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { peer_ = new FeedPeer(); }
  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
  }
  void SetUp() override {
    ASSERT_FALSE(peer_->base().empty()) << "the feed stand-in did not start";
    peer_->control("reset", "{}");
    dir_ = fs::temp_directory_path() / ("sorvel-updater-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    // The program is alone in prefix, so expect_untouched can count any other entry there as left
    // behind. The marker goes to dir_ itself, outside prefix.
    fs::create_directories(dir_ / "prefix");
    installed_ = dir_ / "prefix" / "sorvel";
    spit(installed_, kOldProgram);
    fs::permissions(installed_, fs::perms(0755));
    settings_.endpoint_template = peer_->base() + "/{{target}}/{{arch}}/{{current_version}}";
    settings_.current_version = "0.8.1";
    settings_.public_key = peer_->pubkey();
    settings_.https_only = false;  // the stand-in speaks plain http on loopback
    settings_.installed = installed_;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The "new program": a script that leaves a marker, so a test can tell whether it ever ran.
  std::string new_program() const {
    // The x padding sits in a shell comment, so it changes nothing when the script runs but makes
    // it larger than the 1000-byte cap used below.
    return "#!/bin/sh\necho ran > '" + (dir_ / "marker").string() + "'\n# " + std::string(3000, 'x') + "\n";
  }
  Json release_spec(const std::string& version = "0.9.0") const {
    return {{"version", version}, {"content", b64(new_program())}, {"notes", "{\"changelog\":\"x\"}"}};
  }
  // Goes the whole way from check to install. A failed check, no offer and a failed install all
  // come back as errors, so a test that expects an error has to look at its text too.
  Result<platform::InstallOutcome> install(DownloadEvents events = {}) {
    auto found = check_for_update(settings_);
    if (!found) return std::move(found).take_error();
    if (!found->has_value()) return err("no update offered");
    return download_and_install(settings_, **found, events);
  }
  // What has to hold after a refusal: the old bytes are in place, the download never ran, and no
  // staging entry remains beside the program.
  void expect_untouched() {
    EXPECT_EQ(slurp(installed_), kOldProgram);
    EXPECT_FALSE(fs::exists(dir_ / "marker")) << "the download ran";
    for (auto& entry : fs::directory_iterator(dir_ / "prefix"))
      EXPECT_EQ(entry.path(), installed_) << "left behind: " << entry.path();
  }

  static inline FeedPeer* peer_ = nullptr;
  static inline const std::string kOldProgram = "#!/bin/sh\necho old\n";
  fs::path dir_;
  fs::path installed_;
  UpdaterSettings settings_;
};

// rc.2 ranks below rc.10 because numeric parts compare as numbers; as text it would be the other
// way round. A numeric part ranks below a word, a longer list of parts above its own prefix, and
// build metadata does not count.
TEST(UpdaterVersions, PrecedenceFollowsSemanticVersioning) {
  struct Row {
    const char* a;
    const char* b;
    int want;
  } rows[] = {
      {"0.9.0", "0.8.1", 1},        {"0.8.1", "0.8.1", 0},          {"0.8.0", "0.8.1", -1},
      {"1.0.0", "0.99.99", 1},      {"0.10.0", "0.9.0", 1},         {"1.0.0-rc.1", "1.0.0", -1},
      {"1.0.0-rc.2", "1.0.0-rc.10", -1}, {"1.0.0-alpha", "1.0.0-1", 1}, {"1.0.0-rc.1", "1.0.0-rc.1.1", -1},
      {"1.0.0+build.7", "1.0.0", 0},
  };
  for (const auto& row : rows) {
    auto a = parse_version(row.a), b = parse_version(row.b);
    ASSERT_TRUE(a && b) << row.a << " " << row.b;
    int got = compare_versions(*a, *b);
    // Reduces the result to its sign, so compare_versions may return any positive or negative
    // number: 7 becomes 1 and -3 becomes -1.
    EXPECT_EQ((got > 0) - (got < 0), row.want) << row.a << " vs " << row.b;
  }
}

TEST(UpdaterVersions, MalformedVersionsAreRefused) {
  // Covers a missing number, leading zeros, empty parts after - or +, a v prefix, a trailing space
  // and a number too large for 32 bits.
  for (const char* text : {"1.2", "01.2.3", "1.02.3", "1.2.3-", "1.2.3-a..b", "v1.2.3", "1.2.3+", "1.2.3 ", "1.2.3-rc.1+", "99999999999.0.0"})
    EXPECT_FALSE(parse_version(text)) << text;
  for (const char* text : {"0.0.0", "10.20.30", "1.0.0-rc.1", "1.0.0-x-y.7+build.5", "1.0.0+20260101"})
    EXPECT_TRUE(parse_version(text)) << text;
}

TEST(UpdaterFeed, TrustedFieldsAndFileNames) {
  // A field's name has to match in full, so filename:x has no file field, and a missing field
  // gives an empty string. Both a tab and a space can come before a name.
  EXPECT_EQ(trusted_field("timestamp:1\tfile:a b\tversion:1.2.3", "version"), "1.2.3");
  EXPECT_EQ(trusted_field("timestamp:1 file:x", "file"), "x");
  EXPECT_EQ(trusted_field("filename:x", "file"), "");
  EXPECT_EQ(trusted_field("", "file"), "");
  // The query and fragment are cut off and %2B is decoded to +. A URL without a path has no file
  // name and gives an empty string.
  EXPECT_EQ(file_name_of("https://h/a/b/sorvel-0.9.0%2Bx?sig=1#f"), "sorvel-0.9.0+x");
  EXPECT_EQ(file_name_of("https://h"), "");
}

TEST(UpdaterFeed, ReleaseBuildsRefusePlainHttp) {
  EXPECT_FALSE(check_transfer_url("http://releases.example/x", true));
  EXPECT_TRUE(check_transfer_url("https://releases.example/x", true));
  EXPECT_TRUE(check_transfer_url("http://127.0.0.1:4/x", false));
  EXPECT_FALSE(check_transfer_url("file:///etc/passwd", false));
  EXPECT_FALSE(check_transfer_url("https://user@cdn.example/x", true));
  EXPECT_FALSE(check_transfer_url("https:///x", true));
  // The same rule covers the download URL inside a feed answer: status 200 and well-formed JSON do
  // not help when that URL is plain http.
  Json body = {{"version", "0.9.0"}, {"url", "http://cdn.example/s"}, {"signature", "x"}};
  auto read = read_feed_answer(200, body.dump(), "0.8.1", true);
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().find("https"), std::string::npos);
}

TEST_F(UpdaterAgainstFeed, CheckTable) {
  // The last two rows set a release that is newer, so the error can come only from the answer
  // mode. Having nothing to offer is not an error: those rows succeed with an empty optional.
  struct Row {
    const char* name;
    const char* mode;
    const char* offered;  // null: no release set
    bool found;
    const char* error;    // part of the error, or null
  } rows[] = {
      {"no release", "none", nullptr, false, nullptr},
      {"newer", "release", "0.9.0", true, nullptr},
      {"newer pre-release", "release", "0.9.0-rc.1", true, nullptr},
      {"equal", "release", "0.8.1", false, nullptr},
      {"older", "release", "0.7.3", false, nullptr},
      {"malformed", "malformed", "0.9.0", false, "not JSON"},
      {"server error", "error", "0.9.0", false, "answered 500"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    peer_->control("reset", "{}");
    if (row.offered) peer_->release(release_spec(row.offered));
    peer_->answer(row.mode);
    auto got = check_for_update(settings_);
    if (row.error) {
      ASSERT_FALSE(got);
      EXPECT_NE(got.error().find(row.error), std::string::npos) << got.error();
      EXPECT_EQ(got.error().rfind("check: ", 0), 0u) << got.error();
      continue;
    }
    ASSERT_TRUE(got) << got.error();
    ASSERT_EQ(got->has_value(), row.found);
    if (row.found) {
      EXPECT_EQ((*got)->version, row.offered);
      EXPECT_EQ((*got)->notes, "{\"changelog\":\"x\"}");
    }
  }
}

// Both signature forms have to install. For the faulty rows the wanted text tells one refusal from
// another, so a row cannot pass merely because some unrelated step failed.
TEST_F(UpdaterAgainstFeed, SignatureTable) {
  struct Row {
    const char* name;
    Json extra;
    const char* error;  // null: installed
  } rows[] = {
      {"plain form", {{"form", "Ed"}}, nullptr},
      {"prehashed form", {{"form", "ED"}}, nullptr},
      {"one flipped byte", {{"fault", "tampered"}}, "does not match"},
      {"one flipped byte, plain form", {{"fault", "tampered"}, {"form", "Ed"}}, "does not match"},
      {"wrong key id", {{"fault", "wrong-key"}}, "signed with key"},
      {"tampered trusted comment", {{"fault", "tampered-comment"}}, "for version"},
      {"a comment of just the two fields", {{"comment", "file:sorvel-0.9.0-linux-x86_64\tversion:0.9.0"}}, nullptr},
      {"comment names another version", {{"fault", "other-version"}}, "for version \"0.0.1\""},
      {"comment names another file", {{"fault", "other-file"}}, "for the file"},
      {"comment without a version", {{"comment", "timestamp:1\tfile:sorvel-0.9.0-linux-x86_64"}}, "for version"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A row that installs leaves the new program and its marker behind, so each row puts the old
    // state back first.
    spit(installed_, kOldProgram);
    fs::permissions(installed_, fs::perms(0755));
    fs::remove(dir_ / "marker");
    auto spec = release_spec();
    spec.update(row.extra);
    peer_->release(spec);
    auto got = install();
    if (row.error) {
      ASSERT_FALSE(got) << "installed";
      EXPECT_NE(got.error().find(row.error), std::string::npos) << got.error();
      expect_untouched();
      continue;
    }
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, platform::InstallOutcome::replaced);
    EXPECT_EQ(slurp(installed_), new_program());
    EXPECT_EQ(fs::status(installed_).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    for (auto& entry : fs::directory_iterator(dir_ / "prefix")) EXPECT_EQ(entry.path(), installed_);
    // Runnable in place: it is what the next start runs.
    ASSERT_EQ(std::system(installed_.c_str()), 0);
    EXPECT_TRUE(fs::exists(dir_ / "marker"));
  }
}

TEST_F(UpdaterAgainstFeed, AComment_TamperedWithAfterSigning_FailsTheGlobalSignature) {
  // Same fields as offered, but not the text that was signed.
  auto spec = release_spec();
  spec["comment"] = "timestamp:5\tfile:sorvel-0.9.0-linux-x86_64\tversion:0.9.0";
  peer_->release(spec);
  auto found = check_for_update(settings_);
  ASSERT_TRUE(found && found->has_value());
  auto release = **found;
  // Re-label the timestamp only: the binding still holds, the global signature does not.
  std::string decoded;
  {
    // Decoded data is shorter than its base64 text, so the text's length is enough room; len then
    // cuts the buffer to the bytes written.
    std::string tmp(release.signature.size(), '\0');
    size_t len = 0;
    sodium_base642bin(reinterpret_cast<unsigned char*>(tmp.data()), tmp.size(), release.signature.data(),
                      release.signature.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL);
    decoded = tmp.substr(0, len);
  }
  auto at = decoded.find("timestamp:5");
  ASSERT_NE(at, std::string::npos);
  decoded.replace(at, 11, "timestamp:6");
  release.signature = decoded;
  auto got = download_and_install(settings_, release, {});
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().find("trusted comment is not the one that was signed"), std::string::npos) << got.error();
  expect_untouched();
}

TEST_F(UpdaterAgainstFeed, RefusesAReplayedOlderReleaseAndAMissingKey) {
  peer_->release(release_spec("0.9.0"));
  auto found = check_for_update(settings_);
  ASSERT_TRUE(found && found->has_value());
  // The same signed build offered to a program that is already newer.
  auto later = settings_;
  // 0.9.0 against 0.9.0: the release is the one found above, but it no longer counts as newer, so
  // download_and_install has to compare versions itself and not rely on the earlier check.
  later.current_version = "0.9.0";
  auto replay = download_and_install(later, **found, {});
  ASSERT_FALSE(replay);
  EXPECT_NE(replay.error().find("not newer"), std::string::npos) << replay.error();

  auto keyless = settings_;
  keyless.public_key = "";
  auto unverified = download_and_install(keyless, **found, {});
  ASSERT_FALSE(unverified);
  EXPECT_NE(unverified.error().find("no update key"), std::string::npos);
  // Without a key nothing is offered in the first place.
  auto unoffered = check_for_update(keyless);
  ASSERT_FALSE(unoffered);
  EXPECT_NE(unoffered.error().find("not set up"), std::string::npos) << unoffered.error();
  EXPECT_EQ(peer_->downloads(), 0);
  expect_untouched();
}

TEST_F(UpdaterAgainstFeed, DownloadProgressWithAndWithoutALength) {
  for (const char* delivery : {"length", "chunked", "slow"}) {
    SCOPED_TRACE(delivery);
    spit(installed_, kOldProgram);
    auto spec = release_spec();
    spec["delivery"] = delivery;
    peer_->release(spec);
    std::vector<std::string> order;
    // Starts with a value no delivery reports, so an empty length at the end can only come from
    // the started event.
    std::optional<std::uint64_t> length = 12345;
    std::uint64_t sum = 0;
    DownloadEvents events;
    events.started = [&](std::optional<std::uint64_t> l) {
      order.push_back("started");
      length = l;
    };
    events.progress = [&](std::uint64_t n) {
      // Runs of progress are folded into one entry, so the order check does not depend on how many
      // chunks arrive. order.back() needs started to have come first.
      if (order.back() != "progress") order.push_back("progress");
      sum += n;
    };
    events.finished = [&] { order.push_back("finished"); };
    auto got = install(events);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(order, (std::vector<std::string>{"started", "progress", "finished"}));
    EXPECT_EQ(sum, new_program().size());
    if (std::string(delivery) == "length")
      EXPECT_EQ(length, new_program().size());
    else
      EXPECT_EQ(length, std::nullopt);
  }
}

TEST_F(UpdaterAgainstFeed, ADownloadOverTheCapIsRefused) {
  settings_.max_download = 1000;  // the new program is about 3 kB
  for (const char* delivery : {"length", "chunked"}) {
    SCOPED_TRACE(delivery);
    auto spec = release_spec();
    spec["delivery"] = delivery;
    peer_->release(spec);
    std::uint64_t written = 0;
    DownloadEvents events;
    // A chunked answer has no length to refuse up front, so the cap has to hold while bytes
    // arrive. No more than 1000 of them may be reported as progress.
    events.progress = [&](std::uint64_t n) { written += n; };
    auto got = install(events);
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().find("allowed"), std::string::npos) << got.error();
    EXPECT_LE(written, 1000u);
    expect_untouched();
  }
}

TEST_F(UpdaterAgainstFeed, StagingIsPrivateAndNamedByUs) {
  auto staged = platform::StagedUpdate::create_beside(installed_);
  ASSERT_TRUE(staged) << staged.error();
  auto folder = (*staged)->folder();
  EXPECT_EQ(folder.parent_path(), installed_.parent_path());
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status((*staged)->file()).permissions() & (fs::perms::all), fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE((*staged)->append("abc"));
  EXPECT_EQ(*(*staged)->read_back(), "abc");
  staged->reset();
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(UpdaterAgainstFeed, ClosingTheServiceEndsADownloadThatStalled) {
  auto spec = release_spec();
  spec["delivery"] = "stall";
  peer_->release(spec);
  auto found = check_for_update(settings_);
  ASSERT_TRUE(found && found->has_value());
  std::mutex m;
  bool started = false;
  std::optional<Result<Json>> done;
  auto service = std::make_unique<UpdaterService>(settings_);
  std::optional<Result<Json>> handle;
  service->check([&](Result<Json> r) {
    std::lock_guard g(m);
    handle = std::move(r);
  });
  ASSERT_TRUE(sorvel_test_wait::wait_until([&] { std::lock_guard g(m); return handle.has_value(); }, std::chrono::seconds(10)));
  ASSERT_TRUE(*handle);
  service->download_and_install(
      (*handle)->at("rid").get<std::int64_t>(),
      [&](const Json& e) {
        std::lock_guard g(m);
        if (e["event"] == "Started") started = true;
      },
      [&](Result<Json> r) {
        std::lock_guard g(m);
        done = std::move(r);
      });
  ASSERT_TRUE(sorvel_test_wait::wait_until([&] { std::lock_guard g(m); return started; }, std::chrono::seconds(10)));
  auto t0 = std::chrono::steady_clock::now();
  service.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  // No wait here: the reply must have been delivered by the time the destructor returns, within
  // the five seconds.
  ASSERT_TRUE(done.has_value());
  ASSERT_FALSE(*done);
  EXPECT_NE(done->error().find("closing"), std::string::npos) << done->error();
  expect_untouched();
}

TEST_F(UpdaterAgainstFeed, LeftoverStagingIsRemovedAndNothingElse) {
  auto dir = installed_.parent_path();
  spit(dir / ".sorvel-update-AbC123" / "download-x1y2z3", "half a download");
  spit(dir / ".sorvel-update-Other1" / "notes.txt", "not ours");
  spit(dir / ".sorvel-update-notes", "a file of that name");
  fs::create_directories(dir / ".sorvel-update-Empty1");
  // Two are removed: the folder with a download file in it and the empty one. A folder with a
  // foreign file stays, and so does a plain file whose name has the prefix.
  EXPECT_EQ(platform::StagedUpdate::remove_leftovers_beside(installed_), 2);
  EXPECT_FALSE(fs::exists(dir / ".sorvel-update-AbC123"));
  EXPECT_FALSE(fs::exists(dir / ".sorvel-update-Empty1"));
  EXPECT_TRUE(fs::exists(dir / ".sorvel-update-Other1" / "notes.txt"));
  EXPECT_TRUE(fs::exists(dir / ".sorvel-update-notes"));
  EXPECT_EQ(slurp(installed_), kOldProgram);
}

TEST_F(UpdaterAgainstFeed, MalformedKeysAndSignaturesAreErrors) {
  for (const char* key : {"", "not base64 !", "dW50cnVzdGVkIGNvbW1lbnQ6IHgKYWJj"})
    EXPECT_FALSE(parse_public_key(key)) << key;
  EXPECT_TRUE(parse_public_key(settings_.public_key));
  for (const char* sig : {"", "untrusted comment: x\nabc\n", "@@@"}) EXPECT_FALSE(parse_signature(sig)) << sig;
}

TEST_F(UpdaterAgainstFeed, ServiceHandsOutHandlesAndThinsProgress) {
  auto spec = release_spec();
  // Adds 614400 bytes, about 38 reads of 16 kB, so the limit on events below fails if each read is
  // reported.
  spec["content"] = b64(new_program() + std::string(600u << 10, '#'));
  spec["delivery"] = "chunked";
  peer_->release(spec);
  // Replies come from the updater's threads.
  std::mutex m;
  // Runs f with m held and returns its result. Writes from the updater's threads and the polling
  // both go through it.
  auto locked = [&](auto f) {
    std::lock_guard g(m);
    return f();
  };
  std::vector<platform::InstallOutcome> outcomes;
  UpdaterService service(settings_, [&](platform::InstallOutcome o) { locked([&] { outcomes.push_back(o); }); });

  std::optional<Result<Json>> found;
  service.check([&](Result<Json> r) { locked([&] { found = std::move(r); }); });
  ASSERT_TRUE(sorvel_test_wait::wait_until([&] { return locked([&] { return found.has_value(); }); }, std::chrono::seconds(10)));
  ASSERT_TRUE(*found) << found->error();
  const Json handle = found->value();
  EXPECT_EQ(handle["version"], "0.9.0");
  EXPECT_EQ(handle["currentVersion"], "0.8.1");
  EXPECT_EQ(handle["body"], "{\"changelog\":\"x\"}");

  std::vector<Json> events;
  std::optional<Result<Json>> done;
  service.download_and_install(
      handle["rid"].get<std::int64_t>(), [&](const Json& e) { locked([&] { events.push_back(e); }); },
      [&](Result<Json> r) { locked([&] { done = std::move(r); }); });
  // A second install of the same handle while the first runs is refused at once.
  std::optional<Result<Json>> second;
  // Writes second without the lock and checks it without a wait, because the refusal has to come
  // on this thread before the call returns.
  service.download_and_install(handle["rid"].get<std::int64_t>(), [](const Json&) {}, [&](Result<Json> r) { second = std::move(r); });
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(*second);
  ASSERT_TRUE(sorvel_test_wait::wait_until([&] { return locked([&] { return done.has_value() && !outcomes.empty(); }); },
                                           std::chrono::seconds(20)));
  ASSERT_TRUE(*done) << done->error();
  EXPECT_EQ(outcomes, std::vector<platform::InstallOutcome>{platform::InstallOutcome::replaced});

  // Held to the end of the test. The last callback below therefore must not take m: it runs on
  // this thread, and std::mutex cannot be locked twice by its owner.
  std::lock_guard g(m);
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), (Json{{"event", "Started"}, {"data", Json::object()}}));
  EXPECT_EQ(events.back(), (Json{{"event", "Finished"}}));
  std::uint64_t sum = 0;
  // Skips the first and last events, Started and Finished; everything between has to be Progress.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i]["event"], "Progress");
    sum += events[i]["data"]["chunkLength"].get<std::uint64_t>();
  }
  EXPECT_EQ(sum, fs::file_size(installed_));
  // About 600 kB in 16 kB reads, thinned to a handful of steps.
  EXPECT_LT(events.size(), 20u);

  std::optional<Result<Json>> gone;
  // A finished install uses up the handle, so the same rid is refused, and again at once.
  service.download_and_install(handle["rid"].get<std::int64_t>(), [](const Json&) {}, [&](Result<Json> r) { gone = std::move(r); });
  ASSERT_TRUE(gone.has_value());
  EXPECT_FALSE(*gone);
}

}  // namespace
}  // namespace sorvel_desktop_lib::shell::updater
