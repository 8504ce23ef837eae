/*
 * Exercises the store, a JSON key-value file kept in one folder, at three levels: directly through
 * Store::open, through the shared copies an app keeps, and through the "store|..." commands a page
 * sends. The direct tests work in a fresh TempDir, write fixtures with spit and read results back
 * with slurp, so they judge what reached the disk as well as what the store answers. The
 * StoreFacility tests register the commands on a FakeApp, load a store to get its resource id and
 * pass that id to later commands. Between them they pin down atomic replacement, setting aside
 * unreadable files, name confinement, the nesting limit, the move from the old layout and the
 * clean-up of leftovers.
 */
#include "fakes/fake_app.h"
#include "platform/atomic_file.h"
#include "shell/commands/dispatch.h"
#include "shell/store/file_store.h"
#include "shell/store/store.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <fstream>
#include <sstream>
#include <thread>

using namespace sorvel_desktop_lib;
using namespace sorvel_desktop_lib::testing;
namespace fs = std::filesystem;

namespace {

using sorvel_test_files::slurp;
using sorvel_test_files::spit;

// Lists one level only, so a subfolder appears as a single name. Directory order is unspecified,
// hence the sort: callers compare the result with a fixed list.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

TEST(Store, SavesPrettyPrintedWithTwoSpaces) {
  TempDir dir;
  auto store = shell::store::Store::open(dir.path(), "preferences.json");
  ASSERT_TRUE(store) << store.error();
  ASSERT_TRUE((*store)->set("behavior", {{"startInMenuBar", true}}));
  ASSERT_TRUE((*store)->save());
  // The exact text is compared, so a different indent or a newline after the last brace would fail
  // here.
  EXPECT_EQ(slurp(dir.path() / "preferences.json"), "{\n  \"behavior\": {\n    \"startInMenuBar\": true\n  }\n}");
  // No temporary file is left behind.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"preferences.json"});

  auto again = shell::store::Store::open(dir.path(), "preferences.json");
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->get("behavior"), Json({{"startInMenuBar", true}}));
}

TEST(Store, AFailedWriteKeepsTheOldFile) {
  TempDir dir;
  auto store = *shell::store::Store::open(dir.path(), "a.json");
  ASSERT_TRUE(store->set("k", 1));
  ASSERT_TRUE(store->save());
  // A file-size limit makes the write fail part-way, as a full disk would.
  ASSERT_TRUE(store->set("k", std::string(64 * 1024, 'x')));
  // Going over the file-size limit raises SIGXFSZ, whose default action ends the process. Ignored,
  // it lets write() fail with an error that save() can report. It has to be ignored before the
  // limit drops and may be put back only after the limit is restored.
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  // The value set above is 65536 characters long, so 4096 bytes stop the write part-way. Only the
  // soft limit is lowered: an unprivileged process may raise that again up to the hard limit.
  small.rlim_cur = 4096;
  setrlimit(RLIMIT_FSIZE, &small);
  auto saved = store->save();
  // The limit holds for the whole process, so it is lifted before any assertion can leave the test
  // or write its message to a file.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(saved);
  // The error says which store failed without showing where the user's data lives.
  EXPECT_NE(saved.error().find("a.json"), std::string::npos) << saved.error();
  EXPECT_EQ(saved.error().find(dir.path().string()), std::string::npos) << saved.error();
  // The store in memory already holds the long string, but the disk must still hold the 1 from the
  // first save.
  EXPECT_EQ(Json::parse(slurp(dir.path() / "a.json")), Json({{"k", 1}}));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"a.json"});  // the temporary file is gone
}

TEST(Store, AtomicWriteReplacesWholeFiles) {
  // Readers racing a writer see either the old or the new text, never a mix.
  TempDir dir;
  auto path = dir.path() / "big.json";
  // Both the letter and the length differ, so a mixture, a cut-off text and an empty file all fail
  // to equal either string.
  std::string a(200000, 'a'), b(300000, 'b');
  // The file must exist before the reader starts: slurp returns an empty string for a missing
  // file, which would be counted as torn.
  ASSERT_TRUE(platform::write_file_atomic(path, a));
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!stop) {
      auto text = slurp(path);
      if (text != a && text != b) ++torn;
    }
  });
  // Starts with b, since i = 0 is even, and alternates, so that successive writes change the
  // content and size under the reader.
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(platform::write_file_atomic(path, i % 2 ? a : b));
  // The reader loops until this is set, so joining first would wait for ever.
  stop = true;
  reader.join();
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"big.json"});
}

TEST(Store, UnparseableFileIsKeptAsideAndTheStoreStartsEmpty) {
  // A truncated object, two valid JSON texts whose root is not an object, and bytes that are not
  // UTF-8. Valid JSON is not enough: a store's root must be an object.
  for (std::string bad : {"{\"behavior\": ", "[1, 2]", "\"text\"", "\xff\xfe"}) {
    TempDir dir;
    spit(dir.path() / "preferences.json", bad);
    auto store = shell::store::Store::open(dir.path(), "preferences.json");
    ASSERT_TRUE(store) << store.error();
    EXPECT_EQ((*store)->length(), 0u);
    // The copy set aside holds the original bytes, so the user's data can still be recovered after
    // the store starts anew.
    EXPECT_EQ(slurp(dir.path() / "preferences.json.corrupt"), bad);
    // The store that replaced the bad file must be fully usable: it takes a value and saves under
    // the original name.
    ASSERT_TRUE((*store)->set("behavior", Json::object()));
    EXPECT_TRUE((*store)->save());
    EXPECT_EQ(Json::parse(slurp(dir.path() / "preferences.json")), Json({{"behavior", Json::object()}}));
  }
}

TEST(Store, NamesStayInsideTheFolder) {
  TempDir dir;
  // With this folder present, "inner/../preferences.json" would resolve to a place inside the
  // root. It is refused all the same, so the rule looks at the parts of the name and not just at
  // where they lead.
  fs::create_directories(dir.path() / "inner");
  // "escape/x.json" looks harmless as text but leads to /tmp through this link, so checking the
  // name's spelling alone would not catch it.
  fs::create_symlink("/tmp", dir.path() / "escape");
  struct Case {
    const char* name;
    bool ok;
  };
  // Refused are parent and dot parts, absolute paths, an empty name, a trailing slash, backslashes
  // and a way through a link that leaves the folder. A plain subfolder is accepted even when it
  // does not exist yet, as with "outbox".
  const Case cases[] = {
      {"preferences.json", true},
      {"outbox/pending.json", true},
      {"inner/../preferences.json", false},
      {"../preferences.json", false},
      {"/etc/passwd", false},
      {"", false},
      {".", false},
      {"a/./b.json", false},
      {"inner/", false},
      {"escape/x.json", false},
      {"a\\..\\b.json", false},
  };
  for (const auto& c : cases) {
    auto path = shell::store::confined_path(dir.path(), c.name);
    EXPECT_EQ(path.ok(), c.ok) << c.name << (path ? "" : ": " + path.error());
    if (!path) {
      EXPECT_EQ(path.failure().code, error_code::kNotAllowed) << c.name;
    }
  }
  // The test does not create "outbox" itself, so the store has to make the parent folder by the
  // time save() returns.
  auto nested = *shell::store::Store::open(dir.path(), "outbox/pending.json");
  ASSERT_TRUE(nested->set("x", 1));
  ASSERT_TRUE(nested->save());
  EXPECT_TRUE(fs::exists(dir.path() / "outbox" / "pending.json"));
}

TEST(Store, ReadValueSeesOneSharedCopy) {
  FakeApp app;
  // The result has two layers: the outer one says whether the store could be read, the inner
  // optional whether the key is there. A missing file is therefore a success without a value.
  EXPECT_FALSE(shell::store::read_value(app, "preferences.json", "behavior")->has_value());
  auto shared = *shell::store::shared_store(app, "preferences.json");
  ASSERT_TRUE(shared->set("behavior", {{"startInMenuBar", false}}));
  // No save was called, so the value can only come from the copy that shared_store handed out.
  EXPECT_EQ(**shell::store::read_value(app, "preferences.json", "behavior"), Json({{"startInMenuBar", false}}));
  // Here the outer layer fails, because the name leaves the folder.
  EXPECT_FALSE(shell::store::read_value(app, "../x.json", "k"));
  // Another runtime over the same folder has its own copy, read from the file.
  FakeApp other;
  // Pairs the other app's cache with the first app's folder. The value set above was not saved, so
  // a copy read from that folder does not have it.
  EXPECT_FALSE(shell::store::shared_stores(other).read_value(app.app_data_dir(), "preferences.json", "behavior")->has_value());
}

// Gives each test its own app with the store commands registered. Tests go through call(), which
// waits for the answer, unless they need several commands under way at once.
class StoreFacility : public ::testing::Test {
 protected:
  void SetUp() override { shell::store::register_store_facility(app.facilities()); }

  // Dispatches one command and blocks until it is answered, so consecutive calls run strictly one
  // after another. The reply is shared because it may be completed on another thread. A timeout is
  // recorded as a failure, yet the reply is still returned.
  std::shared_ptr<RecordingReply> call(const std::string& name, Json args) {
    auto reply = std::make_shared<RecordingReply>();
    shell::dispatch_facility(app, shell::Invocation{name, std::move(args), "main", true, reply});
    EXPECT_TRUE(reply->wait()) << name;
    return reply;
  }
  // Loads the store and returns the resource id that the other commands expect as "rid".
  Json rid(const std::string& path) {
    auto r = call("store|load", {{"path", path}});
    EXPECT_TRUE(r->ok()) << r->error();
    return r->value();
  }
  fs::path stores() { return shell::store::stores_dir(app.app_data_dir()); }
  FakeApp app;
};

TEST_F(StoreFacility, SetGetSaveRoundTrip) {
  auto id = rid("preferences.json");
  EXPECT_EQ(rid("preferences.json"), id);  // one resource per store
  EXPECT_EQ(call("store|get_store", {{"path", "preferences.json"}})->value(), id);
  // Asking for a store that was not loaded answers null instead of loading it.
  EXPECT_EQ(call("store|get_store", {{"path", "other.json"}})->value(), nullptr);

  // "exists" tells an absent key from a key whose stored value is null, since "value" is null in
  // both cases.
  EXPECT_EQ(call("store|get", {{"rid", id}, {"key", "behavior"}})->value(), Json({{"value", nullptr}, {"exists", false}}));
  EXPECT_TRUE(call("store|set", {{"rid", id}, {"key", "behavior"}, {"value", {{"startInMenuBar", true}}}})->ok());
  EXPECT_EQ(call("store|get", {{"rid", id}, {"key", "behavior"}})->value(),
            Json({{"value", {{"startInMenuBar", true}}}, {"exists", true}}));
  EXPECT_EQ(call("store|has", {{"rid", id}, {"key", "behavior"}})->value(), true);
  EXPECT_EQ(call("store|keys", {{"rid", id}})->value(), Json({"behavior"}));
  EXPECT_EQ(call("store|length", {{"rid", id}})->value(), 1);
  // Json::array is spelled out because a braced list of pairs that start with a string would
  // become an object: {{"behavior", x}} means {"behavior": x}, not [["behavior", x]].
  EXPECT_EQ(call("store|entries", {{"rid", id}})->value(), Json::array({Json::array({"behavior", {{"startInMenuBar", true}}})}));
  ASSERT_TRUE(call("store|save", {{"rid", id}})->ok());
  EXPECT_EQ(Json::parse(slurp(stores() / "preferences.json")), Json({{"behavior", {{"startInMenuBar", true}}}}));

  EXPECT_EQ(call("store|delete", {{"rid", id}, {"key", "behavior"}})->value(), true);
  // The answer says whether something was removed, so deleting the same key again gives false
  // without being an error.
  EXPECT_EQ(call("store|delete", {{"rid", id}, {"key", "behavior"}})->value(), false);
  ASSERT_TRUE(call("store|save", {{"rid", id}})->ok());
  EXPECT_EQ(Json::parse(slurp(stores() / "preferences.json")), Json::object());
}

TEST_F(StoreFacility, ReloadReadsWhatIsOnDisk) {
  auto id = rid("outbox.json");
  // Changes the file behind the loaded store, which was opened while no such file existed. Only
  // the reload can bring "pending" into memory.
  spit(stores() / "outbox.json", R"({"pending": [1, 2]})");
  ASSERT_TRUE(call("store|reload", {{"rid", id}})->ok());
  EXPECT_EQ(call("store|get", {{"rid", id}, {"key", "pending"}})->value()["value"], Json({1, 2}));
}

TEST_F(StoreFacility, DefaultsFillAndReset) {
  auto r = call("store|load", {{"path", "p.json"}, {"options", {{"defaults", {{"a", 1}}}, {"autoSave", false}}}});
  ASSERT_TRUE(r->ok());
  auto id = r->value();
  // The default answers for a key that was not set.
  EXPECT_EQ(call("store|get", {{"rid", id}, {"key", "a"}})->value()["value"], 1);
  call("store|set", {{"rid", id}, {"key", "a"}, {"value", 2}});
  call("store|set", {{"rid", id}, {"key", "b"}, {"value", 3}});
  // Before this the store holds a = 2 and b = 3. Reset puts a back to its default 1 and drops b,
  // which has none, leaving [["a", 1]].
  call("store|reset", {{"rid", id}});
  EXPECT_EQ(call("store|entries", {{"rid", id}})->value(), Json::array({Json::array({"a", 1})}));
  // Unlike reset, clear does not bring the defaults back, so the length becomes 0 and not 1.
  call("store|clear", {{"rid", id}});
  EXPECT_EQ(call("store|length", {{"rid", id}})->value(), 0);
  // autoSave off: nothing was written.
  EXPECT_FALSE(fs::exists(stores() / "p.json"));
}

TEST_F(StoreFacility, AutoSaveWritesChanges) {
  auto id = rid("auto.json");
  call("store|set", {{"rid", id}, {"key", "n"}, {"value", 41}});
  // A second change straight after the first: whatever the timing of the writes, the file must end
  // up with 42.
  call("store|set", {{"rid", id}, {"key", "n"}, {"value", 42}});
  auto deadline = std::chrono::steady_clock::now() + 5s;
  Json on_disk;
  while (std::chrono::steady_clock::now() < deadline) {
    auto text = slurp(stores() / "auto.json");
    // With false as the third argument a parse error yields a discarded value instead of an
    // exception. That matters because the file may not exist yet, and slurp then returns an empty
    // text.
    on_disk = Json::parse(text, nullptr, false);
    // A file that still says 41 does not end the loop; polling goes on until 42 arrives or the
    // five seconds are over.
    if (on_disk == Json({{"n", 42}})) break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(on_disk, Json({{"n", 42}}));
}

// The page does not wait between calls: each read sees every write made
// before it and none made after, and the commands run off the calling thread.
TEST_F(StoreFacility, CallsMadeWithoutWaitingAreAnsweredInTheirOrder) {
  auto id = rid("order.json");
  const auto caller = std::this_thread::get_id();
  std::vector<std::shared_ptr<RecordingReply>> reads;
  for (int i = 0; i < 200; ++i) {
    auto set = std::make_shared<RecordingReply>();
    // Dispatched directly because call() would wait for the answer and so force the very order
    // under test.
    shell::dispatch_facility(app, shell::Invocation{"store|set", {{"rid", id}, {"key", "n"}, {"value", i}}, "main", true, set});
    auto get = std::make_shared<RecordingReply>();
    shell::dispatch_facility(app, shell::Invocation{"store|get", {{"rid", id}, {"key", "n"}}, "main", true, get});
    reads.push_back(get);
  }
  auto keys = std::make_shared<RecordingReply>();
  shell::dispatch_facility(app, shell::Invocation{"store|keys", {{"rid", id}}, "main", true, keys});
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(reads[i]->wait());
    // Read i was sent between set i and set i + 1. Read 3, for instance, would show 2 if it
    // overtook its own set and 4 if it ran after the next one.
    EXPECT_EQ(reads[i]->value()["value"], i);
  }
  ASSERT_TRUE(keys->wait());
  EXPECT_EQ(keys->value(), Json({"n"}));
  EXPECT_NE(keys->thread(), caller);
}

TEST_F(StoreFacility, BadArgumentsAndPaths) {
  EXPECT_EQ(call("store|load", Json::object())->error(),
            "invalid args `path` for command `store|load`: command store|load missing required key path");
  EXPECT_FALSE(call("store|load", {{"path", "../../.bashrc"}})->ok());
  EXPECT_FALSE(call("store|load", {{"path", "/etc/passwd"}})->ok());
  EXPECT_EQ(call("store|get", {{"rid", 987654}, {"key", "k"}})->error(), "store: unknown resource id");
  auto id = rid("x.json");
  // Leaving out "value" is an error, not a way to store null.
  EXPECT_EQ(call("store|set", {{"rid", id}, {"key", "k"}})->error(),
            "invalid args `value` for command `store|set`: command store|set missing required key value");
}

namespace {

// `levels` containers, innermost empty: objects keyed "a", or arrays.
std::string nested_text(std::size_t levels, bool objects) {
  // Wraps one empty container in `levels` more: nested_text(2, false) gives [[[]]], which is three
  // containers deep. The limits in the tests below depend on that extra one.
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) text += objects ? "{\"a\":" : "[";
  text += objects ? "{}" : "[]";
  for (std::size_t i = 0; i < levels; ++i) text += objects ? "}" : "]";
  return text;
}

}  // namespace

TEST(Store, AFileNestedTooDeepIsKeptAsideAndTheStoreStartsEmpty) {
  struct Case {
    const char* name;
    std::string text;
  };
  // The first two are far past the limit, where handling that recurses per level could exhaust the
  // stack. The last has kMaxJsonDepth + 1 arrays inside the root object.
  const Case cases[] = {
      {"objects thousands deep", "{\"behavior\": " + nested_text(9000, true) + "}"},
      {"arrays tens of thousands deep", "{\"behavior\": " + nested_text(50000, false) + "}"},
      {"just past the limit", "{\"behavior\": " + nested_text(kMaxJsonDepth, false) + "}"},
  };
  for (const auto& c : cases) {
    shell::store::SharedStores cache;
    TempDir dir;
    spit(shell::store::stores_dir(dir.path()) / "preferences.json", c.text);
    // The start-up read: it must neither crash nor keep the deep document.
    auto behavior = cache.read_value(dir.path(), "preferences.json", "behavior");
    // Setting a file aside is not an error for the reader: the read succeeds and simply finds no
    // value.
    ASSERT_TRUE(behavior) << c.name << ": " << behavior.error();
    EXPECT_FALSE(behavior->has_value()) << c.name;
    EXPECT_EQ(slurp(shell::store::stores_dir(dir.path()) / "preferences.json.corrupt"), c.text) << c.name;
    // The bad file was moved, not copied, and the read did not write an empty one in its place.
    EXPECT_FALSE(fs::exists(shell::store::stores_dir(dir.path()) / "preferences.json")) << c.name;
  }
}

TEST(Store, ValuesDeeperThanAFileCanHoldAreRefused) {
  TempDir dir;
  auto store = *shell::store::Store::open(dir.path(), "p.json");
  // The deepest value a store accepts survives a save and a fresh load.
  Json deepest = Json::parse(nested_text(kMaxJsonDepth - 1, false));
  // This value is kMaxJsonDepth containers deep, and the file's root object adds one more around
  // it. Loading must allow for that root, or the store could save a file it would later set aside.
  ASSERT_TRUE(store->set("deep", deepest));
  ASSERT_TRUE(store->save());
  auto again = shell::store::Store::open(dir.path(), "p.json");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)->get("deep"), deepest);
  EXPECT_FALSE(fs::exists(dir.path() / "p.json.corrupt"));

  // One more array makes kMaxJsonDepth + 1 containers, the first depth that is refused.
  Json deeper = Json::array({deepest});
  auto refused = store->set("deeper", deeper);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("nested deeper than"), std::string::npos) << refused.error();
  // The refusal comes before any change, so the key does not exist afterwards.
  EXPECT_FALSE(store->has("deeper"));
  // Defaults end up among the stored values too, so they are held to the same limit.
  EXPECT_FALSE(store->set_defaults(Json{{"deeper", deeper}}));
}

TEST(Store, PreferencesOfTheOldLayoutMoveIntoTheStoresFolderOnce) {
  struct Case {
    const char* name;
    // nullopt means that the file is not created at all.
    std::optional<std::string> old_file, new_file;
    Json behavior;  // what the start-up read sees
    // Whether the old file is still in place after the first read. It is false when the file was
    // moved and also when there was none.
    bool old_left;
  };
  const Case cases[] = {
      {"only the old file", R"({"behavior": {"startInMenuBar": true}})", std::nullopt, {{"startInMenuBar", true}}, false},
      {"both: the stores folder wins", R"({"behavior": {"old": 1}})", R"({"behavior": {"new": 2}})", {{"new", 2}}, true},
      {"only the new file", std::nullopt, R"({"behavior": {"new": 2}})", {{"new", 2}}, false},
  };
  for (const auto& c : cases) {
    shell::store::SharedStores cache;
    TempDir dir;
    auto stores = shell::store::stores_dir(dir.path());
    if (c.old_file) spit(dir.path() / "preferences.json", *c.old_file);
    if (c.new_file) spit(stores / "preferences.json", *c.new_file);
    // This first read is what triggers the move; no separate step has to be called beforehand.
    auto behavior = cache.read_value(dir.path(), "preferences.json", "behavior");
    ASSERT_TRUE(behavior && behavior->has_value()) << c.name;
    EXPECT_EQ(**behavior, c.behavior) << c.name;
    EXPECT_EQ(fs::exists(dir.path() / "preferences.json"), c.old_left) << c.name;
    // Later writes land in the stores folder.
    auto shared = *cache.open(dir.path(), "preferences.json");
    ASSERT_TRUE(shared->set("island", {{"alwaysVisible", true}}));
    ASSERT_TRUE(shared->save());
    EXPECT_EQ(Json::parse(slurp(stores / "preferences.json"))["island"], Json({{"alwaysVisible", true}})) << c.name;
    // When both files exist the old one is neither merged nor deleted: it keeps its bytes even
    // after the save above.
    if (c.old_file && c.old_left) {
      EXPECT_EQ(slurp(dir.path() / "preferences.json"), *c.old_file) << c.name;
    }
  }
}

TEST(Store, TemporaryFilesACrashLeftAreRemovedAtStart) {
  struct Case {
    const char* file;  // relative to the application-data folder
    bool removed;
  };
  // A leftover ends in a dot, eight lowercase hex digits and ".tmp"; seven digits, capitals or a
  // further suffix do not count. Place matters too: the stores folder is searched with its
  // subfolders, while outside it only the leftovers of preferences.json are removed.
  const Case cases[] = {
      {"stores/preferences.json.0a1b2c3d.tmp", true},
      {"stores/outbox/pending.json.ffffffff.tmp", true},
      {"preferences.json.0123abcd.tmp", true},  // the old layout's own leftovers
      {"stores/preferences.json", false},
      {"stores/notes.tmp", false},
      {"stores/preferences.json.0a1b2c3.tmp", false},
      {"stores/preferences.json.0A1B2C3D.tmp", false},
      {"stores/preferences.json.0a1b2c3d.tmp.keep", false},
      {"other.json.0a1b2c3d.tmp", false},
      {"http/cookies.jar.0a1b2c3d.tmp", false},
      {"webview/x.0a1b2c3d.tmp", false},
  };
  shell::store::SharedStores cache;
  TempDir dir;
  // The files are all in place before the first read, because that read does the clean-up.
  for (const auto& c : cases) spit(dir.path() / c.file, "{}");
  // A folder named like a temporary file is not a temporary file.
  fs::create_directories(shell::store::stores_dir(dir.path()) / "dir.json.0a1b2c3d.tmp");
  // Reading a single value is enough to start the clean-up, also for stores other than the one
  // named.
  ASSERT_TRUE(cache.read_value(dir.path(), "preferences.json", "behavior"));
  for (const auto& c : cases) EXPECT_EQ(!fs::exists(dir.path() / c.file), c.removed) << c.file;
  EXPECT_TRUE(fs::is_directory(shell::store::stores_dir(dir.path()) / "dir.json.0a1b2c3d.tmp"));
}

TEST_F(StoreFacility, ANameReachesOnlyStores) {
  // What other facilities keep in the application-data folder.
  auto data = app.app_data_dir();
  spit(data / "http" / "cookies.jar", "sealed");
  spit(data / "http" / "cookies.key", "key");
  spit(data / "webview" / "localstorage" / "x.sqlite", "db");
  // Makes "outbox" a folder among the stores, so loading a store of that same name has to fail.
  spit(stores() / "outbox" / "pending.json", R"({"n": 1})");
  struct Case {
    const char* name;
    bool loads;
  };
  // "http" and "http/cookies.jar" can both load although one path cannot be a file and a folder at
  // once: nothing is set here, so neither is written. Both names mean places under the stores
  // folder, not the files planted beside it.
  const Case cases[] = {
      {"webview", true},  // a store of that name, not WebKit's folder
      {"http", true},
      {"http/cookies.jar", true},
      {"outbox", false},  // a folder among the stores
      {"outbox/", false},
      {"../http/cookies.jar", false},
      {"../webview", false},
      {"outbox/pending.json", true},
  };
  for (const auto& c : cases) {
    auto r = call("store|load", {{"path", c.name}});
    EXPECT_EQ(r->ok(), c.loads) << c.name << ": " << r->error();
    if (!r->ok()) {
      // A page sees this text, so it must not reveal where the data folder lies.
      EXPECT_EQ(r->error().find(data.string()), std::string::npos) << r->error();
    }
  }
  // The neighbouring files would be changed or renamed if a name had reached them, since they are
  // not JSON objects and would be set aside as corrupt.
  EXPECT_EQ(slurp(data / "http" / "cookies.jar"), "sealed");
  EXPECT_EQ(slurp(data / "http" / "cookies.key"), "key");
  EXPECT_EQ(slurp(data / "webview" / "localstorage" / "x.sqlite"), "db");
  EXPECT_EQ(Json::parse(slurp(stores() / "outbox" / "pending.json")), Json({{"n", 1}}));
  // Nothing anywhere was moved aside.
  for (auto& e : fs::recursive_directory_iterator(data))
    EXPECT_EQ(e.path().string().find(".corrupt"), std::string::npos) << e.path();
}

TEST_F(StoreFacility, ADeepValueFromAPageIsRefusedAndTheFileStillLoads) {
  auto id = rid("preferences.json");
  // That is kMaxJsonDepth + 1 arrays, one more than a store accepts.
  Json deep = Json::parse(nested_text(kMaxJsonDepth, false));
  auto r = call("store|set", {{"rid", id}, {"key", "behavior"}, {"value", deep}});
  ASSERT_FALSE(r->ok());
  EXPECT_NE(r->error().find("nested deeper than"), std::string::npos) << r->error();
  // A refused value must not block the store: the next set and save go through, and the file then
  // holds "island" alone.
  ASSERT_TRUE(call("store|set", {{"rid", id}, {"key", "island"}, {"value", {{"alwaysVisible", true}}}})->ok());
  ASSERT_TRUE(call("store|save", {{"rid", id}})->ok());
  EXPECT_EQ(Json::parse(slurp(stores() / "preferences.json")), Json({{"island", {{"alwaysVisible", true}}}}));
}
