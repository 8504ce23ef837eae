/*
 * Checks that a machine identifier comes from the first usable file in a list, and that its
 * fingerprint is taken from that same text. Both tests write their own files in a temporary
 * directory and pass the paths in, so the host's real identifier plays no part.
 */
#include "fakes/fake_app.h"
#include "lib/fingerprint.h"
#include "platform/machine_id.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace sorvel_desktop_lib;
namespace fs = std::filesystem;

TEST(MachineId, ReadsTheFirstFileWithOneLineFeedRemoved) {
  sorvel_desktop_lib::testing::TempDir dir;
  auto first = dir.path() / "machine-id";
  auto second = dir.path() / "dbus-machine-id";
  struct Case {
    std::optional<std::string> first, second;
    std::optional<std::string> id;  // nothing: an error
  };
  const Case cases[] = {
      {"abc\n", "zzz\n", "abc"},
      {"abc", std::nullopt, "abc"},
      {"abc\n\n", std::nullopt, "abc\n"},  // only the file's own line end goes
      {"ABC \r\n", std::nullopt, "ABC \r"},
      {std::nullopt, "fallback\n", "fallback"},
      {"\n", "fallback\n", "fallback"},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // A file left over from the previous row would supply an identifier where this row expects
    // none.
    fs::remove(first);
    fs::remove(second);
    // Binary mode keeps line ends byte for byte on every platform, and the temporary stream closes
    // at the end of the statement, so the text is on disk before the read.
    if (c.first) std::ofstream(first, std::ios::binary) << *c.first;
    if (c.second) std::ofstream(second, std::ios::binary) << *c.second;
    auto id = platform::read_machine_id_from(std::vector<fs::path>{first, second});
    ASSERT_EQ(id.ok(), c.id.has_value()) << (id ? *id : id.error());
    if (c.id) {
      EXPECT_EQ(*id, *c.id);
    } else {
      // When no file yields an identifier, the error has to name both paths tried.
      EXPECT_NE(id.error().find(first.string()), std::string::npos) << id.error();
      EXPECT_NE(id.error().find(second.string()), std::string::npos) << id.error();
    }
  }
}

TEST(MachineId, FingerprintOfTheFileIsTheDigestOfItsLine) {
  sorvel_desktop_lib::testing::TempDir dir;
  auto file = dir.path() / "machine-id";
  std::ofstream(file, std::ios::binary) << "abc\n";
  auto fp = machine_fingerprint([&]() -> Result<std::string> { return platform::read_machine_id_from(std::vector<fs::path>{file}); });
  ASSERT_TRUE(fp);
  // The digest covers just the three bytes abc; with the line feed kept it would be a different
  // value.
  EXPECT_EQ(*fp, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}
