#include "fakes/fake_app.h"
#include "lib/router.h"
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

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

TEST(Store, SavesPrettyPrintedWithTwoSpaces) {
  TempDir dir;
  auto store = store::Store::open(dir.path(), "preferences.json");
  ASSERT_TRUE(store) << store.error();
  (*store)->set("behavior", {{"startInMenuBar", true}});
  ASSERT_TRUE((*store)->save());
  EXPECT_EQ(slurp(dir.path() / "preferences.json"), "{\n  \"behavior\": {\n    \"startInMenuBar\": true\n  }\n}");
  // No temporary file is left behind.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"preferences.json"});

  auto again = store::Store::open(dir.path(), "preferences.json");
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->get("behavior"), Json({{"startInMenuBar", true}}));
}

TEST(Store, AFailedWriteKeepsTheOldFile) {
  TempDir dir;
  auto store = *store::Store::open(dir.path(), "a.json");
  store->set("k", 1);
  ASSERT_TRUE(store->save());
  // A file-size limit makes the write fail part-way, as a full disk would.
  store->set("k", std::string(64 * 1024, 'x'));
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  small.rlim_cur = 4096;
  setrlimit(RLIMIT_FSIZE, &small);
  auto saved = store->save();
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_handler);
  EXPECT_FALSE(saved);
  EXPECT_EQ(Json::parse(slurp(dir.path() / "a.json")), Json({{"k", 1}}));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"a.json"});  // the temporary file is gone
}

TEST(Store, AtomicWriteReplacesWholeFiles) {
  // Readers racing a writer see either the old or the new text, never a mix.
  TempDir dir;
  auto path = dir.path() / "big.json";
  std::string a(200000, 'a'), b(300000, 'b');
  ASSERT_TRUE(store::write_file_atomic(path, a));
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!stop) {
      auto text = slurp(path);
      if (text != a && text != b) ++torn;
    }
  });
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(store::write_file_atomic(path, i % 2 ? a : b));
  stop = true;
  reader.join();
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"big.json"});
}

TEST(Store, UnparseableFileIsKeptAsideAndTheStoreStartsEmpty) {
  for (std::string bad : {"{\"behavior\": ", "[1, 2]", "\"text\"", "\xff\xfe"}) {
    TempDir dir;
    spit(dir.path() / "preferences.json", bad);
    auto store = store::Store::open(dir.path(), "preferences.json");
    ASSERT_TRUE(store) << store.error();
    EXPECT_EQ((*store)->length(), 0u);
    EXPECT_EQ(slurp(dir.path() / "preferences.json.corrupt"), bad);
    (*store)->set("behavior", Json::object());
    EXPECT_TRUE((*store)->save());
    EXPECT_EQ(Json::parse(slurp(dir.path() / "preferences.json")), Json({{"behavior", Json::object()}}));
  }
}

TEST(Store, NamesStayInsideTheFolder) {
  TempDir dir;
  fs::create_directories(dir.path() / "inner");
  fs::create_symlink("/tmp", dir.path() / "escape");
  struct Case {
    const char* name;
    bool ok;
  };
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
    auto path = store::confined_path(dir.path(), c.name);
    EXPECT_EQ(path.ok(), c.ok) << c.name << (path ? "" : ": " + path.error());
  }
  auto nested = *store::Store::open(dir.path(), "outbox/pending.json");
  nested->set("x", 1);
  ASSERT_TRUE(nested->save());
  EXPECT_TRUE(fs::exists(dir.path() / "outbox" / "pending.json"));
}

TEST(Store, ReadValueSeesOneSharedCopy) {
  store::reset_shared_stores();
  TempDir dir;
  EXPECT_FALSE(store::read_value(dir.path(), "preferences.json", "behavior")->has_value());
  auto shared = *store::shared_store(dir.path(), "preferences.json");
  shared->set("behavior", {{"startInMenuBar", false}});
  EXPECT_EQ(**store::read_value(dir.path(), "preferences.json", "behavior"), Json({{"startInMenuBar", false}}));
  EXPECT_FALSE(store::read_value(dir.path(), "../x.json", "k"));
  store::reset_shared_stores();
}

class StoreFacility : public ::testing::Test {
 protected:
  void SetUp() override {
    store::reset_shared_stores();
    store::register_store_facility(app.facilities());
  }
  void TearDown() override { store::reset_shared_stores(); }

  std::shared_ptr<RecordingReply> call(const std::string& name, Json args) {
    auto reply = std::make_shared<RecordingReply>();
    invoke_router(app, shell::Invocation{name, std::move(args), "main", true, reply});
    EXPECT_TRUE(reply->wait()) << name;
    return reply;
  }
  Json rid(const std::string& path) {
    auto r = call("store|load", {{"path", path}});
    EXPECT_TRUE(r->ok()) << r->error();
    return r->value();
  }
  FakeApp app;
};

TEST_F(StoreFacility, SetGetSaveRoundTrip) {
  auto id = rid("preferences.json");
  EXPECT_EQ(rid("preferences.json"), id);  // one resource per store
  EXPECT_EQ(call("store|get_store", {{"path", "preferences.json"}})->value(), id);
  EXPECT_EQ(call("store|get_store", {{"path", "other.json"}})->value(), nullptr);

  EXPECT_EQ(call("store|get", {{"rid", id}, {"key", "behavior"}})->value(), Json({{"value", nullptr}, {"exists", false}}));
  EXPECT_TRUE(call("store|set", {{"rid", id}, {"key", "behavior"}, {"value", {{"startInMenuBar", true}}}})->ok());
  EXPECT_EQ(call("store|get", {{"rid", id}, {"key", "behavior"}})->value(),
            Json({{"value", {{"startInMenuBar", true}}}, {"exists", true}}));
  EXPECT_EQ(call("store|has", {{"rid", id}, {"key", "behavior"}})->value(), true);
  EXPECT_EQ(call("store|keys", {{"rid", id}})->value(), Json({"behavior"}));
  EXPECT_EQ(call("store|length", {{"rid", id}})->value(), 1);
  EXPECT_EQ(call("store|entries", {{"rid", id}})->value(), Json::array({Json::array({"behavior", {{"startInMenuBar", true}}})}));
  ASSERT_TRUE(call("store|save", {{"rid", id}})->ok());
  EXPECT_EQ(Json::parse(slurp(app.app_data_dir() / "preferences.json")), Json({{"behavior", {{"startInMenuBar", true}}}}));

  EXPECT_EQ(call("store|delete", {{"rid", id}, {"key", "behavior"}})->value(), true);
  EXPECT_EQ(call("store|delete", {{"rid", id}, {"key", "behavior"}})->value(), false);
  ASSERT_TRUE(call("store|save", {{"rid", id}})->ok());
  EXPECT_EQ(Json::parse(slurp(app.app_data_dir() / "preferences.json")), Json::object());
}

TEST_F(StoreFacility, ReloadReadsWhatIsOnDisk) {
  auto id = rid("outbox.json");
  spit(app.app_data_dir() / "outbox.json", R"({"pending": [1, 2]})");
  ASSERT_TRUE(call("store|reload", {{"rid", id}})->ok());
  EXPECT_EQ(call("store|get", {{"rid", id}, {"key", "pending"}})->value()["value"], Json({1, 2}));
}

TEST_F(StoreFacility, DefaultsFillAndReset) {
  auto r = call("store|load", {{"path", "p.json"}, {"options", {{"defaults", {{"a", 1}}}, {"autoSave", false}}}});
  ASSERT_TRUE(r->ok());
  auto id = r->value();
  EXPECT_EQ(call("store|get", {{"rid", id}, {"key", "a"}})->value()["value"], 1);
  call("store|set", {{"rid", id}, {"key", "a"}, {"value", 2}});
  call("store|set", {{"rid", id}, {"key", "b"}, {"value", 3}});
  call("store|reset", {{"rid", id}});
  EXPECT_EQ(call("store|entries", {{"rid", id}})->value(), Json::array({Json::array({"a", 1})}));
  call("store|clear", {{"rid", id}});
  EXPECT_EQ(call("store|length", {{"rid", id}})->value(), 0);
  // autoSave off: nothing was written.
  EXPECT_FALSE(fs::exists(app.app_data_dir() / "p.json"));
}

TEST_F(StoreFacility, AutoSaveWritesChanges) {
  auto id = rid("auto.json");
  call("store|set", {{"rid", id}, {"key", "n"}, {"value", 41}});
  call("store|set", {{"rid", id}, {"key", "n"}, {"value", 42}});
  auto deadline = std::chrono::steady_clock::now() + 5s;
  Json on_disk;
  while (std::chrono::steady_clock::now() < deadline) {
    auto text = slurp(app.app_data_dir() / "auto.json");
    on_disk = Json::parse(text, nullptr, false);
    if (on_disk == Json({{"n", 42}})) break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(on_disk, Json({{"n", 42}}));
}

TEST_F(StoreFacility, BadArgumentsAndPaths) {
  EXPECT_EQ(call("store|load", Json::object())->error(),
            "invalid args `path` for command `store|load`: command store|load missing required key path");
  EXPECT_FALSE(call("store|load", {{"path", "../../.bashrc"}})->ok());
  EXPECT_FALSE(call("store|load", {{"path", "/etc/passwd"}})->ok());
  EXPECT_EQ(call("store|get", {{"rid", 987654}, {"key", "k"}})->error(), "store: unknown resource id");
  auto id = rid("x.json");
  EXPECT_EQ(call("store|set", {{"rid", id}, {"key", "k"}})->error(),
            "invalid args `value` for command `store|set`: command store|set missing required key value");
}
