// The Venice voice provider against the tests' own speech and voice endpoints: speech bodies, the
// agent's own voice minted once and cached in its plugin bindings, explicit clones and the
// built-in voice tables.
#include "voice_provider/venice_provider.h"

#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agents/binding_records.h"
#include "app/log_capture.h"
#include "codec/codec.h"
#include "crypto/base64.h"
#include "fsio/file_io.h"
#include "fsio/path_lock.h"
#include "model_catalog/catalog_records.h"
#include "model_catalog/catalog_store.h"
#include "voice_provider/audio_names.h"
#include "voice_provider/dispatch.h"
#include "voice_provider/remote_fixture.h"

namespace quillmere::voice_provider {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::RecordedRequest;
using testing::audio_reply;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Full paths as the server records them. The provider's error texts name only the tail, such as
// /audio/speech.
constexpr const char* kSpeech = "/api/v1/audio/speech";
constexpr const char* kVoices = "/api/v1/audio/voices";

// Gives both endpoints a working default, so a test overrides just the reply it is about. The
// helpers prepare the three inputs of the agent's own voice: a catalogue, a bindings file and a
// reference sample.
class Venice : public testing::RemoteVoiceTest {
 protected:
  Venice() {
    s_.api.on(kSpeech, [](const auto&) { return audio_reply("mp3-bytes", "audio/mpeg"); });
    // Reads minted_ when the request arrives, not when the handler is registered, so a test can
    // change the next handle by assigning the member.
    s_.api.on(kVoices, [this](const auto&) { return media_testing::Reply::json(200, json{{"voice", minted_}}.dump()); });
  }
  // A catalogue in which the Venice model `cloning` supports voice cloning and `plain` does not.
  void catalogue_with(const std::string& cloning, const std::string& plain) {
    model_catalog::ModelCatalog c;
    c.catalog_version = "1.0.0";
    c.updated_at = "9999-12-31T00:00:00Z";
    // The two models differ in nothing but the cloning flag, so a difference in behaviour between
    // them comes from that flag.
    for (auto [id, clones] : {std::pair{cloning, true}, std::pair{plain, false}}) {
      model_catalog::CatalogModel m;
      m.provider_id = "venice";
      m.model_id = id;
      m.label = id;
      m.category = "tts";
      m.status = model_catalog::default_active();
      m.tts_constraints = model_catalog::TtsConstraints{};
      m.tts_constraints->supports_voice_cloning = clones;
      c.models.push_back(m);
    }
    // A failed ASSERT leaves this helper only. The calling test would carry on without a
    // catalogue.
    ASSERT_TRUE(model_catalog::save_catalog_cache(s_.dir.located(), c));
  }
  fs::path bindings_path() const { return agent_dir() / "plugin_bindings.json"; }
  // Bindings with voice assignments for (provider, model) pairs, and an unknown key to keep.
  void write_bindings(std::vector<std::pair<std::string, std::string>> assignments, std::optional<json> cached = {}) {
    // Assignments keep the order given and get the ids voice0, voice1 and so on, so tests can
    // address them by index. A cached entry, when passed, is put into each of them.
    json caps = json::array();
    int n = 0;
    for (auto& [provider, model] : assignments) {
      json a{{"id", "voice" + std::to_string(n++)}, {"provider_id", provider}, {"model_id", model}};
      if (cached) a["materialized_voice"] = *cached;
      caps.push_back(a);
    }
    // The braces make "bindings" an array holding one object, which is why tests read bindings[0].
    json doc{{"bindings", {{{"plugin_id", "media"}, {"capabilities", caps}, {"kept_key", 7}}}}};
    quillmere::testing::write_file(bindings_path(), doc.dump(2));
  }
  json bindings() const { return json::parse(quillmere::testing::read_file(bindings_path())); }
  void give_reference_sample() { quillmere::testing::write_file(pool_dir() / "ref.wav", testing::wav_bytes("ref")); }
  std::vector<std::string> targets() const { return s_.api_targets(); }

  std::string minted_ = "vv_minted-1";
};

TEST_F(Venice, SpeechBodyHoldsOnlyTheFieldsGiven) {
  auto plain = voice_tts_dispatch(args("venice"));
  ASSERT_TRUE(plain.success) << plain.error.value_or("");
  // With no model given the default goes out, and with no voice the field is left out altogether.
  EXPECT_EQ(sent_json(0), (json{{"model", "tts-kokoro"}, {"input", "Hello there"}}));
  EXPECT_EQ(requests()[0].header("authorization"), std::string("Bearer ") + media_testing::MediaServices::kVeniceKey);
  EXPECT_EQ(requests()[0].header("content-type"), "application/json");
  EXPECT_EQ(plain.audio_url, "data:audio/mpeg;base64," + crypto::base64_encode("mp3-bytes"));

  // An empty model is a given value here: it is sent as "" and not replaced by the default, unlike
  // the empty texts tested further down.
  auto full = args("venice", "", "af_sky");
  full.response_format = "wav";
  full.speed = 1.5;
  full.temperature = 0.7;
  full.top_p = 0.9;
  full.emotion_prompt = "cheerful";
  full.language = "en";
  full.stability = 0.3;  // another service's setting: never sent
  ASSERT_TRUE(voice_tts_dispatch(full).success);
  // Compared as text, which also fixes the key order and the number format. The emotion prompt
  // travels under the name "prompt".
  EXPECT_EQ(requests()[1].body, R"({"input":"Hello there","language":"en","model":"","prompt":"cheerful",)"
                                R"("response_format":"wav","speed":1.5,"temperature":0.7,"top_p":0.9,"voice":"af_sky"})");

  // Blank voice, format, prompt and language are treated as not given, so the body equals that of
  // the plain request.
  auto blanks = args("venice", "tts-kokoro", "");
  blanks.response_format = blanks.emotion_prompt = blanks.language = "";
  ASSERT_TRUE(voice_tts_dispatch(blanks).success);
  EXPECT_EQ(sent_json(2), (json{{"model", "tts-kokoro"}, {"input", "Hello there"}}));
}

TEST_F(Venice, TheAnswersTypeNamesTheFile) {
  struct Case {
    std::string type;
    std::string ext;
    std::string mime;
  };
  // The data URL carries the normalised type, so "audio/x-wav" becomes audio/wav. An empty type is
  // taken as mp3.
  for (const Case& c : {Case{"audio/x-wav", "wav", "audio/wav"}, Case{"audio/ogg", "ogg", "audio/ogg"},
                        Case{"audio/flac", "flac", "audio/flac"}, Case{"audio/mpeg", "mp3", "audio/mpeg"},
                        Case{"", "mp3", "audio/mpeg"}}) {
    s_.api.on(kSpeech, [c](const auto&) { return audio_reply("b-" + c.ext, c.type); });
    auto r = voice_tts_dispatch(args("venice"));
    ASSERT_TRUE(r.success) << r.error.value_or("");
    EXPECT_EQ(fs::path(*r.audio_path).extension(), "." + c.ext) << c.type;
    EXPECT_THAT(fs::path(*r.audio_path).filename().string(), StartsWith("venice_tts_"));
    EXPECT_EQ(r.audio_url, "data:" + c.mime + ";base64," + crypto::base64_encode("b-" + c.ext)) << c.type;
  }
}

TEST_F(Venice, ServiceErrorsComeBackInWords) {
  s_.api.on(kSpeech, 503, "overloaded");
  EXPECT_EQ(voice_tts_dispatch(args("venice", {}, "af_sky")).error, "Venice /audio/speech (HTTP 503): overloaded");
  s_.api_server.refuse_connections();
  EXPECT_THAT(voice_tts_dispatch(args("venice", {}, "af_sky")).error.value_or(""), StartsWith("Venice request failed: "));
  // Neither failure may leave a file behind. The existence test comes first because is_empty
  // throws on a missing directory.
  EXPECT_FALSE(fs::exists(voice_cache()) && !fs::is_empty(voice_cache()));
}

TEST_F(Venice, OnlyAVoiceThatIsNoAgentMarkerIsExplicit) {
  // The marker is exactly "agentref" or whatever starts with "agentref:". "agentrefs" lacks the
  // colon and "Agentref" differs in case, so both count as voices chosen by the user. Empty and
  // absent voices do not.
  for (const char* v : {"agentref", "agentref:", "agentref:/x.wav", ""}) EXPECT_FALSE(venice_pref_is_explicit(std::string(v))) << v;
  EXPECT_FALSE(venice_pref_is_explicit(std::nullopt));
  for (const char* v : {"af_sky", "vv_x", "agentrefs", "Agentref"}) EXPECT_TRUE(venice_pref_is_explicit(std::string(v))) << v;
  EXPECT_TRUE(venice_agent_voice_eligible(true, true));
  EXPECT_FALSE(venice_agent_voice_eligible(true, false));
  EXPECT_FALSE(venice_agent_voice_eligible(false, true));
}

TEST_F(Venice, TheAgentsOwnVoiceIsMintedOnceAndReused) {
  catalogue_with("tts-chatterbox-hd", "tts-kokoro");
  give_reference_sample();
  // Indexes 0 and 2 should receive the handle. Index 1 has the same model under another provider,
  // which shows that both parts of the pair are compared.
  write_bindings({{"venice", "tts-chatterbox-hd"}, {"elevenlabs", "tts-chatterbox-hd"}, {"venice", "tts-chatterbox-hd"}});
  quillmere::testing::LogCapture logs;

  auto a = args("venice", "tts-chatterbox-hd", "agentref");
  a.agentname = "ada";
  auto first = voice_tts_dispatch(a);
  ASSERT_TRUE(first.success) << first.error.value_or("");
  // The order matters: the handle must exist before the speech request that names it.
  ASSERT_EQ(targets(), (std::vector<std::string>{kVoices, kSpeech}));
  EXPECT_EQ(sent_json(1)["voice"], "vv_minted-1");
  // The upload holds the sample's bytes unaltered, so they can be found in the multipart body as
  // they are.
  EXPECT_NE(requests()[0].body.find(testing::wav_bytes("ref")), std::string::npos);
  EXPECT_TRUE(logs.contains("[649B] venice_lazy_mint: the agent's reference voice materialized (model tts-chatterbox-hd, "
                            "handle vv_minted-1...)"));
  // Both Venice assignments of the model hold the handle; the other provider's and the unknown key are untouched.
  const json stored = bindings();
  const json& caps = stored["bindings"][0]["capabilities"];
  EXPECT_EQ(caps[0]["materialized_voice"]["handle"], "vv_minted-1");
  EXPECT_EQ(caps[2]["materialized_voice"]["handle"], "vv_minted-1");
  EXPECT_TRUE(caps[1]["materialized_voice"].is_null());
  EXPECT_EQ(stored["bindings"][0]["kept_key"], 7);

  // Reused without minting again, for "agentref:..." and for no voice at all.
  minted_ = "vv_second";
  // The server would now hand out vv_second, so an unwanted mint would show in the voice sent as
  // well as in the list of targets.
  a.voice = "agentref:anything";
  ASSERT_TRUE(voice_tts_dispatch(a).success);
  a.voice.reset();
  ASSERT_TRUE(voice_tts_dispatch(a).success);
  // One mint serves three speech requests. Index 3 is the last of them, the one made with no voice
  // set.
  EXPECT_EQ(targets(), (std::vector<std::string>{kVoices, kSpeech, kSpeech, kSpeech}));
  EXPECT_EQ(sent_json(3)["voice"], "vv_minted-1");

  // An explicit voice is sent as it is; a model that cannot clone, or no agent, sends no voice.
  a.voice = "af_sky";
  ASSERT_TRUE(voice_tts_dispatch(a).success);
  EXPECT_EQ(sent_json(4)["voice"], "af_sky");
  // Three ways to miss the agent's voice: the catalogue denies cloning, the catalogue does not
  // list the model, or no agent is named.
  auto no_clone = args("venice", "tts-kokoro");
  no_clone.agentname = "ada";
  auto unlisted = args("venice", "tts-unlisted");
  unlisted.agentname = "ada";
  auto no_agent = args("venice", "tts-chatterbox-hd");
  for (const auto& r : {no_clone, unlisted, no_agent}) ASSERT_TRUE(voice_tts_dispatch(r).success);
  // Requests 0 to 3 are the mint and three speeches, and 4 is the explicit voice, so 5 to 7 belong
  // to these three. A total of eight then proves that none of them minted.
  for (std::size_t i = 5; i < 8; ++i) EXPECT_FALSE(sent_json(i).contains("voice")) << i;
  EXPECT_EQ(targets().size(), 8u);
}

TEST_F(Venice, AMintThatCannotBeCachedStillSpeaksAndAFailedMintStops) {
  catalogue_with("tts-chatterbox-hd", "tts-kokoro");
  give_reference_sample();
  auto a = args("venice", "tts-chatterbox-hd");
  a.agentname = "ada";
  quillmere::testing::LogCapture logs;
  // No bindings file: the handle serves this request only.
  ASSERT_TRUE(voice_tts_dispatch(a).success);
  EXPECT_TRUE(logs.contains("[649B] venice_lazy_mint cache write failed: No plugin bindings file to cache the minted voice in"));
  // Bindings without an assignment for the model: left as they were, minted again next time.
  write_bindings({{"venice", "tts-kokoro"}});
  // The provider matches but the model does not, so there is no assignment to hold the handle. The
  // text is kept to show that the file is not even reformatted.
  const std::string before = quillmere::testing::read_file(bindings_path());
  ASSERT_TRUE(voice_tts_dispatch(a).success);
  EXPECT_TRUE(logs.contains("[649B] venice_lazy_mint cache write failed: No matching voice assignment to cache the minted voice in"));
  EXPECT_EQ(quillmere::testing::read_file(bindings_path()), before);
  // Nothing was stored either time, so each speech is preceded by its own mint.
  EXPECT_EQ(targets(), (std::vector<std::string>{kVoices, kSpeech, kVoices, kSpeech}));

  // The bindings still hold no handle for this model, so the next request has to mint and meets
  // this error.
  s_.api.on(kVoices, 400, "bad sample");
  auto failed = voice_tts_dispatch(a);
  EXPECT_EQ(failed.error, "Venice voice clone (the agent's reference voice) failed: Venice /audio/voices (HTTP 400): bad sample");
  // A 200 status alone is not enough: "vv_" with nothing after it is no handle, and the message
  // quotes the whole reply.
  s_.api.on(kVoices, 200, R"({"voice":"vv_"})");
  EXPECT_THAT(voice_tts_dispatch(a).error.value_or(""),
              HasSubstr("Venice did not return a voice handle. Response: {\"voice\":\"vv_\"}"));
  // Four requests came before, and each failed mint adds just one.
  EXPECT_EQ(targets().size(), 6u);  // no speech request after a failed mint
}

TEST_F(Venice, ACachedHandleIsFreshForSixDays) {
  // The time is passed in as a number of milliseconds, so the age limit can be tested to the
  // millisecond without waiting.
  const std::uint64_t now = 10'000'000'000;
  auto entry = [](std::uint64_t at, std::string model = "m") {
    return std::optional(agents::MaterializedVoice{"vv_h", "venice", std::move(model), at});
  };
  struct Case {
    std::optional<agents::MaterializedVoice> entry;
    bool fresh;
  };
  // Six days are 6 * 24 * 3600 * 1000 = 518,400,000 ms, and an entry of exactly that age is
  // already stale. A stamp 5 s ahead counts as fresh; with unsigned times a bare now minus stamp
  // would wrap to a huge age. Another model's entry is not used.
  for (const Case& c : {Case{entry(now - 518'399'999), true}, Case{entry(now - 518'400'000), false},
                        Case{entry(now + 5'000), true}, Case{entry(now, "other"), false}, Case{std::nullopt, false}}) {
    EXPECT_EQ(resolve_venice_agent_voice(c.entry, "venice", "m", now).has_value(), c.fresh)
        << (c.entry ? c.entry->minted_at_ms : 0);
  }
  // A stale cached entry is minted again and replaced.
  catalogue_with("tts-chatterbox-hd", "tts-kokoro");
  give_reference_sample();
  // A stamp of 1 ms is far more than six days old by the real clock, which this path uses in place
  // of the fixed time above.
  write_bindings({{"venice", "tts-chatterbox-hd"}},
                 json{{"handle", "vv_old"}, {"provider_id", "venice"}, {"model_id", "tts-chatterbox-hd"}, {"minted_at_ms", 1}});
  auto a = args("venice", "tts-chatterbox-hd");
  a.agentname = "ada";
  ASSERT_TRUE(voice_tts_dispatch(a).success);
  // Request 0 is the new mint, so the speech is at index 1.
  EXPECT_EQ(sent_json(1)["voice"], "vv_minted-1");
  EXPECT_EQ(bindings()["bindings"][0]["capabilities"][0]["materialized_voice"]["handle"], "vv_minted-1");
}

TEST_F(Venice, TheCacheWriteWaitsForAnotherWriterOfTheBindings) {
  write_bindings({{"venice", "m"}});
  const layout::DataDir data = layout::DataDir::adopt(s_.dir.data());
  // Held in an optional so that reset() can release the lock in the middle of the test.
  std::optional<fsio::PathLock> held(bindings_path());
  // The call has to wait for the lock and read the file only once it has it. Reading earlier would
  // write back a copy without the change made below.
  std::thread writer([&] { EXPECT_TRUE(venice_cache_handle(data, "ada", "venice", "m", "vv_new")); });
  // Gives the writer time to reach the lock. If it is slower than that, it simply finds the
  // changed file, so the pause cannot make the test fail wrongly.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Another save of the bindings while the cache write waits: it is read, not overwritten.
  json changed = bindings();
  changed["bindings"][0]["enabled"] = false;
  ASSERT_TRUE(fsio::atomic_replace(bindings_path(), changed.dump(2)));
  // Must come before the join: the writer waits for this lock, and joining first would hang the
  // test.
  held.reset();
  writer.join();
  const json stored = bindings();
  // Both changes survive: the flag saved by this thread and the handle added by the writer.
  EXPECT_EQ(stored["bindings"][0]["enabled"], false);
  EXPECT_EQ(stored["bindings"][0]["capabilities"][0]["materialized_voice"]["handle"], "vv_new");

  // Refusals leave the file as it was; an agent name that climbs reads and writes nothing.
  const std::string before = quillmere::testing::read_file(bindings_path());
  EXPECT_EQ(venice_cache_handle(data, "ada", "venice", "other", "vv_x").error(),
            "No matching voice assignment to cache the minted voice in");
  // A climbing name gets the same answer as an agent without bindings. On the reading side below
  // it yields no entry and no error.
  EXPECT_EQ(venice_cache_handle(data, "../ada", "venice", "m", "vv_x").error(), "No plugin bindings file to cache the minted voice in");
  EXPECT_FALSE(venice_cached_voice_entry(data, "../agents/ada", "venice", "m"));
  // A second agent folder whose file is cut short after one brace. A parse failure is reported as
  // an error and not taken for a missing file.
  fs::create_directories(agent_dir().parent_path() / "broken");
  quillmere::testing::write_file(agent_dir().parent_path() / "broken" / "plugin_bindings.json", "{");
  EXPECT_THAT(venice_cache_handle(data, "broken", "venice", "m", "vv_x").error(), StartsWith("Parse plugin_bindings.json: "));
  EXPECT_EQ(quillmere::testing::read_file(bindings_path()), before);
  EXPECT_EQ(venice_cached_voice_entry(data, "ada", "venice", "m")->handle, "vv_new");
}

TEST_F(Venice, HandlesAreTheFirstVvTokenAnywhere) {
  struct Case {
    std::string body;
    std::optional<std::string> handle;
  };
  // A bare "vv_" is passed over and the search goes on, so the first case yields the later token.
  // Letters, digits, dashes and underscores belong to the token and the full stop ends it. The
  // body need not be JSON.
  for (const Case& c : {Case{R"({"a":"vv_","b":"vv_ab-1_x"})", "vv_ab-1_x"}, Case{"id=vv_Z9.", "vv_Z9"},
                        Case{R"({"voice_id":"abc"})", std::nullopt}, Case{"vv_vv_q", "vv_vv_q"}, Case{"", std::nullopt}})
    EXPECT_EQ(extract_vv_handle(c.body), c.handle) << c.body;
  // The length is given because the data starts with a zero byte, at which a plain literal would
  // end. Its own line break must survive too, next to the one that precedes the closing boundary.
  const std::string body = venice_mint_body("B", "m1", "a b.wav", "audio/wav", std::string("\0\r\n", 3));
  EXPECT_EQ(body, std::string("--B\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\nm1\r\n--B\r\n"
                              "Content-Disposition: form-data; name=\"file\"; filename=\"a b.wav\"\r\n"
                              "Content-Type: audio/wav\r\n\r\n") +
                      std::string("\0\r\n", 3) + "\r\n--B--\r\n");
}

TEST_F(Venice, ClonesMintFromAnAgentsOwnAudioSampleOnly) {
  // The literal is split because "f" is a hex digit and would be drawn into the \x18 escape. Four
  // length bytes, "ftyp" and "M4A " make the 12 characters counted.
  quillmere::testing::write_file(pool_dir() / "voice.M4A", std::string("\0\0\0\x18" "ftypM4A ", 12) + "rest");
  quillmere::testing::write_file(pool_dir() / "plain", testing::wav_bytes());
  quillmere::testing::write_file(pool_dir() / "fake.wav", "not audio");
  const fs::path outside = s_.dir.root() / "elsewhere.wav";
  quillmere::testing::write_file(outside, testing::wav_bytes());
  struct Case {
    fs::path sample;
    std::optional<std::string> part_type;  // none: refused before any request
  };
  // The part type follows the bytes, not the name: "plain" has no extension and goes out as
  // audio/wav, while "fake.wav" is refused. The file outside holds real audio, so its place alone
  // rules it out.
  for (const Case& c : {Case{pool_dir() / "voice.M4A", "audio/mp4"}, Case{pool_dir() / "plain", "audio/wav"},
                        Case{pool_dir() / "fake.wav", std::nullopt}, Case{outside, std::nullopt},
                        Case{pool_dir() / "missing.wav", std::nullopt}}) {
    const std::size_t before = requests().size();
    auto r = voice_clone_dispatch({"venice", {}, "Ada", "warm", c.sample.string()});
    EXPECT_EQ(r.provider_id, "venice");
    EXPECT_EQ(r.success, c.part_type.has_value()) << c.sample << r.error.value_or("");
    // Counted against the number before the call, so a refusal is shown to happen before anything
    // is sent.
    ASSERT_EQ(requests().size(), before + (c.part_type ? 1 : 0)) << c.sample;
    if (!c.part_type) continue;
    EXPECT_EQ(r.voice_id, "vv_minted-1");
    const auto sent = requests().back();
    EXPECT_EQ(sent.target, kVoices);
    EXPECT_THAT(sent.header("content-type").value_or(""), StartsWith("multipart/form-data; boundary=----QuillmereVoice"));
    // No model was given, so this is the default for cloning, which differs from the one for
    // speech.
    EXPECT_THAT(sent.body, HasSubstr("name=\"model\"\r\n\r\ntts-chatterbox-hd\r\n"));
    EXPECT_THAT(sent.body, HasSubstr("filename=\"" + c.sample.filename().string() + "\"\r\nContent-Type: " + *c.part_type));
    // The name the user chose for the voice is not passed on to the service.
    EXPECT_THAT(sent.body, ::testing::Not(HasSubstr("Ada")));
  }
  EXPECT_EQ(voice_clone_dispatch({"venice", {}, "n", {}, (pool_dir() / "missing.wav").string()}).error,
            "Sample file not found: " + (pool_dir() / "missing.wav").string());
  EXPECT_FALSE(fs::exists(bindings_path()));  // explicit clones never touch the cache
}

TEST_F(Venice, VoiceListsFollowTheModel) {
  auto list = [](std::optional<std::string> model) {
    return *voice_list_voices_dispatch({"venice", std::move(model), {}});
  };
  EXPECT_EQ(list(std::nullopt).size(), 8u);
  // Here the case of the model id makes no difference, unlike in venice_builtin_voices below,
  // where "KOKORO" misses its table and gets the four-voice fallback.
  EXPECT_EQ(list("TTS-Kokoro"), list(std::nullopt));
  EXPECT_EQ(list("tts-unknown"), (std::vector<VoiceEntry>{{"af_sky", "Sky (female)"}, {"am_adam", "Adam (male)"},
                                                          {"af_bella", "Bella (female)"}, {"am_eric", "Eric (male)"}}));
  struct Case {
    std::string model;
    VoiceEntry first;
  };
  // A table is picked by a word inside the model id, as "grok" in "x-grok-voice". When two words
  // fit, as in "kokoro-qwen", kokoro wins.
  for (const Case& c : {Case{"qwen3-tts", {"Vivian", "Vivian"}}, Case{"x-grok-voice", {"eve", "Eve"}},
                        Case{"orpheus", {"tara", "Tara"}}, Case{"tts-chatterbox-hd", {"Aurora", "Aurora"}},
                        Case{"minimax-2", {"WiseWoman", "WiseWoman"}}, Case{"elevenlabs-v3", {"Rachel", "Rachel"}},
                        Case{"gradium", {"Emma", "Emma"}}, Case{"kokoro-qwen", {"af_sky", "Sky (female)"}}})
    EXPECT_EQ(list(c.model).front(), c.first) << c.model;
  // Id and label are separate: the service is given Ono_Anna while the user sees Anna.
  EXPECT_EQ(venice_builtin_voices("qwen")[3], (VoiceEntry{"Ono_Anna", "Anna"}));
  EXPECT_EQ(venice_builtin_voices("KOKORO").size(), 4u);  // the table picks are case-sensitive
  EXPECT_TRUE(requests().empty());
}

}  // namespace
}  // namespace quillmere::voice_provider
