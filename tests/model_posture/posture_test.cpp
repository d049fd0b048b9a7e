// The model posture on its thresholds, the tool-usage scan of recent chats, and both commands
// through the headless runner.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "chat_store/action_log.h"
#include "codec/nlohmann_bridge.h"
#include "model_catalog/local_services.h"
#include "model_posture/posture.h"
#include "model_posture/tool_usage.h"
#include "support/qm_invoke_run.h"
#include "support/temp_dir.h"

namespace quillmere::model_posture {
namespace {

using testing::write_file;

class Posture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each id covers one registry outcome: 2.0 is light, 4.0 is full, 0.0 counts as an unknown
    // size and is full, and "tts" is full however small. Returning nullopt sends the resolver on
    // to the installed files.
    model_catalog::set_local_services({.suggested_by_id = [](std::string_view id) -> std::optional<model_catalog::SuggestedModel> {
      if (id == "reg-2b") return model_catalog::SuggestedModel{.model_type = "chat", .params_b = 2.0};
      if (id == "reg-4b") return model_catalog::SuggestedModel{.model_type = "chat", .params_b = 4.0};
      if (id == "reg-0b") return model_catalog::SuggestedModel{.model_type = "chat", .params_b = 0.0};
      if (id == "reg-tts") return model_catalog::SuggestedModel{.model_type = "tts", .params_b = 0.5};
      return std::nullopt;
    }});
  }
  // The services are set for the whole process, so the lambda is replaced by an empty set before
  // another suite can meet it.
  void TearDown() override { model_catalog::set_local_services({}); }
  // The text is written as given, with no JSON check, which lets a test install a cut-off
  // manifest.
  void manifest(const std::string& id, const std::string& json) {
    write_file(dir_.data() / "models" / "user" / id / "store-manifest.json", json);
  }
  testing::TempDataDir dir_;
};

TEST_F(Posture, ThresholdsOfRegistryAndInstalledModels) {
  // These two manifests sit on either side of the limit: 2599999999 bytes is light and 2600000000
  // is already full, so the comparison is strictly less than.
  manifest("small", R"({"model_type":"chat","total_bytes":2599999999,"other":1})");
  manifest("bound", R"({"model_type":"chat","total_bytes":2600000000})");
  manifest("sizeless", R"({"model_type":"chat"})");
  manifest("zero", R"({"model_type":"chat","total_bytes":0})");
  manifest("voice", R"({"model_type":"tts","total_bytes":1000})");
  manifest("broken", R"({"model_type":"chat","total_bytes":)");
  manifest("reg-tts", R"({"model_type":"chat","total_bytes":1000})");  // the registry decides, not the files
  struct Case {
    std::string provider, model;
    ModelPosture expected;
  };
  // Light needs the exact provider "local", a chat model and a known size under the limit. Every
  // doubtful case (no size, size 0, unreadable manifest, absent model, an id with path parts)
  // falls to full.
  const Case cases[] = {
      {"openai", "small", ModelPosture::kFull},   {"Local", "small", ModelPosture::kFull},
      {"local", "reg-2b", ModelPosture::kLight},  {"local", "reg-4b", ModelPosture::kFull},
      {"local", "reg-0b", ModelPosture::kFull},   {"local", "reg-tts", ModelPosture::kFull},
      {"local", "small", ModelPosture::kLight},   {"local", "bound", ModelPosture::kFull},
      {"local", "sizeless", ModelPosture::kFull}, {"local", "zero", ModelPosture::kFull},
      {"local", "voice", ModelPosture::kFull},    {"local", "broken", ModelPosture::kFull},
      {"local", "absent", ModelPosture::kFull},   {"local", "../models/user/small", ModelPosture::kFull},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_posture_at(dir_.located(), c.provider, c.model), c.expected) << c.provider << " " << c.model;
    // This form takes no directory and has to find the data directory itself, and it must agree
    // with the form above on each row.
    EXPECT_EQ(resolve_posture(c.provider, c.model), c.expected) << c.provider << " " << c.model;
  }
  EXPECT_EQ(installed_chat_weights_bytes(dir_.located(), "small"), 2599999999u);
  // The voice manifest does state 1000 bytes, but its type is not chat, so no weight is reported.
  EXPECT_EQ(installed_chat_weights_bytes(dir_.located(), "voice"), std::nullopt);
  EXPECT_EQ(resolve_model_posture("local", "reg-2b"), (ModelPostureAnswer{ModelPosture::kLight, 2.0}));
  EXPECT_EQ(resolve_model_posture("local", "unknown"), (ModelPostureAnswer{ModelPosture::kFull, 0.0}));
  EXPECT_EQ(codec::write_compact(ModelPostureAnswer{ModelPosture::kLight, 2.5}), R"({"posture":"light","params_b":2.5})");
}

// Wraps one step's JSON as a log event; the first field is the same "t1" for each step.
chat_store::ActionLogEvent step(nlohmann::json value) {
  return chat_store::StepAppended{"t1", codec::from_json(value)};
}

// Twenty chats are made and just the newest fifteen may be counted, which leaves out s0 to s4.
TEST_F(Posture, ToolUsageCountsTheFifteenNewestChats) {
  EXPECT_TRUE(scan_tool_usage(dir_.located(), "nova").empty());
  const fs::path chats = dir_.data() / "agents" / "nova" / "Chats";
  // Starting 100 hours back keeps all twenty stamps in the past, the last being base plus 19
  // hours.
  const auto base = fs::file_time_type::clock::now() - std::chrono::hours(100);
  for (int i = 0; i < 20; ++i) {
    const fs::path session = chats / ("s" + std::to_string(i));
    fs::create_directories(session);
    // Only the first event may count: two read_file calls and one tool named after the chat. The
    // others must be passed over without ending the scan: a step of another type, calls that are
    // no list, a name that is no string, a call without a name, and a call update.
    chat_store::append_action_log_events(
        session, {step({{"type", "tool_calls"}, {"calls", {{{"name", "read_file"}}, {{"name", "read_file"}}, {{"name", "t" + std::to_string(i)}}}}}),
                  step({{"type", "text"}, {"calls", {{{"name", "ignored"}}}}}),
                  step({{"type", "tool_calls"}, {"calls", "not a list"}}),
                  step({{"type", "tool_calls"}, {"calls", {{{"name", 5}}, {{"other", "x"}}}}}),
                  chat_store::CallUpdated{"c", codec::from_json(nlohmann::json{{"name", "ignored"}})}});
    // s0 is the oldest, s19 the newest.
    fs::last_write_time(session, base + std::chrono::hours(i));
  }
  // The plain file is newer than every chat folder. If it took one of the fifteen places, s5 would
  // drop out and both counts below would be off.
  write_file(chats / "stray-file", "x");
  const ToolUsage usage = scan_tool_usage(dir_.located(), "nova");
  // Fifteen chats with two read_file calls each give 30, and t5 to t19 appear once each.
  ToolUsage expected = {{"read_file", 30}};
  for (int i = 5; i < 20; ++i) expected["t" + std::to_string(i)] = 1;
  EXPECT_EQ(usage, expected);
  EXPECT_TRUE(scan_tool_usage(dir_.located(), "../nova").empty());
}

TEST_F(Posture, CommandsThroughTheRunner) {
  manifest("small", R"({"model_type":"chat","total_bytes":1000})");
  fs::create_directories(dir_.data() / "agents" / "nova" / "Chats" / "s1");
  chat_store::append_action_log_events(dir_.data() / "agents" / "nova" / "Chats" / "s1",
                                       {step({{"type", "tool_calls"}, {"calls", {{{"name", "web_search"}}}}})});
  // One command per line goes in, and one answer line per command comes back in the same order.
  auto run = testing::run_qm_invoke_text(
      dir_.root(), "",
      R"({"cmd":"resolve_model_posture","args":{"providerId":"local","modelId":"small"}})" "\n"
      R"({"cmd":"resolve_model_posture","args":{"providerId":"openai","modelId":"small"}})" "\n"
      R"({"cmd":"agent_tool_usage","args":{"agentname":"nova"}})" "\n"
      R"({"cmd":"agent_tool_usage","args":{"agentname":"nobody"}})" "\n");
  ASSERT_EQ(WEXITSTATUS(run.status), 0) << run.err;
  auto lines = testing::json_lines_of(run.out);
  ASSERT_EQ(lines.size(), 4u) << run.out;
  // The light posture comes from the 1000 bytes in the manifest; a manifest gives no parameter
  // count, so params_b stays 0.0.
  EXPECT_EQ(lines[0], nlohmann::json::parse(R"({"ok":{"posture":"light","params_b":0.0}})"));
  EXPECT_EQ(lines[1], nlohmann::json::parse(R"({"ok":{"posture":"full","params_b":0.0}})"));
  EXPECT_EQ(lines[2], nlohmann::json::parse(R"({"ok":{"web_search":1}})"));
  // An agent with no chats answers with an empty object, not an error.
  EXPECT_EQ(lines[3], nlohmann::json::parse(R"({"ok":{}})"));
}

}  // namespace
}  // namespace quillmere::model_posture
