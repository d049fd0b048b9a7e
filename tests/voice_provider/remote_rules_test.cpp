// What the Venice, fal and TensorX providers share, over one table of the three: exact provider
// ids, the key of each, where the audio may be written, fresh output names, and keys kept out of
// errors and logs.
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/log_capture.h"
#include "support/command_driver.h"
#include "voice_provider/commands.h"
#include "voice_provider/dispatch.h"
#include "voice_provider/remote_audio.h"
#include "voice_provider/remote_fixture.h"

namespace quillmere::voice_provider {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::RecordedRequest;
using testing::audio_reply;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs the same checks over one table row per provider, each row holding the expected key, error
// text, endpoint and a callable that speaks. A test installs its stub answers first, usually with
// answer_with_audio, then calls p.speak and compares the result with what the loopback API server
// recorded. That record grows through the whole test, so checks take its size beforehand and
// compare against it afterwards.
class RemoteRules : public testing::RemoteVoiceTest {
 protected:
  struct Provider {
    std::string id;
    std::string prefix;  // of the default file names
    std::string key;
    std::string key_missing;
    std::string endpoint;  // the first request's path
    // Hides the route to the provider: two rows go through the dispatcher, the fal row calls the
    // fixture's own provider object.
    std::function<VoiceTtsResult(const VoiceTtsArgs&)> speak;
  };

  // The fal row captures this, so the rows must not outlive the fixture. It bypasses the
  // dispatcher because fal() carries the 1 ms poll interval and the remote settings of the test
  // file host, which a call taking only the arguments has no place for.
  std::vector<Provider> providers() {
    auto dispatch = [](const VoiceTtsArgs& a) { return voice_tts_dispatch(a); };
    return {
        {"venice", "venice", media_testing::MediaServices::kVeniceKey,
         "Venice AI API key not configured. Add it in Settings → Providers → venice.", "/api/v1/audio/speech", dispatch},
        {"fal-ai", "fal", media_testing::MediaServices::kFalKey,
         "Fal.ai API key not configured. Add it in Settings → Providers → fal-ai.", "/fal-ai/minimax/speech-2.8-hd",
         [this](const VoiceTtsArgs& a) { return fal().tts(a); }},
        {"tensorx", "tensorx", testing::kTensorXKey,
         "TensorX API key not configured. Add it in Settings → Providers → TensorX.", "/v1/audio/speech", dispatch},
    };
  }

  // Every service answers with audio.
  void answer_with_audio() {
    for (const char* path : {"/api/v1/audio/speech", "/v1/audio/speech"})
      s_.api.on(path, [](const auto&) { return audio_reply("speech", "audio/mpeg"); });
    // Fal answers in two steps: JSON naming a URL, then the audio from the file host. requests()
    // reads the API server only, so that download does not appear in its list.
    s_.api.on("/fal-ai/minimax/speech-2.8-hd", 200, json{{"audio_url", file_url("/speech.mp3")}}.dump());
    s_.files.on("/speech.mp3", [](const auto&) { return audio_reply("speech", "audio/mpeg"); });
  }
  // The model stays empty so that each provider falls back to its own default, which is what fixes
  // the fal endpoint in the table.
  static VoiceTtsArgs speech(const Provider& p) { return args(p.id, {}, p.id == "tensorx" ? "Eli" : "v1"); }
};

TEST_F(RemoteRules, ANearMissProviderIdSendsNothing) {
  answer_with_audio();
  // Covers case, surrounding blanks, a newline and changed punctuation: ids must match exactly,
  // with no trimming or folding. "fal" is the fal row's file prefix but still not an id.
  for (std::string id : {"Venice", "venice ", " venice", "fal", "FAL-AI", "fal_ai", "fal.ai", "TensorX", "tensor-x", "tensorx\n"}) {
    EXPECT_EQ(voice_tts_dispatch(args(id, "m", "Eli")).error,
              "Voice synthesis via provider '" + id +
                  "' is not implemented. Select an ElevenLabs, Venice, fal.ai, or LOCAL voice model.");
    // No a.wav is written in this test, so getting this message also shows that the id is reported
    // ahead of the absent sample.
    EXPECT_EQ(voice_clone_dispatch({id, {}, "n", {}, (pool_dir() / "a.wav").string()}).error,
              "Voice cloning via provider '" + id + "' is not implemented.");
    EXPECT_EQ(voice_list_voices_dispatch({id, {}, {}}).error(), "Listing voices for provider '" + id + "' is not implemented.");
  }
  EXPECT_TRUE(requests().empty());
}

TEST_F(RemoteRules, EachProviderSendsItsOwnKeyAndNoKeyMeansNoRequest) {
  answer_with_audio();
  for (const Provider& p : providers()) {
    // The size before the call is the index of the call's first request, so at(before) below finds
    // it however many requests earlier rows made.
    const std::size_t before = requests().size();
    auto r = p.speak(speech(p));
    ASSERT_TRUE(r.success) << p.id << r.error.value_or("");
    const auto sent = requests().at(before);
    EXPECT_EQ(sent.target, p.endpoint) << p.id;
    EXPECT_EQ(sent.header("authorization"), (p.id == "fal-ai" ? "Key " : "Bearer ") + p.key) << p.id;
  }
  // The vault locked (no stored key) and no key in the environment.
  s_.vault.lock();
  // The fixture puts the TensorX key in the environment, so locking the vault alone would still
  // leave that provider a key.
  quillmere::testing::ScopedEnv no_venice{"VENICE_API_KEY", std::nullopt}, no_tensorx{"TENSORX_API_KEY", std::nullopt};
  const std::size_t before = requests().size();
  for (const Provider& p : providers()) {
    auto r = p.speak(speech(p));
    EXPECT_EQ(r.error, p.key_missing) << p.id;
    EXPECT_FALSE(r.audio_path);
  }
  // The sample does not exist here either, yet the missing key is what gets reported.
  EXPECT_EQ(voice_clone_dispatch({"venice", {}, "n", {}, (pool_dir() / "a.wav").string()}).error, providers()[0].key_missing);
  // The size was taken once before the loop, so this covers all three speeches and the clone.
  EXPECT_EQ(requests().size(), before);
}

TEST_F(RemoteRules, AudioIsWrittenOnlyInAnAgentsMediaFolders) {
  answer_with_audio();
  const fs::path elsewhere = s_.dir.root() / "elsewhere";
  fs::create_directories(elsewhere);
  // By its spelling a path through this link lies inside Audio, while the file would land outside
  // the data directory. A check on the path's text alone would let it through.
  fs::create_directory_symlink(elsewhere, agent_dir() / "Audio" / "linked");
  quillmere::testing::write_file(agent_dir() / "Audio" / "plain", "a file where a folder would be");
  for (const Provider& p : providers()) {
    // A missing folder below the media folder is made.
    const fs::path inside = agent_dir() / "Audio" / ("made-" + p.prefix) / "hello.mp3";
    auto a = speech(p);
    a.save_path = inside.string();
    auto saved = p.speak(a);
    ASSERT_TRUE(saved.success) << p.id << saved.error.value_or("");
    EXPECT_EQ(saved.audio_path, inside.string());
    EXPECT_EQ(quillmere::testing::read_file(inside), "speech");

    // The cases differ in kind: outside the data, inside it but under no agent, beside the media
    // folders, through a link, and relative. Audio/../x.mp3 starts with the Audio folder but
    // resolves to x.mp3 in the agent's own folder. For linked/deeper, making the missing folder
    // would already write through the link.
    for (const fs::path& refused : {elsewhere / "x.mp3", s_.dir.data() / "user" / "x.mp3", agent_dir() / "x.mp3",
                                    agent_dir() / "Audio" / "linked" / "x.mp3", agent_dir() / "Audio" / ".." / "x.mp3",
                                    agent_dir() / "Audio" / "linked" / "deeper" / "x.mp3", agent_dir() / "Audio" / "plain" / "x.mp3",
                                    fs::path("relative.mp3")}) {
      const std::size_t before = requests().size();
      // Only the save path changes from the call that just succeeded, so a refusal can have no
      // other cause.
      a.save_path = refused.string();
      auto r = p.speak(a);
      EXPECT_FALSE(r.success) << p.id << " " << refused;
      EXPECT_THAT(r.error.value_or(""), HasSubstr("is refused")) << p.id << " " << refused;
      EXPECT_EQ(requests().size(), before) << p.id << " " << refused;  // nothing paid for that cannot be saved
    }
  }
  // Also catches a folder made through the link before the refusal, not just a stray audio file.
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_FALSE(fs::exists(agent_dir() / "x.mp3"));
}

TEST_F(RemoteRules, DefaultFilesGetFreshNamesInTheDataDirectory) {
  answer_with_audio();
  // One set for all providers: three speeches from each of three rows must give nine different
  // paths.
  std::set<fs::path> seen;
  for (const Provider& p : providers()) {
    for (int i = 0; i < 3; ++i) {
      auto r = p.speak(speech(p));
      ASSERT_TRUE(r.success) << p.id << r.error.value_or("");
      const fs::path path(*r.audio_path);
      EXPECT_EQ(path.parent_path(), voice_cache()) << p.id;
      EXPECT_THAT(path.filename().string(), StartsWith(p.prefix + "_tts_")) << p.id;
      EXPECT_EQ(path.extension(), ".mp3");
      seen.insert(path);
    }
  }
  EXPECT_EQ(seen.size(), 9u);

  // Many writers within the same milliseconds: every one gets a file of its own, whole.
  std::vector<std::thread> writers;
  std::mutex mutex;
  std::vector<fs::path> written;
  for (int t = 0; t < 4; ++t) {
    // t is copied because the loop changes it while threads are starting; the rest is captured by
    // reference and stays alive until the joins.
    writers.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        // The content is unique to writer and round, such as "w3-24", so a file overwritten by
        // another writer shows up when it is read back.
        const std::string bytes = fmt::format("w{}-{}", t, i);
        auto path = save_remote_audio("venice", "wav", std::nullopt, bytes);
        // A failed ASSERT returns from this lambda only, so the other writers carry on and the
        // count below comes out short as well.
        ASSERT_TRUE(path) << path.error();
        std::lock_guard lock(mutex);
        written.push_back(*path);
        EXPECT_EQ(quillmere::testing::read_file(*path), bytes);
      }
    });
  }
  for (auto& w : writers) w.join();
  // Four writers with 25 files each; a name given out twice would collapse in the set and leave
  // fewer than 100.
  EXPECT_EQ(std::set<fs::path>(written.begin(), written.end()).size(), 100u);

  // A link planted at the cache folder (or above it) is no place for audio: refused before any request.
  const fs::path elsewhere = s_.dir.root() / "elsewhere";
  fs::create_directories(elsewhere);
  for (const fs::path& at : {voice_cache(), voice_cache().parent_path()}) {
    // remove_all deletes a symlink itself and does not follow it, so the second round clears the
    // first round's link without touching its target. The parent has to be made again afterwards.
    fs::remove_all(s_.dir.data() / "cache");
    fs::create_directories(at.parent_path());
    fs::create_directory_symlink(elsewhere, at);
    const std::size_t before = requests().size();
    for (const Provider& p : providers()) {
      auto r = p.speak(speech(p));
      EXPECT_FALSE(r.success) << p.id << " " << at;
      EXPECT_THAT(r.error.value_or(""), HasSubstr("is not a plain folder")) << p.id;
    }
    EXPECT_EQ(requests().size(), before);
  }
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(RemoteRules, KeysNeverReachErrorsOrLogs) {
  // Has to exist before the first request, or lines logged by the early calls would escape the
  // check at the end.
  quillmere::testing::LogCapture logs;
  for (const char* path : {"/api/v1/audio/speech", "/v1/audio/speech", "/fal-ai/minimax/speech-2.8-hd"}) {
    s_.api.on(path, [](const RecordedRequest& r) {
      // A service that echoes the credentials it was sent.
      return media_testing::Reply::json(401, "bad credentials: " + r.header("authorization").value_or(""));
    });
  }
  for (const Provider& p : providers()) {
    auto r = p.speak(speech(p));
    ASSERT_FALSE(r.success) << p.id;
    // The service's own words must survive: only the credential is replaced, so the error still
    // tells what went wrong.
    EXPECT_THAT(*r.error, HasSubstr("(HTTP 401): bad credentials: ")) << p.id;
    EXPECT_THAT(*r.error, HasSubstr("[redacted]")) << p.id;
    EXPECT_THAT(*r.error, ::testing::Not(HasSubstr(p.key))) << p.id;
  }
  // A mint echoing the key fails without it too.
  s_.api.on("/api/v1/audio/voices", [](const RecordedRequest& r) {
    // Status 200 takes the other error path, where the reply is quoted because it holds no handle
    // rather than because of its HTTP status.
    return media_testing::Reply::json(200, "no handle for " + r.header("authorization").value_or(""));
  });
  // Here the sample must exist, since the clone has to get as far as sending a request.
  quillmere::testing::write_file(pool_dir() / "a.wav", testing::wav_bytes());
  auto clone = voice_clone_dispatch({"venice", {}, "n", {}, (pool_dir() / "a.wav").string()});
  EXPECT_THAT(clone.error.value_or(""), StartsWith("Venice did not return a voice handle. Response: no handle for Bearer [redacted]"));
  for (const std::string& line : logs.texts())
    for (const Provider& p : providers()) EXPECT_THAT(line, ::testing::Not(HasSubstr(p.key)));
}

class RemoteCommands : public RemoteRules, protected quillmere::testing::CommandDriver {
 protected:
  RemoteCommands() {
    // The scope lives until the constructor ends, so it spans the registration of the four
    // commands it names.
    app::ModuleRegistration scope(table_, "voice_provider", {}, {"voice_tts", "voice_tts_stream", "voice_clone", "voice_list_voices"});
    register_commands(table_);
  }
};

TEST_F(RemoteCommands, ThePagesCommandsReachTheNewProviders) {
  answer_with_audio();
  // A null model_id counts as absent: the request checked below carries the default tts-kokoro.
  const Json spoken = ok("voice_tts", {{"args", {{"provider_id", "venice"}, {"text", "Hi"}, {"voice", "af_sky"}, {"model_id", nullptr}}}});
  EXPECT_EQ(spoken["success"], true);
  // The base64 of the stub's six-byte body "speech", with the MIME type from its Content-Type
  // header.
  EXPECT_EQ(spoken["audio_url"], "data:audio/mpeg;base64,c3BlZWNo");
  // Compares the whole body, so an extra field such as a null would fail too.
  EXPECT_EQ(sent_json(0), (Json{{"input", "Hi"}, {"model", "tts-kokoro"}, {"voice", "af_sky"}}));
  EXPECT_EQ(ok("voice_list_voices", {{"args", {{"provider_id", "tensorx"}}}})[0], (Json{{"voice_id", "Abigail.wav"}, {"name", "Abigail"}}));
  EXPECT_EQ(ok("voice_list_voices", {{"args", {{"provider_id", "venice"}, {"model_id", "tts-qwen3"}}}})[3],
            (Json{{"voice_id", "Ono_Anna"}, {"name", "Anna"}}));
  EXPECT_EQ(ok("voice_clone", {{"args", {{"provider_id", "tensorx"}, {"name", "n"}, {"sample_path", "/x.wav"}}}}),
            (Json{{"success", false}, {"provider_id", "tensorx"}, {"voice_id", nullptr},
                  {"error", "Voice cloning via provider 'tensorx' is not implemented (no cloning endpoint documented)."}}));
  // Only the speech went out; both voice lists and the refused clone were answered without the
  // service.
  EXPECT_EQ(requests().size(), 1u);
}

}  // namespace
}  // namespace quillmere::voice_provider
