#include "lib/config.h"
#include "shell/assets/assets.h"
#include "test_files.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

using namespace sorvel_desktop_lib;
using namespace sorvel_desktop_lib::assets;
namespace fs = std::filesystem;

namespace {

using sorvel_test_files::kRepo;
using sorvel_test_files::slurp;
using sorvel_test_files::spit;

std::string script_hash(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  unsigned char b64[64] = {};
  EVP_EncodeBlock(b64, digest, sizeof digest);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64)) + "'";
}

bool table_is_empty() { return asset_table().empty(); }

std::string first_key_ending(std::string_view suffix) {
  for (const auto& a : asset_table())
    if (a.path.size() >= suffix.size() && a.path.substr(a.path.size() - suffix.size()) == suffix) return std::string(a.path);
  return {};
}

}  // namespace

TEST(EmbeddedAssets, EveryEntryDecompressesToTheBuiltFile) {
  if (table_is_empty()) GTEST_SKIP() << "built without dist/";
  const fs::path dist = SORVEL_DIST_DIR;  // the folder this build embeds
  std::set<std::string> on_disk, in_table;
  for (auto& e : fs::recursive_directory_iterator(dist))
    if (e.is_regular_file()) on_disk.insert("/" + fs::relative(e.path(), dist).generic_string());
  for (const auto& a : asset_table()) {
    in_table.insert(std::string(a.path));
    auto body = decompress(a);
    ASSERT_TRUE(body) << a.path;
    // Compared as a whole: a mismatch names the file rather than printing it.
    ASSERT_TRUE(*body == slurp(dist / std::string(a.path.substr(1))))
        << a.path << " differs from dist/: the table is stale (rebuild) or the generator is wrong";
  }
  EXPECT_EQ(in_table, on_disk) << "the embedded table is stale: rebuild after npm run build:web";
  EXPECT_TRUE(in_table.count("/index.html"));
  EXPECT_TRUE(in_table.count("/island.html"));
}

TEST(EmbeddedAssets, EveryFontIsNamedByAStyleSheet) {
  if (table_is_empty()) GTEST_SKIP() << "built without dist/";
  std::string sheets;
  for (const auto& a : asset_table())
    if (content_type_for(a.path) == "text/css") sheets += *decompress(a);
  ASSERT_FALSE(sheets.empty());
  for (const auto& a : asset_table()) {
    if (content_type_for(a.path).rfind("font/", 0) != 0) continue;
    auto name = a.path.substr(a.path.rfind('/') + 1);
    EXPECT_NE(sheets.find(name), std::string::npos) << a.path << " is embedded but no style sheet names it";
  }
}

TEST(EmbeddedAssets, HashListIsExactlyTheScripts) {
  if (table_is_empty()) GTEST_SKIP() << "built without dist/";
  std::multiset<std::string> expected, listed;
  for (const auto& a : asset_table())
    if (content_type_for(a.path) == "text/javascript") expected.insert(script_hash(*decompress(a)));
  for (auto h : script_hashes()) listed.insert(std::string(h));
  EXPECT_FALSE(expected.empty());
  EXPECT_EQ(listed, expected);
}

TEST(EmbeddedAssets, ResolverTable) {
  if (table_is_empty()) GTEST_SKIP() << "built without dist/";
  const std::string script = first_key_ending(".js");
  ASSERT_FALSE(script.empty());
  struct Case {
    std::string request;
    std::string served;
    std::string type;
  };
  const Case cases[] = {
      {"", "/index.html", "text/html"},
      {"/", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/history", "/index.html", "text/html"},  // the page router takes over after a reload
      {"/history/", "/index.html", "text/html"},
      {"/settings/api-keys?tab=1", "/index.html", "text/html"},
      {"/island", "/island.html", "text/html"},
      {"/island.html?x=1#top", "/island.html", "text/html"},
      {"/%69sland.html", "/island.html", "text/html"},
      {script, script, "text/javascript"},
      {script + "?v=2", script, "text/javascript"},
      {"/../index.html", "/index.html", "text/html"},
  };
  for (const auto& c : cases) {
    auto served = serve_asset(c.request);
    ASSERT_TRUE(served) << c.request;
    EXPECT_EQ(served->path, c.served) << c.request;
    EXPECT_EQ(served->content_type, c.type) << c.request;
    EXPECT_EQ(served->is_html, c.type == "text/html") << c.request;
    EXPECT_TRUE(served->body == *decompress(*find_asset(c.served))) << c.request;
  }
  EXPECT_EQ(find_asset("/history"), nullptr);
  EXPECT_EQ(find_asset("/INDEX.HTML"), nullptr);
}

TEST(EmbeddedAssets, PagesShowTheBuiltMarkup) {
  if (table_is_empty()) GTEST_SKIP() << "built without dist/";
  auto index = serve_asset("/")->body;
  EXPECT_NE(index.find("<title>Sorvel</title>"), std::string::npos);
  EXPECT_NE(index.find("id=\"root\""), std::string::npos);
  auto island = serve_asset("/island.html")->body;
  EXPECT_NE(island.find("data-surface=\"island\""), std::string::npos);
  EXPECT_NE(island.find("viewport-fit=cover"), std::string::npos);
}

TEST(EmbeddedAssets, CorruptEntryIsRefusedNotServed) {
  const unsigned char junk[] = {0x01, 0x02, 0x03, 0x04, 0xff, 0xfe};
  EmbeddedAsset bad{"/assets/bad.js", junk, sizeof junk, 100};
  EXPECT_FALSE(decompress(bad).has_value());
  // A size that does not match what the bytes hold is corrupt too.
  if (!table_is_empty()) {
    auto good = *find_asset("/index.html");
    good.size += 1;
    EXPECT_FALSE(decompress(good).has_value());
  }
}

TEST(EmbeddedAssets, PagePolicyCarriesEveryScriptHash) {
  auto ctx = build_app_context_on_own_thread();
  auto csp = page_csp(ctx, "/index.html");
  std::string expected_scripts = "script-src 'self'";
  for (auto h : script_hashes()) expected_scripts += " " + std::string(h);
  EXPECT_NE(csp.find(expected_scripts + ";"), std::string::npos) << csp;
  EXPECT_EQ(csp.rfind("default-src 'self'; connect-src 'self' ", 0), 0u);
  EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos);
  EXPECT_EQ(page_csp(ctx, "/island.html"), csp);
}

TEST(EmbeddedAssets, ContentTypes) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},         {"/assets/main-AbCd1234.js", "text/javascript"},
      {"/assets/globals-x.css", "text/css"}, {"/assets/record-start-1.wav", "audio/wav"},
      {"/assets/a.woff", "font/woff"},       {"/assets/a.woff2", "font/woff2"},
      {"/assets/noext", "application/octet-stream"}, {"/assets.d/x", "application/octet-stream"},
  };
  for (auto [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

TEST(EmbeddedAssets, NormalizesRequestPaths) {
  EXPECT_EQ(normalize_request_path(""), "/index.html");
  EXPECT_EQ(normalize_request_path("/"), "/index.html");
  EXPECT_EQ(normalize_request_path("///"), "/index.html");
  EXPECT_EQ(normalize_request_path("/a/b/"), "/a/b");
  EXPECT_EQ(normalize_request_path("/a%20b?q#f"), "/a b");
  EXPECT_EQ(normalize_request_path("/a%2"), "/a%2");
  EXPECT_EQ(normalize_request_path("island"), "/island");
}

// The embedding tool itself, over small fixtures.
class EmbedTool : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/sorvel-embed-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }
  int run(std::string* output) {
    return sorvel_test_files::run_node("tools/embed-assets.mjs", {dir / "dist", dir / "out.cpp"}, dir / "log", output);
  }
  fs::path dir;
};

TEST_F(EmbedTool, AcceptsABuildWhoseReferencesResolve) {
  if (std::system("node --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no node";
  spit(dir / "dist/index.html",
       "<!doctype html><html><head><script type=\"module\" src=\"/assets/main-1.js\"></script>"
       "<link rel=\"modulepreload\" href=\"/assets/dep-2.js\"><link rel=\"stylesheet\" href=\"/assets/g-3.css\">"
       "<a href=\"https://sorvel.app\">x</a><a href=\"#top\">y</a></head><body><div id=\"root\"></div></body></html>");
  spit(dir / "dist/assets/main-1.js",
       "import{a}from\"./dep-2.js\";const m=()=>import(\"./lazy-4.js\");const d=[\"assets/g-3.css\"];"
       "new URL(\"./record-start-5.wav\",import.meta.url);");
  spit(dir / "dist/assets/dep-2.js", "export const a=1;");
  spit(dir / "dist/assets/lazy-4.js", "export default 2;");
  spit(dir / "dist/assets/record-start-5.wav", std::string("RIFF\0\0\0\0WAVE", 12));
  spit(dir / "dist/assets/g-3.css", "@font-face{src:url(./f-6.woff2) format(\"woff2\"),url('data:font/woff;base64,AA')}");
  spit(dir / "dist/assets/f-6.woff2", "wOF2");
  std::string log;
  ASSERT_EQ(run(&log), 0) << log;
  auto cpp = slurp(dir / "out.cpp");
  for (const char* key : {"\"/index.html\"", "\"/assets/main-1.js\"", "\"/assets/f-6.woff2\"", "\"/assets/g-3.css\""})
    EXPECT_NE(cpp.find(key), std::string::npos) << key;
  // Three scripts, three hashes.
  std::size_t hashes = 0;
  for (auto pos = cpp.find("'sha256-"); pos != std::string::npos; pos = cpp.find("'sha256-", pos + 1)) ++hashes;
  EXPECT_EQ(hashes, 3u);
}

TEST_F(EmbedTool, HashesInlineScriptsPerPage) {
  if (std::system("node --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no node";
  spit(dir / "dist/index.html", "<html><head><script>window.x=1</script><script type=\"application/json\">{}</script>"
                                "</head><body></body></html>");
  spit(dir / "dist/island.html", "<html><body></body></html>");
  std::string log;
  ASSERT_EQ(run(&log), 0) << log;
  auto cpp = slurp(dir / "out.cpp");
  // Only the executable one, under its page.
  EXPECT_NE(cpp.find("{\"/index.html\", \"" + script_hash("window.x=1") + "\"}"), std::string::npos) << cpp;
  EXPECT_EQ(cpp.find("\"/island.html\", \"'sha256-"), std::string::npos);
  EXPECT_EQ(cpp.find(script_hash("{}")), std::string::npos);
}

TEST_F(EmbedTool, FailsOnAReferenceThatResolvesToNothing) {
  if (std::system("node --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no node";
  struct Case {
    const char* file;
    const char* text;
    const char* missing;
  };
  const Case cases[] = {
      {"dist/index.html", "<script type=\"module\" src=\"/assets/gone-1.js\"></script>", "/assets/gone-1.js"},
      {"dist/assets/a-1.js", "import\"./gone-2.js\";", "./gone-2.js"},
      {"dist/assets/a-1.js", "const d=[\"assets/gone-3.css\"];", "assets/gone-3.css"},
      {"dist/assets/s-1.css", "a{background:url(/assets/gone-4.png)}", "/assets/gone-4.png"},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir / "dist");
    spit(dir / "dist/index.html", "<html><body></body></html>");
    spit(dir / c.file, c.text);
    std::string log;
    EXPECT_NE(run(&log), 0) << c.file;
    EXPECT_NE(log.find(c.missing), std::string::npos) << log;
  }
}

TEST_F(EmbedTool, FailsOnAFontNoPageWouldFetch) {
  if (std::system("node --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no node";
  struct Case {
    const char* css;
    const char* unfetched;  // null: the build is accepted
  };
  const Case cases[] = {
      {"@font-face{src:url(./f-1.woff2) format(\"woff2\")}", "/assets/f-2.woff"},
      // Every view reads woff2, so what follows it in a face is never asked for.
      {"@font-face{src:url(./f-1.woff2) format(\"woff2\"),url(./f-2.woff) format(\"woff\")}", "/assets/f-2.woff"},
      {"@font-face{src:url(data:font/woff2;base64,d09GMg==) format(\"woff2\"),url(./f-2.woff) format(\"woff\")}"
       "@font-face{src:url(./f-1.woff2)}",
       "/assets/f-2.woff"},
      {"/* @font-face{src:url(./f-2.woff)} */@font-face{src:url(./f-1.woff2)}", "/assets/f-2.woff"},
      // Named first somewhere, it may be fetched.
      {"@font-face{src:url(./f-1.woff2)}@font-face{src:url(./f-2.woff) format(\"woff\")}", nullptr},
      {"@font-face{src:url(./f-2.woff) format(\"woff\"),url(./f-1.woff2) format(\"woff2\")}", nullptr},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir / "dist");
    spit(dir / "dist/index.html", "<html><head><link rel=\"stylesheet\" href=\"/assets/g-1.css\"></head></html>");
    spit(dir / "dist/assets/g-1.css", c.css);
    spit(dir / "dist/assets/f-1.woff2", "wOF2");
    spit(dir / "dist/assets/f-2.woff", "wOFF");
    std::string log;
    int status = run(&log);
    if (!c.unfetched) {
      EXPECT_EQ(status, 0) << c.css << "\n" << log;
      continue;
    }
    EXPECT_NE(status, 0) << c.css;
    EXPECT_NE(log.find(c.unfetched), std::string::npos) << c.css << "\n" << log;
    EXPECT_EQ(log.find("/assets/f-1.woff2"), std::string::npos) << c.css << "\n" << log;
  }
}
