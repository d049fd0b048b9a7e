/*
 * Drives speech, cloning and voice listing for the local and ElevenLabs providers, first through
 * the dispatch functions and then through the registered commands. A loopback server stands in for
 * the remote service and records what it receives, so many tests prove a refusal by showing that
 * no request was sent. Local speech is checked through the files it leaves in the data directory's
 * scratch folder. The command tests reuse the same fixture and add a command table on top.
 */
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "crypto/base64.h"
#include "support/command_driver.h"
#include "support/media_provider_fixture.h"
#include "voice_provider/commands.h"
#include "voice_provider/dispatch.h"
#include "voice_provider/elevenlabs_provider.h"
#include "voice_provider/local_provider.h"

namespace quillmere::voice_provider {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::RecordedRequest;
using quillmere::testing::Reply;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Json = nlohmann::json;

// A loopback stand-in for the remote voice service, the data directory and the agent "nova".
class VoiceProviders : public quillmere::testing::MediaProviderTest {
 protected:
  // Unless a test sets another answer, a request gets 200 with the body "mp3-bytes", which is then
  // expected back as the audio. Tests that need a JSON reply replace this handler first.
  VoiceProviders() : MediaProviderTest("elevenlabs", "ELEVENLABS_API_KEY") {
    answer([](const RecordedRequest&) { return Reply::json(200, "mp3-bytes"); });
  }
  fs::path pool_dir() const { return agent_dir() / "References" / "Voice" / "Clean"; }
  static VoiceTtsArgs args(std::string provider, std::optional<std::string> model = {}, std::optional<std::string> voice = {}) {
    VoiceTtsArgs a;
    a.provider_id = std::move(provider);
    a.model_id = std::move(model);
    a.voice = std::move(voice);
    a.text = "Hello there";
    return a;
  }
  std::vector<fs::path> scratch_files() const {
    std::vector<fs::path> out;
    // With an error code the iterator does not throw when the folder is missing; it yields
    // nothing, so "no folder" and "empty folder" both give an empty list.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(data_.data() / ".scratch" / "tts", ec)) out.push_back(e.path());
    return out;
  }
};

TEST_F(VoiceProviders, RoutingIsByExactIdAndNeverDefaultsToARemoteService) {
  // Near misses in case or spacing are not repaired, and the id is quoted in the error exactly as
  // given, even when empty.
  for (std::string id : {"Local", " local", "local ", "ElevenLabs", "openai", ""}) {
    auto r = voice_tts_dispatch(args(id, "m", "v"));
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.error, "Voice synthesis via provider '" + id +
                           "' is not implemented. Select an ElevenLabs, Venice, fal.ai, or LOCAL voice model.");
  }
  // A local request whose model and voice look like the remote service's stays on the machine.
  auto local = voice_tts_dispatch(args("local", "eleven_multilingual_v2", "21m00Tcm4TlvDq8ikWAM"));
  EXPECT_FALSE(local.success);
  EXPECT_THAT(local.error.value_or(""), StartsWith("local_runtime: "));
  EXPECT_TRUE(requests().empty());
}

TEST_F(VoiceProviders, ReferencePoolIsTheCleanFoldersOwnAudioFilesInOrder) {
  // A folder whose name ends in .wav checks that entries must be regular files and not merely
  // carry the right extension.
  fs::create_directories(pool_dir() / "x.wav");
  // Written out of order to show the sorting. All four hold the same bytes, so the listing goes by
  // extension, in either case, and does not look at content.
  for (auto name : {"b.WAV", "a.mp3", "notes.txt", "c.opus"}) quillmere::testing::write_file(pool_dir() / name, "RIFF");
  const fs::path outside = data_.root() / "secret.wav";
  quillmere::testing::write_file(outside, "RIFF");
  // The link's name sorts before the others, so if links were followed it would become the agent's
  // sample and expose a file from outside the pool.
  fs::create_symlink(outside, pool_dir() / "0-link.wav");
  EXPECT_EQ(reference_voice_pool("nova"), (std::vector<fs::path>{pool_dir() / "a.mp3", pool_dir() / "b.WAV", pool_dir() / "c.opus"}));
  EXPECT_EQ(agent_reference_sample("nova"), pool_dir() / "a.mp3");
  EXPECT_TRUE(reference_voice_pool("nobody").empty());
  // An agent name that is really a path, or is empty, gives an empty pool even though nova's
  // folder exists.
  EXPECT_TRUE(reference_voice_pool("../nova").empty());
  EXPECT_TRUE(reference_voice_pool("").empty());
  // A pool folder reached through a link is no pool.
  fs::create_directories(agent_dir().parent_path() / "other" / "References" / "Voice");
  fs::create_directory_symlink(pool_dir(), agent_dir().parent_path() / "other" / "References" / "Voice" / "Clean");
  EXPECT_TRUE(reference_voice_pool("other").empty());
}

TEST_F(VoiceProviders, LocalVoiceReferenceForms) {
  // The comma operator creates the folder first and then yields the file path, so the directory
  // exists before the write.
  quillmere::testing::write_file((fs::create_directories(pool_dir()), pool_dir() / "a.mp3"), "ID3");
  // std::get throws when the variant holds another alternative, so these two accessors check the
  // kind of reference as well as its value.
  auto style = [](const ort_tts::VoiceRef& v) { return std::get<ort_tts::VoiceStyleName>(v).name; };
  auto file = [](const ort_tts::VoiceRef& v) { return std::get<ort_tts::VoiceReference>(v).path; };
  // An empty style name means the default voice, even for an agent who has a sample. A bare word
  // is read as a style, just as with the "style:" prefix.
  EXPECT_TRUE(std::holds_alternative<ort_tts::DefaultVoice>(local_voice_ref("style:", "nova")));
  EXPECT_EQ(style(local_voice_ref("style:calm", {})), "calm");
  EXPECT_EQ(style(local_voice_ref("calm", "nova")), "calm");
  EXPECT_EQ(file(local_voice_ref("agentref:/tmp/a.wav", {})), "/tmp/a.wav");
  // With no voice given, or an empty one, the agent's first pool file is used. The default voice
  // remains for an agent without samples and for a call without an agent.
  EXPECT_EQ(file(local_voice_ref(std::nullopt, "nova")), pool_dir() / "a.mp3");
  EXPECT_EQ(file(local_voice_ref("", "nova")), pool_dir() / "a.mp3");
  EXPECT_TRUE(std::holds_alternative<ort_tts::DefaultVoice>(local_voice_ref(std::nullopt, "nobody")));
  EXPECT_TRUE(std::holds_alternative<ort_tts::DefaultVoice>(local_voice_ref(std::nullopt, std::nullopt)));
}

TEST_F(VoiceProviders, LocalOutputNamesNeverCollideAndStayInTheDataDirectory) {
  // The set drops duplicates, so twenty entries at the end mean twenty different names. The test
  // itself writes nothing to these paths between calls.
  std::set<fs::path> names;
  for (int i = 0; i < 20; ++i) {
    auto p = output_wav_path_in(data_.located());
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(p->parent_path(), data_.data() / ".scratch" / "tts");
    EXPECT_THAT(p->filename().string(), StartsWith("local-tts-"));
    names.insert(*p);
  }
  EXPECT_EQ(names.size(), 20u);

  // A link planted at either folder of the path, or a file where the folder belongs, is refused.
  const fs::path elsewhere = data_.root() / "elsewhere";
  fs::create_directories(elsewhere);
  struct Case {
    fs::path at;
    bool link;
  };
  for (const Case& c : {Case{data_.data() / ".scratch", true}, Case{data_.data() / ".scratch" / "tts", true},
                        Case{data_.data() / ".scratch" / "tts", false}}) {
    // Removing a link does not touch its target, so "elsewhere" survives each round and can be
    // checked once after the loop.
    fs::remove_all(data_.data() / ".scratch");
    // Only the parent is created, leaving the place itself free for the link or the file. For the
    // second and third cases this makes .scratch a real folder again.
    fs::create_directories(c.at.parent_path());
    if (c.link) fs::create_directory_symlink(elsewhere, c.at);
    else quillmere::testing::write_file(c.at, "x");
    auto p = output_wav_path_in(data_.located());
    ASSERT_FALSE(p) << c.at;
    // The message names the full tts folder whichever level was blocked.
    EXPECT_THAT(p.error(), StartsWith("Failed to create " + (data_.data() / ".scratch" / "tts").string() + ": "));
  }
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(VoiceProviders, LocalFailuresLeaveNoOutputBehind) {
  EXPECT_EQ(LocalVoiceProvider{}.tts(args("local")).error, kLocalNeedsModel);
  EXPECT_EQ(LocalVoiceProvider{}.tts(args("local", "")).error, kLocalNeedsModel);
  // Not installed: the engine the registry names (llama-tts for an unknown id) says so.
  for (std::string model : {"no-such-model", "pocket-tts-q8", "moss-tts-nano", "supertonic-3"}) {
    // The failure has to come back as a result with a null audio_url, not as a partial success.
    auto r = LocalVoiceProvider{}.tts(args("local", model));
    EXPECT_FALSE(r.success) << model;
    EXPECT_THAT(r.error.value_or(""), StartsWith("local_runtime: ")) << model;
    EXPECT_EQ(Json::parse(codec::write_compact(r))["audio_url"], nullptr);
  }
  // An attempt that fails must not leave an empty or half-written wav in the scratch folder.
  EXPECT_TRUE(scratch_files().empty());
}

TEST_F(VoiceProviders, LocalSpeechWithAnInstalledStackComesBackAsAWavDataUrl) {
  // The script writes a model stack into the folder where user models are kept, under the id the
  // requests below name. Without it the engine would answer as in the test above.
  const std::string cmd = std::string("/usr/bin/python3 ") + QM_MAKE_STACK_SCRIPT + " " +
                          (data_.data() / "models" / "user" / "supertonic-3").string();
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::set<std::string> paths;
  // The same request runs twice, and the second must not overwrite the first: the set below has to
  // hold two paths.
  for (int i = 0; i < 2; ++i) {
    auto a = args("local", "supertonic-3", "style:F1");
    // A save path has no effect on local speech. The result stays in the scratch folder, and this
    // file must not exist afterwards.
    a.save_path = (data_.root() / "ignored.wav").string();
    auto r = voice_tts_dispatch(a);
    ASSERT_TRUE(r.success) << r.error.value_or("");
    const std::string wav = quillmere::testing::read_file(*r.audio_path);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(r.audio_url, "data:audio/wav;base64," + crypto::base64_encode(wav));
    EXPECT_EQ(fs::path(*r.audio_path).parent_path(), data_.data() / ".scratch" / "tts");
    paths.insert(*r.audio_path);
  }
  EXPECT_EQ(paths.size(), 2u);
  EXPECT_FALSE(fs::exists(data_.root() / "ignored.wav"));
  EXPECT_TRUE(requests().empty());
}

TEST_F(VoiceProviders, ElevenLabsSendsVoiceSettingsOnlyWhenOneIsGiven) {
  // An empty voice is refused like a missing one, before any request is made.
  EXPECT_EQ(voice_tts_dispatch(args("elevenlabs", {}, "")).error, kElevenLabsNeedsVoice);
  EXPECT_EQ(voice_tts_dispatch(args("elevenlabs")).error, kElevenLabsNeedsVoice);
  EXPECT_TRUE(requests().empty());

  auto plain = voice_tts_dispatch(args("elevenlabs", {}, "v1"));
  ASSERT_TRUE(plain.success) << plain.error.value_or("");
  EXPECT_EQ(plain.audio_url, "data:audio/mpeg;base64," + crypto::base64_encode("mp3-bytes"));
  EXPECT_EQ(quillmere::testing::read_file(*plain.audio_path), "mp3-bytes");
  // The whole body is compared, so a "voice_settings" member would fail here. The model is the
  // default one, since none was given.
  EXPECT_EQ(sent_json(0), (Json{{"text", "Hello there"}, {"model_id", "eleven_multilingual_v2"}}));

  auto styled = args("elevenlabs", "eleven_flash", "v1");
  // One setting is enough to send the whole group: style carries the given 0.3, and the others are
  // filled with 0.75, 0.5 and false.
  styled.style = 0.3;
  styled.speed = 2;  // not a setting of this service: never sent
  ASSERT_TRUE(voice_tts_dispatch(styled).success);
  EXPECT_EQ(sent_json(1), (Json{{"text", "Hello there"}, {"model_id", "eleven_flash"},
                                {"voice_settings", {{"similarity_boost", 0.75}, {"stability", 0.5}, {"style", 0.3}, {"use_speaker_boost", false}}}}));
  // The last segment is the voice from the arguments; the first "v1" belongs to the service's own
  // path.
  EXPECT_EQ(requests()[1].target, "/v1/text-to-speech/v1");
}

TEST_F(VoiceProviders, ElevenLabsSavesOnlyWhereTheServiceAllows) {
  const fs::path inside = agent_dir() / "Audio" / "hello.mp3";
  auto a = args("elevenlabs", {}, "v1");
  a.save_path = inside.string();
  auto saved = voice_tts_dispatch(a);
  ASSERT_TRUE(saved.success) << saved.error.value_or("");
  EXPECT_EQ(saved.audio_path, inside.string());
  // One path lies outside the data directory and the other inside it but outside the agent's
  // folder. Both must fail without a file and without an audio_url, so a caller cannot mistake
  // them for a saved clip.
  for (const fs::path& refused : {data_.root() / "elsewhere.mp3", data_.data() / "user" / "x.mp3"}) {
    a.save_path = refused.string();
    auto r = voice_tts_dispatch(a);
    EXPECT_FALSE(r.success) << refused;
    EXPECT_FALSE(r.audio_url) << refused;
    EXPECT_FALSE(fs::exists(refused)) << refused;
  }
}

TEST_F(VoiceProviders, ClonesAndVoiceListsGoOnlyToTheRemoteServiceNamed) {
  // "local" is a valid provider for speech but not for these two calls, and the other ids differ
  // from the real one by case or a space.
  for (std::string id : {"local", "Elevenlabs", " elevenlabs"}) {
    auto clone = voice_clone_dispatch({id, {}, "n", {}, "/x.wav"});
    // Comparing the whole object shows that a failed clone still writes "voice_id", as null.
    EXPECT_EQ(Json::parse(codec::write_compact(clone)), (Json{{"success", false}, {"provider_id", id}, {"voice_id", nullptr},
                                                              {"error", "Voice cloning via provider '" + id + "' is not implemented."}}));
    EXPECT_EQ(voice_list_voices_dispatch({id, {}, {}}).error(), "Listing voices for provider '" + id + "' is not implemented.");
  }
  EXPECT_TRUE(requests().empty());

  // The entries come back in the order the service gave, "b" before "a", and the extra "category"
  // member is dropped.
  answer_json(200, Json{{"voices", {{{"voice_id", "b"}, {"name", "Bea"}, {"category", "cloned"}}, {{"voice_id", "a"}, {"name", "Al"}}}}});
  auto list = voice_list_voices_dispatch({"elevenlabs", {}, "nova"});
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(*list, (std::vector<VoiceEntry>{{"b", "Bea"}, {"a", "Al"}}));
  EXPECT_EQ(codec::write_compact(*list), R"([{"voice_id":"b","name":"Bea"},{"voice_id":"a","name":"Al"}])");
}

TEST_F(VoiceProviders, ACloneUploadsOnlyAnAgentsOwnAudioSample) {
  answer_json(200, Json{{"voice_id", "new-voice"}});
  fs::create_directories(pool_dir());
  // The explicit length of 16 is needed because the literal contains zero bytes; without it the
  // string would end after the fifth character. The count is 4 for "RIFF", 4 for the size and 8
  // for "WAVEfmt ". Twenty zero bytes bring the file to 36.
  const std::string wav = std::string("RIFF\x24\0\0\0WAVEfmt ", 16) + std::string(20, '\0');
  quillmere::testing::write_file(pool_dir() / "a.wav", wav);
  quillmere::testing::write_file(pool_dir() / "fake.wav", "not audio at all");
  // Real audio in the wrong place, against "fake.wav", which is in the right place without being
  // audio. A sample has to pass both checks.
  const fs::path outside = file("elsewhere.wav", wav);
  struct Case {
    fs::path sample;
    bool sent;
  };
  for (const Case& c : {Case{outside, false}, Case{pool_dir() / "fake.wav", false}, Case{pool_dir() / "a.wav", true}}) {
    const std::size_t before = requests().size();
    auto r = voice_clone_dispatch({"elevenlabs", {}, "Nova", "warm", c.sample.string()});
    EXPECT_EQ(r.provider_id, "elevenlabs");
    EXPECT_EQ(r.success, c.sent) << c.sample << r.error.value_or("");
    // A refused sample adds nothing to the count, so its bytes were never uploaded.
    EXPECT_EQ(requests().size(), before + (c.sent ? 1 : 0)) << c.sample;
    if (c.sent) EXPECT_EQ(r.voice_id, "new-voice");
  }
  // The file's first bytes appear unencoded in the request, which shows that the sample itself was
  // sent and not its path or a base64 form.
  EXPECT_NE(requests().back().body.find(wav.substr(0, 12)), std::string::npos);
}

// Adds a command table to the provider fixture, so that calls pass through JSON arguments and
// results as well.
class VoiceCommands : public VoiceProviders, protected quillmere::testing::CommandDriver {
 protected:
  VoiceCommands() {
    // The registration object names the module and its four commands, and it stays alive until the
    // constructor ends, so register_commands runs within it.
    app::ModuleRegistration scope(table_, "voice_provider", {}, {"voice_tts", "voice_tts_stream", "voice_clone", "voice_list_voices"});
    register_commands(table_);
  }
};

TEST_F(VoiceCommands, VoiceTtsTakesItsRecordUnderArgs) {
  auto r = ok("voice_tts", {{"args", {{"provider_id", "elevenlabs"}, {"voice", "v1"}, {"text", "Hi"}, {"model_id", nullptr}}}});
  EXPECT_EQ(r["success"], true);
  EXPECT_EQ(r["audio_url"], "data:audio/mpeg;base64," + crypto::base64_encode("mp3-bytes"));
  // An unknown provider is not a command error: the command succeeds and returns a record that
  // says the speech failed. A missing required member, as in the next check, fails the command
  // itself and names the member.
  EXPECT_EQ(ok("voice_tts", {{"args", {{"provider_id", "x"}, {"text", "Hi"}}}}),
            (nlohmann::json{{"success", false}, {"audio_path", nullptr}, {"audio_url", nullptr},
                  {"error", "Voice synthesis via provider 'x' is not implemented. Select an ElevenLabs, Venice, fal.ai, or LOCAL voice model."}}));
  EXPECT_THAT(error("voice_tts", {{"args", {{"provider_id", "local"}}}}), HasSubstr("text"));
  EXPECT_EQ(ok("voice_clone", {{"args", {{"provider_id", "local"}, {"name", "n"}, {"sample_path", "/x.wav"}}}})["error"],
            "Voice cloning via provider 'local' is not implemented.");
  EXPECT_THAT(error("voice_clone", {{"args", {{"provider_id", "elevenlabs"}, {"name", "n"}}}}), HasSubstr("sample_path"));
  EXPECT_EQ(error("voice_list_voices", {{"args", {{"provider_id", "Venice"}}}}), "Listing voices for provider 'Venice' is not implemented.");
  // Of all the calls above, just the first reached the service; the others were settled locally.
  EXPECT_TRUE(requests().size() == 1);
}

}  // namespace
}  // namespace quillmere::voice_provider
