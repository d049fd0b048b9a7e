/*
 * Checks what the start of a voice call gathers: the agent's cloned voice from its meta file and
 * the user's display name from the settings file. Each test writes those files into a fresh data
 * directory and runs the commands through the table. Missing details come back as null within a
 * success, while a missing key, a refused agent name or a broken meta file gives success false
 * with its text.
 */
#include "elevenlabs_conversational/voice_call.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "codec/codec.h"
#include "elevenlabs_conversational/commands.h"
#include "support/command_driver.h"
#include "support/temp_dir.h"

namespace quillmere::elevenlabs_conversational {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::ScopedEnv;
using quillmere::testing::TempDataDir;
using ::testing::StartsWith;
using Json = nlohmann::json;

class VoiceCall : public ::testing::Test, protected quillmere::testing::CommandDriver {
 protected:
  VoiceCall() {
    app::ModuleRegistration scope(table_, "elevenlabs_conversational", {}, {"voice_call_start", "voice_call_end"});
    register_commands(table_);
  }
  void meta(const std::string& text) {
    const auto path = voice_meta_path(data_.located(), "nova");
    fs::create_directories(path.parent_path());
    quillmere::testing::write_file(path, text);
  }
  void config(const std::string& text) {
    const auto path = data_.data() / "user" / "settings" / "user_config.json";
    fs::create_directories(path.parent_path());
    quillmere::testing::write_file(path, text);
  }
  Json start(const std::string& agent = "nova") { return ok("voice_call_start", {{"args", {{"agentname", agent}}}}); }

  TempDataDir data_;
  // Gives every test a key; a test that needs none sets a nested ScopedEnv over it.
  ScopedEnv key_{"ELEVENLABS_API_KEY", std::string("k")};
};

TEST_F(VoiceCall, GathersTheClonedVoiceAndTheDisplayName) {
  struct Case {
    std::optional<std::string> meta;
    std::optional<std::string> config;
    Json voice_id;
    Json display_name;
  };
  // Only a string at clean.voice_id counts: a number, or an id at the top level, gives null. A
  // settings file that is not JSON is tolerated in the same way.
  const Case cases[] = {
      {R"({"clean":{"voice_id":"v-1","name":"x"},"style":{}})", R"({"display_name":"Ada","theme":"dark"})", "v-1", "Ada"},
      {std::nullopt, std::nullopt, nullptr, nullptr},
      {R"({"clean":{}})", R"({"display_name":7})", nullptr, nullptr},
      {R"({"clean":{"voice_id":42}})", "not json", nullptr, nullptr},
      {R"({"voice_id":"top-level"})", R"([])", nullptr, nullptr},
      {R"([1,2])", R"({})", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    // Without this, a case with no files would read those of the case before it.
    fs::remove_all(data_.data() / "agents");
    fs::remove_all(data_.data() / "user");
    if (c.meta) meta(*c.meta);
    if (c.config) config(*c.config);
    EXPECT_EQ(start(), (Json{{"success", true}, {"voice_id", c.voice_id}, {"user_display_name", c.display_name}, {"error", nullptr}}))
        << c.meta.value_or("(none)");
  }
}

TEST_F(VoiceCall, FailuresAnswerSuccessFalseWithTheirText) {
  meta("{not json");
  auto bad = start();
  EXPECT_EQ(bad["success"], false);
  EXPECT_THAT(bad["error"].get<std::string>(), StartsWith("Invalid voice meta JSON: "));
  EXPECT_EQ(bad["voice_id"], nullptr);

  for (const char* agent : {"../nova", "a/b", "..", ""}) {
    auto refused = start(agent);
    EXPECT_EQ(refused["success"], false) << agent;
    EXPECT_THAT(refused["error"].get<std::string>(), StartsWith("agent must be one plain name")) << agent;
  }

  ScopedEnv no_key("ELEVENLABS_API_KEY", std::nullopt);
  config(R"({"display_name":"Ada"})");
  // The broken meta file from above is still there, yet the missing key is what gets reported, so
  // the key is checked first. The display name is on disk too, but a failure returns none of it.
  EXPECT_EQ(start(), (Json{{"success", false}, {"voice_id", nullptr}, {"user_display_name", nullptr}, {"error", std::string(kKeyMissing)}}));
  // Ending needs neither a key nor a call that was started.
  EXPECT_EQ(ok("voice_call_end"), true);
}

}  // namespace
}  // namespace quillmere::elevenlabs_conversational
