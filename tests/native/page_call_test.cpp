// Reading a page's call message, and how much of a page's value an error
// text repeats.
#include "fakes/fake_app.h"
#include "lib/command_table.h"
#include "lib/router.h"
#include "shell/commands/dispatch.h"
#include "shell/runtime/quoting.h"
#include "shell/runtime/call.h"

#include <gtest/gtest.h>

#include <string>

using namespace sorvel_desktop_lib;
using namespace sorvel_desktop_lib::testing;
using shell::runtime::parse_call;

namespace {

// {"id":1,"cmd":<cmd>,"args":{<key>:<depth levels of kind>}} built as text:
// a Json value this deep could not even be destroyed safely.
std::string deep_call(std::string_view cmd, std::string_view key, int depth, char open, char close) {
  std::string inner = open == '{' ? R"({"v":)" : "[";
  std::string text = R"({"id":1,"cmd":")" + std::string(cmd) + R"(","args":{")" + std::string(key) + R"(":)";
  text.reserve(text.size() + depth * (inner.size() + 1) + 8);
  for (int i = 0; i < depth; ++i) text += inner;
  text += "0";
  text.append(depth, close);
  return text + "}}";
}

}  // namespace

TEST(PageCall, DeepNestingIsRefusedNamingTheCommandAndArgument) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  };
  const std::string too_deep = "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
  const Case cases[] = {
      {"objects 10,000 deep", deep_call("no_such_command", "payload", 10000, '{', '}'),
       "invalid args `payload` for command `no_such_command`: " + too_deep},
      {"arrays 50,000 deep", deep_call("store|set", "value", 50000, '[', ']'),
       "invalid args `value` for command `store|set`: " + too_deep},
      {"just past the bound", deep_call("launch_set", "enabled", kMaxJsonDepth - 1, '[', ']'),
       "invalid args `enabled` for command `launch_set`: " + too_deep},
      {"args itself deep", R"({"id":1,"cmd":"x","args":)" + std::string(20000, '[') + std::string(20000, ']') + "}",
       "invalid args for command `x`: " + too_deep},
      {"deep before the command is known", R"({"id":1,"args":)" + std::string(20000, '[') + std::string(20000, ']') + "}",
       "malformed call"},
      {"a lone high surrogate", R"({"id":1,"cmd":"secrets_get","args":{"x":1,"provider":"a\ud800b"}})",
       "invalid args `provider` for command `secrets_get`: a string holds a lone surrogate"},
      {"a lone low surrogate, nested", R"({"id":1,"cmd":"dialog|save","args":{"options":{"title":["\udc00"]}}})",
       "invalid args `options` for command `dialog|save`: a string holds a lone surrogate"},
      {"a lone surrogate in the name", R"({"id":1,"cmd":"a\ud800","args":{}})", "malformed call"},
      {"cut off", R"({"id":1,"cmd":"launch_set","args":{"enabled":tr)",
       "invalid args `enabled` for command `launch_set`: not valid JSON"},
      {"not JSON", "call me", "malformed call"},
  };
  for (const auto& c : cases) {
    auto call = parse_call(c.text);
    ASSERT_FALSE(call) << c.name;
    EXPECT_EQ(call.error(), c.error) << c.name;
  }
}

TEST(PageCall, NestingWithinTheBoundReachesTheCommand) {
  // The message and its args object take two of the levels.
  auto call = parse_call(deep_call("launch_set", "enabled", kMaxJsonDepth - 2, '[', ']'));
  ASSERT_TRUE(call) << call.error();
  EXPECT_EQ(call->cmd, "launch_set");
  EXPECT_TRUE(call->args["enabled"].is_array());
}

TEST(PageCall, ReadsIdCommandAndArguments) {
  struct Case {
    const char* text;
    const char* cmd;
    Json args;  // null: refused as malformed
  };
  const Case cases[] = {
      {R"({"id":7,"cmd":"store|get","args":{"rid":3,"key":"k"}})", "store|get", {{"rid", 3}, {"key", "k"}}},
      {R"({"id":7,"cmd":"fingerprint_get"})", "fingerprint_get", Json::object()},
      {R"({"id":7,"cmd":"fingerprint_get","args":null})", "fingerprint_get", Json::object()},
      {R"({"cmd":"fingerprint_get","args":{}})", "", nullptr},
      {R"({"id":"7","cmd":"fingerprint_get"})", "", nullptr},
      {R"({"id":7,"cmd":5})", "", nullptr},
      {R"([7,"fingerprint_get"])", "", nullptr},
  };
  for (const auto& c : cases) {
    auto call = parse_call(c.text);
    if (c.args.is_null()) {
      ASSERT_FALSE(call) << c.text;
      EXPECT_EQ(call.error(), "malformed call") << c.text;
      continue;
    }
    ASSERT_TRUE(call) << c.text << ": " << call.error();
    EXPECT_EQ(call->id, 7) << c.text;
    EXPECT_EQ(call->cmd, c.cmd);
    EXPECT_EQ(call->args, c.args) << c.text;
  }
}

TEST(ErrorQuote, LongValuesAreCutOnACharacterBoundaryAndSayTheirSize) {
  EXPECT_EQ(shell::cut_text("short"), "short");
  EXPECT_EQ(shell::quoted("say \"hi\""), R"("say \"hi\"")");
  // Two-byte characters: a cut through the middle of one steps back to its start.
  std::string accents;
  for (int i = 0; i < 300; ++i) accents += "é";
  for (const auto& cut : {shell::cut_text(accents), shell::quoted(accents)}) {
    EXPECT_LT(cut.size(), shell::kQuotedLimit + 40) << cut;
    EXPECT_NE(cut.find("(600 bytes)"), std::string::npos) << cut;
    EXPECT_EQ(cut.find("é"), cut.find_first_not_of('"'));
    // Still valid UTF-8: every byte is a whole character's part.
    EXPECT_NO_THROW((void)Json(cut).dump()) << cut;
  }
}

TEST(ErrorQuote, EveryErrorTextIsBoundedWhateverItRepeats) {
  const std::string big(1 << 20, 'v');
  std::string accents;
  for (int i = 0; i < 300; ++i) accents += "é";
  struct Case {
    std::string text;
    std::string starts;  // what survives in front
    std::string ends;    // and at the end
  };
  const std::vector<Case> cases = {
      {"device not found: " + big, "device not found: vvv", "(1048594 bytes)"},
      {"unknown variant `" + big + "`, expected one of", "unknown variant `vvv", "(1048576 bytes), expected one of"},
      {"url \"" + big + "\" is not allowed", "url \"vvv", "(1048576 bytes) is not allowed"},
      {"two: \"" + big + "\" and `" + big + "`", "two: \"vvv", "`… (1048576 bytes)"},
      {"never closed \"" + big, "never closed \"vvv", "(1048576 bytes)"},
      // An escaped quote does not end the run, and the cut never splits an escape.
      {"value \"" + std::string(199, 'a') + "\\\"" + big + "\" refused", "value \"aaa", "(1048777 bytes) refused"},
      {"name \"" + accents + "\"", "name \"é", "(600 bytes)"},
  };
  for (const auto& c : cases) {
    std::string out = shell::bounded_error(c.text);
    EXPECT_LE(out.size(), shell::kErrorLimit + 40) << out.substr(0, 300);
    EXPECT_EQ(out.rfind(c.starts, 0), 0u) << out.substr(0, 300);
    EXPECT_TRUE(out.ends_with(c.ends)) << out.substr(out.size() > 300 ? out.size() - 300 : 0);
    EXPECT_NO_THROW((void)Json(out).dump()) << "not UTF-8: " << out.substr(0, 300);
  }
  // Short texts and short quoted values pass unchanged.
  for (std::string text : {"store name \"a/../b\" leaves the application-data folder",
                           "invalid args `label` for command `window|hide`: expected a string"})
    EXPECT_EQ(shell::bounded_error(text), text);
}

TEST(ErrorQuote, RouterErrorsNeverEchoAHugeValue) {
  FakeApp app;
  const std::string huge(5 * 1024 * 1024, 'x');
  struct Case {
    std::string name;
    Json args;
  };
  const Case cases[] = {
      {"launch_set", {{"enabled", huge}}},
      {"microphone_start", {{"sampleRate", huge}, {"channel", "__sorvel_channel__:1"}}},
      {"microphone_start", {{"sampleRate", 16000}, {"channel", huge}}},
      {huge, Json::object()},
      {huge + "|x", Json::object()},
  };
  for (const auto& c : cases) {
    auto reply = std::make_shared<RecordingReply>();
    // As the runtime does: a facility key to the shell's own dispatch, any other name to the router.
    shell::Invocation call{c.name, c.args, "main", true, reply};
    if (shell::is_facility_key(c.name))
      shell::dispatch_facility(app, std::move(call));
    else
      invoke_router(app, std::move(call));
    ASSERT_TRUE(reply->settled());
    ASSERT_FALSE(reply->ok());
    EXPECT_LT(reply->error().size(), 400u) << reply->error().substr(0, 300);
    EXPECT_NE(reply->error().find(" bytes)"), std::string::npos) << reply->error().substr(0, 300);
  }
}
