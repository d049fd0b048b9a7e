// The speech tool over the voice dispatch: its parameters in order, the agent of the call, the
// file it saves in the agent's generated folder (remote service on a loopback server) and local
// speech with a stand-in stack that never leaves the machine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "media_generation/plugin.h"
#include "support/media_provider_fixture.h"

namespace quillmere::media_generation {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using quillmere::testing::RecordedRequest;
using quillmere::testing::Reply;
using ::testing::StartsWith;

// Fixture for the speech and cloning tools. The base class is given the provider id and the name
// of its key variable. Each test drives execute_tool through run or speak and then looks at the
// result, the saved file and the requests the loopback server recorded.
class VoiceTool : public quillmere::testing::MediaProviderTest {
 protected:
  VoiceTool() : MediaProviderTest("elevenlabs", "ELEVENLABS_API_KEY") {
    // The default answer for every request is status 200 with nine plain bytes. They need not be
    // real audio: the save test compares the file with exactly this text. A test that needs
    // another reply replaces it first, as the cloning test does.
    answer([](const RecordedRequest&) { return Reply::json(200, "mp3-bytes"); });
  }
  // Passing std::nullopt builds a call that names no agent, while leaving the argument out means
  // "nova". Only the second half of the pair from execute_tool, the Result, is kept.
  Result<json> run(const char* tool, json parameters, std::optional<std::string> agent = "nova") {
    tools::ToolContext ctx{.parameters = std::move(parameters)};
    ctx.agent = std::move(agent);
    return execute_tool(tool, ctx).second;
  }
  Result<json> speak(json parameters, std::optional<std::string> agent = "nova") {
    return run("generate_voice", std::move(parameters), std::move(agent));
  }
};

// Each row lacks or spoils one thing more than the message it expects, so the text shows which
// check came first. Row three has neither an agent nor a voice and must complain of the agent,
// which puts that check before the voice check. The last row differs from the provider id only in
// a capital letter, so ids are matched by case.
TEST_F(VoiceTool, ParametersAreCheckedInOrderBeforeAnyRequest) {
  struct Case {
    json parameters;
    std::optional<std::string> agent;
    std::string error;
  } cases[] = {
      {{{"provider_id", "elevenlabs"}}, "nova", "prompt is required"},
      {{{"prompt", "hi"}}, "nova", "provider_id is required (the voice capability's provider)"},
      {{{"prompt", "hi"}, {"provider_id", "elevenlabs"}}, std::nullopt, "agentname is required: this call names no agent"},
      {{{"prompt", "hi"}, {"provider_id", "elevenlabs"}, {"agentname", "other"}}, "nova",
       "agentname 'other' is not the agent of this call ('nova'): the media tools work only in the "},
      {{{"prompt", "hi"}, {"provider_id", "elevenlabs"}}, "nova", "ElevenLabs TTS requires a voice id"},
      {{{"prompt", "hi"}, {"provider_id", "Elevenlabs"}, {"voice", "v"}}, "nova",
       "Voice synthesis via provider 'Elevenlabs' is not implemented."},
  };
  for (const Case& c : cases) {
    auto r = speak(c.parameters, c.agent);
    ASSERT_FALSE(r) << c.parameters.dump();
    // Only the start is compared, since some messages go on after the listed part; the agentname
    // one is cut in mid-sentence.
    EXPECT_THAT(r.error(), StartsWith(c.error)) << c.parameters.dump();
  }
  // Checked once after all six rows: a single request from any of them would fail here.
  EXPECT_TRUE(requests().empty());
}

TEST_F(VoiceTool, RemoteSpeechIsSavedInTheAgentsAudioFolder) {
  auto r = speak({{"prompt", "Hello"}, {"provider_id", "elevenlabs"}, {"voice", "v1"}, {"model_id", "eleven_flash"},
                  {"emotion", "warm"}, {"speed", 1.5}});
  ASSERT_TRUE(r) << r.error();
  const fs::path saved = (*r)["saved_path"].get<std::string>();
  EXPECT_EQ(saved.parent_path(), data_.data() / "agents" / "nova" / "Audio" / "generated");
  EXPECT_THAT(saved.filename().string(), StartsWith("voice-"));
  EXPECT_EQ(saved.extension(), ".mp3");
  // The reply's body must reach the disk byte for byte, under the .mp3 name.
  EXPECT_EQ(quillmere::testing::read_file(saved), "mp3-bytes");
  // The same result also carries the audio inline, so a caller can play it without opening the
  // saved file.
  EXPECT_THAT((*r)["audio_url"].get<std::string>(), StartsWith("data:audio/mpeg;base64,"));
  // The whole body is compared, not single fields. Emotion and speed were given in the call but
  // must not appear in it, and neither may the voice.
  EXPECT_EQ(sent_json(), (json{{"text", "Hello"}, {"model_id", "eleven_flash"}}));
  // A second call in the same millisecond gets a file of its own.
  auto again = speak({{"prompt", "Hello"}, {"provider_id", "elevenlabs"}, {"voice", "v1"}});
  // This call leaves out model_id, emotion and speed, so it also shows that a prompt, a provider
  // and a voice are enough.
  ASSERT_TRUE(again) << again.error();
  EXPECT_NE((*again)["saved_path"], (*r)["saved_path"]);
}

TEST_F(VoiceTool, LocalSpeechStaysOnTheMachine) {
  const std::string cmd = std::string("/usr/bin/python3 ") + QM_MAKE_STACK_SCRIPT + " " +
                          (data_.data() / "models" / "user" / "supertonic-3").string();
  // The script must have built the model folder before speak runs, because the local provider is
  // asked for "supertonic-3" by that folder's name. A failure stops the test here and prints the
  // command.
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  auto r = speak({{"prompt", "Hello"}, {"provider_id", "local"}, {"model_id", "supertonic-3"}, {"voice", "style:F1"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_THAT((*r)["audio_url"].get<std::string>(), StartsWith("data:audio/wav;base64,"));
  // Local speech lands in the shared scratch folder, not in the agent's Audio/generated folder
  // where remote speech goes.
  EXPECT_EQ(fs::path((*r)["saved_path"].get<std::string>()).parent_path(), data_.data() / ".scratch" / "tts");
  EXPECT_TRUE(requests().empty());
}

}  // namespace
}  // namespace quillmere::media_generation

namespace quillmere::media_generation {
namespace {

TEST_F(VoiceTool, ACloneSendsOnlyTheCallingAgentsOwnReferenceSample) {
  // Replaces the fixture's mp3 reply, because cloning reads a voice_id out of a JSON answer.
  answer_json(200, json{{"voice_id", "cloned-1"}});
  const json base = {{"provider_id", "elevenlabs"}, {"name", "Nova"}};
  // Must run before the pool folder is created below; afterwards the same call succeeds.
  EXPECT_EQ(run("clone_voice", base).error(), "this agent has no reference voice sample (References/Voice/Clean) to clone from");
  // The length 16 is needed because the literal holds NUL bytes: without it the string would end
  // after "RIFF" and one more byte. With the 20 zeros added the sample is 36 bytes long.
  const std::string wav = std::string("RIFF\x24\0\0\0WAVEfmt ", 16) + std::string(20, '\0');
  const fs::path pool = agent_dir() / "References" / "Voice" / "Clean";
  fs::create_directories(pool);
  // b.wav is written before a.wav, so the later choice of a.wav cannot come from the order of
  // creation.
  quillmere::testing::write_file(pool / "b.wav", wav);
  quillmere::testing::write_file(pool / "a.wav", wav);
  // Another agent's sample, a file elsewhere and a climb out of the pool are refused before any request.
  const fs::path other = data_.data() / "agents" / "ivra" / "References" / "Voice" / "Clean" / "x.wav";
  fs::create_directories(other.parent_path());
  quillmere::testing::write_file(other, wav);
  // The third path has its dots worked out to Voice/x.wav, one level above the pool, although it
  // starts with the pool's own path. A check on the leading text alone would let it through.
  for (const std::string given : {other.string(), file("loose.wav", wav).string(), (pool / ".." / "Clean" / ".." / "x.wav").string(),
                                  std::string("../../../ivra/References/Voice/Clean/x.wav")}) {
    json p = base;
    p["sample_path"] = given;
    auto r = run("clone_voice", p);
    ASSERT_FALSE(r) << given;
    EXPECT_THAT(r.error(), StartsWith("sample_path '")) << given;
  }
  // Still empty after the missing-sample call and the four refused paths, so the count of two
  // further down belongs to the two successful clones alone.
  EXPECT_TRUE(requests().empty());
  auto first = run("clone_voice", base);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, (json{{"voice_id", "cloned-1"}, {"provider_id", "elevenlabs"}}));
  json named = base;
  // A bare file name is looked up inside the agent's pool, so no full path is needed.
  named["sample_path"] = "b.wav";
  ASSERT_TRUE(run("clone_voice", named));
  // An ASSERT, because the next lines index into the list and would read past its end if a request
  // were missing.
  ASSERT_EQ(requests().size(), 2u);
  // With no sample_path the tool took a.wav out of the two samples; the request below shows that a
  // named sample overrides that choice.
  EXPECT_NE(requests()[0].body.find("filename=\"a.wav\""), std::string::npos);
  EXPECT_NE(requests()[1].body.find("filename=\"b.wav\""), std::string::npos);
  json local = base;
  local["provider_id"] = "local";
  EXPECT_EQ(run("clone_voice", local).error(), "Voice cloning via provider 'local' is not implemented.");
}

}  // namespace
}  // namespace quillmere::media_generation
