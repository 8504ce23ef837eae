// Our Json's objects behave as nlohmann's ordered objects do (insertion order,
// a repeated key keeps its first place and its last value), through every
// operation that adds, finds or removes keys, on both sides of the size where
// the index takes over.
#include "core/json.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

using namespace sorvel_desktop_lib;

namespace {

using Reference = nlohmann::ordered_json;

// The same random run of operations on both types; they must agree after each.
void differential_run(unsigned seed, int operations, int key_space) {
  std::mt19937 random(seed);
  Json ours = Json::object();
  Reference theirs = Reference::object();
  auto key = [&] { return "k" + std::to_string(random() % key_space); };
  for (int step = 0; step < operations; ++step) {
    const std::string k = key();
    const int value = static_cast<int>(random() % 1000);
    switch (random() % 8) {
      case 0:
      case 1:
        ours[k] = value;
        theirs[k] = value;
        break;
      case 2:
        ours.emplace(k, value);
        theirs.emplace(k, value);
        break;
      case 3:
        ASSERT_EQ(ours.erase(k), theirs.erase(k)) << k;
        break;
      case 4: {
        auto a = ours.find(k);
        auto b = theirs.find(k);
        ASSERT_EQ(a == ours.end(), b == theirs.end()) << k;
        if (a != ours.end()) {
          ASSERT_EQ(a->get<int>(), b->get<int>()) << k;
          // Erasing through the iterator moves the later keys up.
          if (value % 3 == 0) {
            ours.erase(a);
            theirs.erase(b);
          }
        }
        break;
      }
      case 5:
        ASSERT_EQ(ours.contains(k), theirs.contains(k)) << k;
        ASSERT_EQ(ours.count(k), theirs.count(k)) << k;
        break;
      case 6: {
        // Merging another object: existing keys keep their place.
        Json patch = Json::object();
        Reference patch_ref = Reference::object();
        for (int i = 0; i < 3; ++i) {
          std::string pk = key();
          patch[pk] = value + i;
          patch_ref[pk] = value + i;
        }
        ours.update(patch);
        theirs.update(patch_ref);
        break;
      }
      default:
        if (value % 50 == 0) {
          ours.clear();
          theirs.clear();
        }
        break;
    }
    ASSERT_EQ(ours.size(), theirs.size()) << "step " << step;
  }
  EXPECT_EQ(ours.dump(), theirs.dump());
  // Copies and round trips keep the order and stay searchable.
  Json copy = ours;
  Json reparsed = Json::parse(ours.dump());
  EXPECT_EQ(copy, ours);
  EXPECT_EQ(reparsed, ours);
  for (auto it = theirs.begin(); it != theirs.end(); ++it) {
    ASSERT_TRUE(copy.contains(it.key())) << it.key();
    ASSERT_EQ(reparsed.at(it.key()), Json(it.value().get<int>())) << it.key();
  }
}

TEST(JsonObject, AgreesWithNlohmannsOrderedObjectThroughEveryKeyOperation) {
  struct Case {
    const char* name;
    int operations;
    int key_space;
  };
  // Few keys stay below the index; many keys grow, shrink and regrow it.
  for (const Case& c : {Case{"a handful of keys", 2000, 10}, Case{"around the index's threshold", 4000, 24},
                        Case{"hundreds of keys", 20000, 600}}) {
    for (unsigned seed = 1; seed <= 3; ++seed) {
      SCOPED_TRACE(::testing::Message() << c.name << ", seed " << seed);
      differential_run(seed, c.operations, c.key_space);
    }
  }
}

TEST(JsonObject, ParsingKeepsTheWireOrderAndARepeatedKeysLastValue) {
  std::string text = "{";
  for (int i = 40000; i > 0; --i) text += "\"key" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += R"("key7":"again","last":true})";
  auto parsed = parse_json(text);
  ASSERT_TRUE(parsed) << parsed.error();
  ASSERT_EQ(parsed->size(), 40001u);
  EXPECT_EQ(parsed->begin().key(), "key40000");
  EXPECT_EQ((*parsed)["key7"], "again");
  // The repeated key stayed where it first came.
  auto it = parsed->begin();
  std::advance(it, 40000 - 7);
  EXPECT_EQ(it.key(), "key7");
  EXPECT_EQ(std::prev(parsed->end()).key(), "last");
  EXPECT_EQ(parsed->dump(), Json::parse(parsed->dump()).dump());
}

}  // namespace
