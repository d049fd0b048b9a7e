// The argument kinds of the command glue and the answers they give, case by case.
#include "app/command_table.h"

#include <gtest/gtest.h>

#include "app/call_probe.h"

namespace quillmere::app {
namespace {

using nlohmann::json;
using quillmere::testing::CallProbe;

// Runs a table of calls through dispatch and compares each answer with the exact value or error
// text expected. One shared CommandTable holds small handlers that between them use required and
// optional keys, injected values, managed state and channels. Each GlueCase names a command and a
// payload, and the Answers test sends it through a CallProbe with a fresh ManagedState. The
// handlers return what they were given, or something worked out from it, so a successful answer
// also shows that the arguments arrived intact.
struct Unregistered {};
// The one state type that the test manages; its starting value is the 41 that the StateManaged
// case expects.
struct Counter {
  int value = 41;
};

// One call and its expected answer. value holds the command's result when ok is true and the error
// text when it is false.
struct GlueCase {
  // Becomes part of the test's name, so it must be unique among the cases and free of spaces and
  // punctuation.
  const char* name;
  const char* command;
  // Only a pointer is kept, so the text must outlive the tests. Literals do, and so do the
  // namespace-level strings whose c_str() is passed below.
  const char* payload;
  // Marks the payload as plain bytes instead of JSON text. Commands that read a key then fail,
  // while those that take nothing from the body still run.
  bool raw_bytes;
  bool ok;
  json value;
};

class GlueTest : public ::testing::TestWithParam<GlueCase> {
 protected:
  // Built on first use and shared by all cases. Registration closes when the initialising lambda
  // returns, so commands have to be added inside it.
  static CommandTable& table() {
    static CommandTable* t = [] {
      auto* t = new CommandTable();
      ModuleRegistration as_test(*t, "test", quillmere::testing::every_owner());
      // The descriptors after the handler match its parameters by position and are read in that
      // order; with both keys missing, only workspaceId is reported.
      t->add("delete_workspace",
             [](std::string id, bool cascade) { return id + (cascade ? "+cascade" : ""); },
             arg<std::string>("workspaceId"), arg<bool>("cascadeDistantChildren"));
      // An absent key and an explicit null both arrive as an empty optional and give "none", but a
      // value of the wrong type is still an error.
      t->add("get_login_info", [](std::optional<std::string> hint) { return hint ? json(*hint) : json("none"); },
             opt<std::string>("hint"));
      // Both arguments come from the call's surroundings, not its body, so this command works even
      // with a bytes payload.
      t->add("list_dev_servers", [](AppHandlePtr, std::string webview) { return webview; }, app_handle(), webview());
      t->add("initialize_instance", [] { return std::string("ran"); });
      // A handler that returns nothing is answered with a successful null.
      t->add("logout", [](std::string) {}, arg<std::string>("who"));
      // The failure text reaches the caller as it stands, without the prefix that argument errors
      // get.
      t->add("login", [](std::string) -> Result<int> { return fail("Invalid password."); }, arg<std::string>("password"));
      // No case manages an Unregistered, so the call fails before the handler runs, although its
      // key is valid.
      t->add("set_secret", [](std::shared_ptr<Unregistered>, std::string) { return 1; },
             state<Unregistered>("vault"), arg<std::string>("key"));
      // The test manages its Counter under the name "counter", yet this lookup labelled "vault"
      // finds it, so the label does not select the state. It does appear in the error text when
      // the state is missing.
      t->add("get_secret", [](std::shared_ptr<Counter> c) { return c->value; }, state<Counter>("vault"));
      t->add("dev_chat_stream_mock", [](Channel ch) { return ch.id(); }, channel("onStream"));
      // Adds the list's length to the integer, so one number proves both arguments: 80 columns and
      // two tags give 82.
      t->add("pty_resize", [](std::uint32_t cols, std::vector<std::string> tags) { return cols + tags.size(); },
             arg<std::uint32_t>("cols"), arg<std::vector<std::string>>("tags"));
      return t;
    }();
    return *t;
  }
};

TEST_P(GlueTest, Answers) {
  const GlueCase& c = GetParam();
  ManagedState state;
  state.manage("counter", std::make_shared<Counter>());
  CallProbe probe;
  // Dispatch must return true even for cases that expect an error, since bad arguments are
  // answered and not refused. The context has no pool, so the answer must not depend on one.
  ASSERT_TRUE(table().dispatch(probe.call(c.command, c.payload, c.raw_bytes), CommandContext{nullptr, &state, nullptr}));
  auto answer = probe.wait();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->ok, c.ok);
  EXPECT_EQ(answer->value, c.value) << answer->value.dump();
  EXPECT_EQ(probe.count(), 1u);
}

// Shared by the cases where the key is absent, spelled in another case, or looked for in an array
// or a number: a body that is not an object counts as one without the key.
const std::string kMissingId =
    "invalid args `workspaceId` for command `delete_workspace`: command delete_workspace missing required key workspaceId";

// A body nested deeper than the reader allows: the reader's error is the reason, for required
// and optional keys alike, never "missing required key".
const std::string kTooDeep = R"({"workspaceId":)" + std::string(200, '[') + std::string(200, ']') + "}";
// The reported column is the prefix length plus 128, the bracket at which the reader gives up.
// Here the prefix has 8 characters, giving column 136; the workspaceId prefix has 15, giving 143.
const std::string kTooDeepHint = R"({"hint":)" + std::string(200, '[') + std::string(200, ']') + "}";

// The error for a string that is not a valid channel value. It carries no "invalid args" prefix,
// unlike the error for a number or a missing key.
std::string bad_channel(const std::string& v) { return "invalid channel value `" + v + "`, expected a string in the `__CHANNEL__:ID` format"; }

// Channel ids are bounded by 32 bits: 4294967295 is accepted, even with one leading plus, and
// 4294967296 is refused. Null is a type error for a required key, though an optional one accepts
// it.
INSTANTIATE_TEST_SUITE_P(
    Cases, GlueTest,
    ::testing::Values(
        GlueCase{"Valid", "delete_workspace", R"({"workspaceId":"w","cascadeDistantChildren":true,"extra":1})", false, true, "w+cascade"},
        GlueCase{"MissingKey", "delete_workspace", R"({"cascadeDistantChildren":true})", false, false, kMissingId},
        GlueCase{"FirstFailingArgumentOnly", "delete_workspace", R"({})", false, false, kMissingId},
        GlueCase{"KeyCaseMatters", "delete_workspace", R"({"workspaceid":"w","cascadeDistantChildren":true})", false, false, kMissingId},
        GlueCase{"NullIsWrongType", "delete_workspace", R"({"workspaceId":null})", false, false,
                 "invalid args `workspaceId` for command `delete_workspace`: invalid type: null, expected a string"},
        GlueCase{"SecondArgumentWrongType", "delete_workspace", R"({"workspaceId":"w","cascadeDistantChildren":"yes"})", false, false,
                 "invalid args `cascadeDistantChildren` for command `delete_workspace`: invalid type: string \"yes\", expected a boolean"},
        GlueCase{"ArrayBody", "delete_workspace", R"([1,2])", false, false, kMissingId},
        GlueCase{"NumberBody", "delete_workspace", R"(12)", false, false, kMissingId},
        GlueCase{"UnparsableBody", "delete_workspace", R"({"workspaceId":)", false, false,
                 "invalid args `workspaceId` for command `delete_workspace`: EOF while parsing a value at line 1 column 15"},
        GlueCase{"BodyTooDeep", "delete_workspace", kTooDeep.c_str(), false, false,
                 "invalid args `workspaceId` for command `delete_workspace`: recursion limit exceeded at line 1 column 143"},
        GlueCase{"OptionalOnBodyTooDeep", "get_login_info", kTooDeepHint.c_str(), false, false,
                 "invalid args `hint` for command `get_login_info`: recursion limit exceeded at line 1 column 136"},
        GlueCase{"BytesPayload", "delete_workspace", "\x01\x02", true, false,
                 "invalid args `workspaceId` for command `delete_workspace`: command delete_workspace expected a value "
                 "for key workspaceId but the IPC call used a bytes payload"},
        GlueCase{"OptionalAbsent", "get_login_info", R"({})", false, true, "none"},
        GlueCase{"OptionalNull", "get_login_info", R"({"hint":null})", false, true, "none"},
        GlueCase{"OptionalGiven", "get_login_info", R"({"hint":"h"})", false, true, "h"},
        GlueCase{"OptionalOnNonObjectBody", "get_login_info", R"("text")", false, true, "none"},
        GlueCase{"OptionalWrongType", "get_login_info", R"({"hint":3})", false, false,
                 "invalid args `hint` for command `get_login_info`: invalid type: integer `3`, expected a string"},
        GlueCase{"OptionalOnBytesPayload", "get_login_info", "raw", true, false,
                 "invalid args `hint` for command `get_login_info`: command get_login_info expected a value for key "
                 "hint but the IPC call used a bytes payload"},
        GlueCase{"InjectedOnlyOnBytesPayload", "list_dev_servers", "raw", true, true, "main"},
        GlueCase{"NoArgumentsOnBytesPayload", "initialize_instance", "raw", true, true, "ran"},
        GlueCase{"NoArgumentsOnAnyBody", "initialize_instance", "[1]", false, true, "ran"},
        GlueCase{"NothingAnswersNull", "logout", R"({"who":"me"})", false, true, nullptr},
        GlueCase{"CommandErrorText", "login", R"({"password":"p"})", false, false, "Invalid password."},
        GlueCase{"StateNotManaged", "set_secret", R"({"key":"k"})", false, false,
                 "state not managed for field `vault` on command `set_secret`. Register this state with the "
                 "application before the command is used."},
        GlueCase{"StateManaged", "get_secret", R"({})", false, true, 41},
        GlueCase{"Channel", "dev_chat_stream_mock", R"({"onStream":"__CHANNEL__:12"})", false, true, 12},
        GlueCase{"ChannelPlus", "dev_chat_stream_mock", R"({"onStream":"__CHANNEL__:+4294967295"})", false, true, 4294967295u},
        GlueCase{"ChannelNoPrefix", "dev_chat_stream_mock", R"({"onStream":"12"})", false, false, bad_channel("12")},
        GlueCase{"ChannelEmptyNumber", "dev_chat_stream_mock", R"({"onStream":"__CHANNEL__:"})", false, false, bad_channel("__CHANNEL__:")},
        GlueCase{"ChannelTooLarge", "dev_chat_stream_mock", R"({"onStream":"__CHANNEL__:4294967296"})", false, false,
                 bad_channel("__CHANNEL__:4294967296")},
        GlueCase{"ChannelTwoPlus", "dev_chat_stream_mock", R"({"onStream":"__CHANNEL__:++1"})", false, false, bad_channel("__CHANNEL__:++1")},
        GlueCase{"ChannelAsNumber", "dev_chat_stream_mock", R"({"onStream":12})", false, false,
                 "invalid args `onStream` for command `dev_chat_stream_mock`: invalid type: integer `12`, expected a string"},
        GlueCase{"ChannelMissing", "dev_chat_stream_mock", R"({})", false, false,
                 "invalid args `onStream` for command `dev_chat_stream_mock`: command dev_chat_stream_mock missing required key onStream"},
        GlueCase{"UnsignedNegative", "pty_resize", R"({"cols":-1,"tags":[]})", false, false,
                 "invalid args `cols` for command `pty_resize`: invalid value: integer `-1`, expected u32"},
        GlueCase{"ListElementWrongType", "pty_resize", R"({"cols":80,"tags":["a",1]})", false, false,
                 "invalid args `tags` for command `pty_resize`: invalid type: integer `1`, expected a string"},
        GlueCase{"ListAndInteger", "pty_resize", R"({"cols":80,"tags":["a","b"]})", false, true, 82}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillmere::app
