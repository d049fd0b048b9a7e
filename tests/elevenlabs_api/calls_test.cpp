/*
 * Drives the ElevenLabs calls against canned HTTP answers and checks both sides of each exchange:
 * the request that went out and the result, saved file or error text that came back. A test
 * installs an answer, makes the call and then reads requests(), a log that grows for the whole
 * test, so later checks take its last entry or the change in its size. Failures come back inside
 * the result, with a fixed opening that tells which step failed. The last test goes through the
 * command table instead, to pin the JSON shape of arguments and answers.
 */
#include "elevenlabs_api/calls.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "codec/text_reader.h"
#include "elevenlabs_api/commands.h"
#include "support/command_driver.h"
#include "support/media_provider_fixture.h"

namespace quillmere::elevenlabs_api {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::RecordedRequest;
using quillmere::testing::Reply;
using quillmere::testing::ScopedEnv;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Json = nlohmann::json;

// The explicit length of 16 keeps the zero bytes: built from the bare literal, the string would
// end after the first five bytes. The 20 zeros after it bring the whole to 36 bytes.
const std::string kWav = std::string("RIFF\x24\0\0\0WAVEfmt ", 16) + std::string(20, '\0');
// Ten header bytes, again with a given length because of the zeros inside, then six bytes standing
// for the sound.
const std::string kMp3 = std::string("ID3\x04\0\0\0\0\0\0", 10) + "frames";

class ElevenLabs : public quillmere::testing::MediaProviderTest {
 protected:
  ElevenLabs() : MediaProviderTest("elevenlabs", "ELEVENLABS_API_KEY") {}
  fs::path voice_dir() const { return agent_dir() / "References" / "Voice" / "Clean"; }
  // Makes the voice folder on first use and returns the full path. A test that puts something else
  // into that folder, such as a symlink, has to call this first.
  fs::path sample(const std::string& name, const std::string& bytes) const {
    fs::create_directories(voice_dir());
    quillmere::testing::write_file(voice_dir() / name, bytes);
    return voice_dir() / name;
  }
};

// An unset variable and an empty one both count as no key. All four calls must notice this before
// they send, so the request log is still empty after both rounds.
TEST_F(ElevenLabs, WithoutAKeyNothingIsSent) {
  for (std::optional<std::string> env : {std::optional<std::string>(), std::optional<std::string>("")}) {
    ScopedEnv no_key("ELEVENLABS_API_KEY", env);
    const std::string key_text(kKeyMissing);
    EXPECT_EQ(elevenlabs_list_voices_sync().error(), key_text);
    EXPECT_EQ(elevenlabs_clone_voice_sync({"n", {}, {}}).error, key_text);
    EXPECT_EQ(elevenlabs_design_voice_sync({"female", "young", "british", {}, "hi"}).error, key_text);
    EXPECT_EQ(elevenlabs_tts_preview_sync({"v", "hi", {}, {}, {}, {}}).error, key_text);
  }
  EXPECT_TRUE(requests().empty());
}

// The sockets' base follows the hosts setting's scheme; only a key fit for a header is sent.
TEST_F(ElevenLabs, TheSocketBaseFollowsTheHostsSchemeAndAKeyMustBeFitForAHeader) {
  struct Case {
    std::string host;
    std::string base;  // empty: refused
  };
  // The scheme is swapped (https to wss, http to ws), the port is kept, and a trailing slash is
  // dropped before /v1 is added, so no double slash appears. A host with another scheme or none is
  // refused rather than guessed at.
  for (const Case& c : {Case{"https://api.example.test", "wss://api.example.test/v1"},
                        Case{"http://127.0.0.1:9/", "ws://127.0.0.1:9/v1"}, Case{"ftp://api.example.test", ""},
                        Case{"api.example.test", ""}}) {
    // The setting is rewritten on every pass within one process, so the base has to be worked out
    // from the current setting at each call.
    write_hosts(Json{{"elevenlabs", c.host}});
    auto base = el_ws_base();
    if (c.base.empty()) {
      ASSERT_FALSE(base) << c.host;
      EXPECT_EQ(base.error(), "the API base is neither https nor http");
    } else {
      EXPECT_EQ(base.value_or(base.error()), c.base) << c.host;
    }
  }
  // A tab may stand inside a header value, and so may nothing at all; this check does not replace
  // the one for a missing key.
  for (const char* fit : {"sk-0123", "with\ttab", ""}) EXPECT_TRUE(header_value_ok(fit)) << fit;
  // A line break would end the header and let the rest of the text start another one, as X-Other
  // would here. Other control characters and DEL are refused as well.
  for (const char* unfit : {"key\r\nX-Other: 1", "key\n", "a\x01b", "del\x7f"}) EXPECT_FALSE(header_value_ok(unfit)) << unfit;
}

TEST_F(ElevenLabs, VoiceListKeepsEntriesWithAnIdInOrder) {
  struct Case {
    int status;
    std::string body;
    std::vector<ElevenLabsVoice> voices;
    std::string error;
  };
  // An entry without voice_id is dropped, while a missing name becomes an empty string and a
  // missing category or description stays unset. An answer with no voices member is an empty list,
  // not an error.
  const Case cases[] = {
      {200,
       R"({"voices":[{"voice_id":"a","name":"Ann","category":"cloned","labels":{}},{"name":"no id"},{"voice_id":"b","description":"d"}],"more":1})",
       {{"a", "Ann", "cloned", {}}, {"b", "", {}, "d"}},
       ""},
      {200, "{}", {}, ""},
      {200, R"({"voices":[]})", {}, ""},
      {401, R"({"detail":"bad key"})", {}, "ElevenLabs API error: HTTP status 401"},
      {200, "not json", {}, "Failed to parse voices: "},
  };
  for (const auto& c : cases) {
    // With exceptions turned off, parsing "not json" yields a discarded value that cannot serve as
    // the answer, so the next line replaces it with the raw text.
    answer_json(c.status, Json::parse(c.body, nullptr, false));
    if (c.body == "not json") answer([](const RecordedRequest&) { return Reply::json(200, "not json"); });
    auto voices = elevenlabs_list_voices_sync();
    if (c.error.empty()) {
      ASSERT_TRUE(voices) << voices.error();
      EXPECT_EQ(*voices, c.voices);
    } else {
      ASSERT_FALSE(voices);
      // Only the opening is compared, because the parser's own message follows it in the last
      // case.
      EXPECT_THAT(voices.error(), StartsWith(c.error));
      // A listing error gives the status alone; the service's answer body stays out of it.
      EXPECT_THAT(voices.error(), ::testing::Not(HasSubstr("bad key")));
    }
  }
  const auto sent = requests();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].target, "/v1/voices");
  EXPECT_EQ(sent[0].header("xi-api-key"), std::string(kKey));
  // The key travels in its own header, never as an authorization header.
  EXPECT_EQ(sent[0].header("authorization"), std::nullopt);
}

TEST_F(ElevenLabs, CloneSendsTheSamplesAsMultipartInOrder) {
  // The type sent comes from the extension, with case ignored: Take.MP3 goes as audio/mpeg, and
  // the file without an extension goes as audio/wav.
  const auto upper = sample("Take.MP3", kMp3);
  const auto bare = sample("noext", kWav);
  // Absent and empty differ: without a description the part is left out, while an empty one is
  // sent as a part with no content.
  for (std::optional<std::string> description : {std::optional<std::string>(), std::optional<std::string>("")}) {
    answer_json(200, Json{{"voice_id", "new-voice"}, {"requires_verification", false}});
    auto r = elevenlabs_clone_voice_sync({"Nova", description, {upper.string(), bare.string()}});
    ASSERT_TRUE(r.success) << r.error.value_or("");
    EXPECT_EQ(r.voice_id, "new-voice");
    const auto sent = requests().back();
    EXPECT_EQ(sent.target, "/v1/voices/add");
    const auto type = sent.header("content-type").value_or("");
    ASSERT_THAT(type, StartsWith("multipart/form-data; boundary=----QuillmereBoundary"));
    // The boundary is read back from the header, since the body has to use the very same one for
    // its parts to be found.
    const std::string boundary = type.substr(type.find('=') + 1);
    // The body is compared byte for byte. Each part opens with two dashes and the boundary, has a
    // blank line between its headers and content, and ends with CRLF; the closing boundary has two
    // more dashes behind it. The samples hold zero bytes, so a body cut at the first zero would
    // fail here.
    std::string expected = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"name\"\r\n\r\nNova\r\n";
    if (description) expected += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"description\"\r\n\r\n\r\n";
    expected += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"files\"; filename=\"Take.MP3\"\r\nContent-Type: audio/mpeg\r\n\r\n" +
                kMp3 + "\r\n";
    expected += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"files\"; filename=\"noext\"\r\nContent-Type: audio/wav\r\n\r\n" +
                kWav + "\r\n";
    expected += "--" + boundary + "--\r\n";
    EXPECT_EQ(sent.body, expected);
  }
}

TEST_F(ElevenLabs, CloneAnswersAndFailures) {
  const auto good = sample("a.wav", kWav);
  // A 200 answer without voice_id is not a success, yet it carries no error text either, so
  // callers have to look at success and not only at error.
  answer_json(200, Json{{"other", 1}});
  EXPECT_EQ(as_json(elevenlabs_clone_voice_sync({"n", {}, {good.string()}})), (Json{{"success", false}, {"voice_id", nullptr}, {"error", nullptr}}));
  answer_json(401, Json{{"detail", "invalid key"}});
  // Unlike the voice list, a clone error includes the status and the whole answer body.
  EXPECT_EQ(elevenlabs_clone_voice_sync({"n", {}, {good.string()}}).error, R"(ElevenLabs API error 401: {"detail":"invalid key"})");
  answer([](const RecordedRequest&) { return Reply::json(200, "{"); });
  EXPECT_THAT(elevenlabs_clone_voice_sync({"n", {}, {good.string()}}).error.value_or(""), StartsWith("Failed to parse response: "));
  EXPECT_EQ(sample_content_type("x.m4a"), "audio/mp4");
  EXPECT_EQ(sample_content_type("x.Ogg"), "audio/ogg");
  EXPECT_EQ(sample_content_type("x.flac"), "audio/flac");
  // Extensions outside the known ones, and names such as .hidden, fall back to audio/wav.
  EXPECT_EQ(sample_content_type("x.opus"), "audio/wav");
  EXPECT_EQ(sample_content_type("/a/.hidden"), "audio/wav");
}

TEST_F(ElevenLabs, CloneUploadsOnlyAnAgentsVoiceSamplesThatAreAudio) {
  const auto good = sample("a.wav", kWav);
  // The wizard's pool under .meta is the second folder that samples may come from; the last line
  // of the test uploads from it.
  fs::create_directories(agent_dir() / ".meta" / "wizard_pool" / "Voice");
  const auto candidate = agent_dir() / ".meta" / "wizard_pool" / "Voice" / "c.mp3";
  quillmere::testing::write_file(candidate, kMp3);
  const auto outside = file("secret.wav", kWav);  // in the data directory, not an agent's sample
  const auto linked = voice_dir() / "link.wav";
  // The link itself lies in the allowed folder but its target does not, so the check has to follow
  // links before it compares folders.
  fs::create_symlink(outside, linked);
  // The name says audio and the bytes do not: the content decides.
  const auto not_audio = sample("notes.wav", "just some text, not audio");
  const auto big = sample("big.wav", kWav);
  // Growing the file keeps its valid WAV start, so size is the only thing wrong with it.
  fs::resize_file(big, kMaxSampleBytes + 8192);
  // Starts in the voice folder, then goes up three levels to the agent's folder and three more
  // beyond it. A plain comparison of the path's beginning would let it through.
  const auto climbing = (voice_dir() / ".." / ".." / ".." / ".." / ".." / ".." / "secret.wav").string();
  struct Case {
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {(voice_dir() / "absent.wav").string(), "Sample file not found: " + (voice_dir() / "absent.wav").string()},
      {outside.string(), "Sample file refused: "},
      {linked.string(), "Sample file refused: "},
      {climbing, "Sample file refused: "},
      {"/etc/passwd", "Sample file refused: "},
      {not_audio.string(), "Sample file is not audio: "},
      {big.string(), "Sample file too large: "},
  };
  // The service would accept an upload, so a sample that slipped through would show up as a
  // success and as a recorded request.
  answer_json(200, Json{{"voice_id", "v"}});
  for (const auto& c : cases) {
    // The good sample comes first on purpose: one bad path refuses the whole clone, and every path
    // is checked before anything is sent.
    auto r = elevenlabs_clone_voice_sync({"n", {}, {good.string(), c.path}});
    EXPECT_FALSE(r.success) << c.path;
    EXPECT_THAT(r.error.value_or(""), StartsWith(c.error)) << c.path;
  }
  EXPECT_TRUE(requests().empty());
  EXPECT_TRUE(elevenlabs_clone_voice_sync({"n", {}, {good.string(), candidate.string()}}).success);
}

TEST_F(ElevenLabs, DesignCreatesPreviewsThenTheVoiceFromTheFirst) {
  // Design takes two requests, so the answer depends on the target: previews first, then the voice
  // made from one of them.
  answer([](const RecordedRequest& r) {
    if (r.target == "/v1/text-to-voice/create-previews") {
      return Reply::json(200, R"({"previews":[{"generated_voice_id":"g1","audio_base_64":"AAAA"},{"generated_voice_id":"g2"}],"text":"x"})");
    }
    return Reply::json(200, R"({"voice_id":"created"})");
  });
  // Both rounds expect the same bodies below, so the strength is accepted but does not reach the
  // service.
  for (std::optional<double> strength : {std::optional<double>(), std::optional<double>(0.7)}) {
    auto r = elevenlabs_design_voice_sync({"female", "young", "british", strength, "Hello there"});
    // The id returned is that of the created voice from the second answer, not the preview's g1.
    EXPECT_EQ(as_json(r), (Json{{"success", true}, {"generated_voice_id", "created"}, {"preview_url", nullptr}, {"error", nullptr}}));
  }
  const auto sent = requests();
  ASSERT_EQ(sent.size(), 4u);
  // Two designs make four requests: 0 and 2 ask for previews, 1 and 3 create the voice. The
  // creation names g1, the first preview, and repeats the description used for the previews.
  for (std::size_t i : {0u, 2u}) {
    EXPECT_EQ(Json::parse(sent[i].body), (Json{{"voice_description", "young female with a british accent"}, {"text", "Hello there"}}));
    EXPECT_EQ(Json::parse(sent[i + 1].body),
              (Json{{"generated_voice_id", "g1"}, {"voice_name", "young female british"}, {"voice_description", "young female with a british accent"}}));
    EXPECT_EQ(sent[i + 1].target, "/v1/text-to-voice");
  }
}

TEST_F(ElevenLabs, DesignFailuresStopWhereTheyHappen) {
  struct Case {
    int first_status;
    std::string first;
    int second_status;
    std::string second;
    std::string error;
    std::size_t requests;
  };
  // The last column counts requests. When the first step fails or yields no usable id, the second
  // is never sent (1); a failure in the second step leaves 2.
  const Case cases[] = {
      {200, R"({"previews":[]})", 200, "", "No previews returned", 1},
      {200, R"({})", 200, "", "No previews returned", 1},
      {200, R"({"previews":[{"audio_base_64":"x"}]})", 200, "", "No generated_voice_id in preview response", 1},
      {422, R"({"detail":"bad text"})", 200, "", R"(ElevenLabs create-previews error 422: {"detail":"bad text"})", 1},
      {200, "[", 200, "", "Failed to parse preview response: ", 1},
      {200, R"({"previews":[{"generated_voice_id":"g"}]})", 500, "boom", "ElevenLabs create-from-preview error 500: boom", 2},
      {200, R"({"previews":[{"generated_voice_id":"g"}]})", 200, "{}", "create-from-preview returned no voice_id", 2},
      {200, R"({"previews":[{"generated_voice_id":"g"}]})", 200, "nope", "Failed to parse create-from-preview response: ", 2},
  };
  // The log keeps growing across cases, so each case is measured by the difference from the size
  // before it.
  std::size_t before = 0;
  for (const auto& c : cases) {
    answer([&c](const RecordedRequest& r) {
      if (r.target.ends_with("create-previews")) return Reply::json(c.first_status, c.first);
      return Reply::json(c.second_status, c.second);
    });
    auto r = elevenlabs_design_voice_sync({"male", "old", "scottish", {}, "t"});
    EXPECT_FALSE(r.success) << c.error;
    EXPECT_FALSE(r.generated_voice_id);
    EXPECT_THAT(r.error.value_or(""), StartsWith(c.error));
    EXPECT_EQ(requests().size() - before, c.requests) << c.error;
    before = requests().size();
  }
}

TEST_F(ElevenLabs, PreviewSendsTheTextAndSavesTheAudio) {
  answer([](const RecordedRequest&) { return Reply::json(200, "mp3-bytes"); });
  // Defaults: the model, no voice_settings member, a fresh file in the data directory.
  auto first = elevenlabs_tts_preview_sync({"voice/1 x", "Hello", {}, {}, {}, {}});
  // The same input twice must give two files, so a new preview does not overwrite an earlier one.
  auto second = elevenlabs_tts_preview_sync({"voice/1 x", "Hello", {}, {}, {}, {}});
  ASSERT_TRUE(first.success && second.success) << first.error.value_or("") << second.error.value_or("");
  EXPECT_NE(first.audio_path, second.audio_path);
  for (const auto& r : {first, second}) {
    EXPECT_EQ(fs::path(*r.audio_path).parent_path(), data_.data() / "cache" / "voice_previews");
    EXPECT_THAT(fs::path(*r.audio_path).filename().string(), StartsWith("quillmere_tts_preview_"));
    EXPECT_EQ(quillmere::testing::read_file(*r.audio_path), "mp3-bytes");
  }
  auto sent = requests();
  // The slash and the space in the voice id are escaped, so the id stays one segment of the path.
  EXPECT_EQ(sent[0].target, "/v1/text-to-speech/voice%2F1%20x");
  EXPECT_EQ(sent[0].header("accept"), "audio/mpeg");
  EXPECT_EQ(Json::parse(sent[0].body), (Json{{"text", "Hello"}, {"model_id", "eleven_multilingual_v2"}}));

  // Given: the model (even empty), settings passed unchanged, the language as a query, a save
  // path whose folders below the agent are made.
  const auto target = agent_dir() / "Audio" / "previews" / "new" / "hi.mp3";
  auto settings = codec::parse(R"({"stability":0.5,"style":[1,2]})");
  ASSERT_TRUE(settings);
  // An empty model is a given value and is sent as it is; only an absent one gets the default.
  auto given = elevenlabs_tts_preview_sync({"v", "Hallo", "", target.string(), *settings, "de"});
  ASSERT_TRUE(given.success) << given.error.value_or("");
  EXPECT_EQ(given.audio_path, target.string());
  EXPECT_EQ(quillmere::testing::read_file(target), "mp3-bytes");
  // The earlier copy of the log does not see new requests, so it is fetched again.
  sent = requests();
  EXPECT_EQ(sent.back().target, "/v1/text-to-speech/v?language_code=de");
  EXPECT_EQ(Json::parse(sent.back().body), (Json{{"text", "Hallo"}, {"model_id", ""}, {"voice_settings", {{"stability", 0.5}, {"style", {1, 2}}}}}));
}

TEST_F(ElevenLabs, PreviewFailures) {
  answer([](const RecordedRequest&) { return Reply::json(200, "mp3"); });
  // One path lies outside the data directory, the other inside it but under no agent. The service
  // answers 200 to both, so the failure comes from the save path alone, and no file may be left
  // behind.
  for (const auto& path : {std::string("/tmp/elsewhere.mp3"), (data_.data() / "user" / "x.mp3").string()}) {
    auto r = elevenlabs_tts_preview_sync({"v", "t", {}, path, {}, {}});
    EXPECT_FALSE(r.success) << path;
    EXPECT_THAT(r.error.value_or(""), StartsWith("Failed to write audio: ")) << path;
    EXPECT_FALSE(fs::exists(path));
  }
  answer([](const RecordedRequest&) { return Reply::json(400, R"({"detail":"voice_not_found"})"); });
  EXPECT_EQ(elevenlabs_tts_preview_sync({"v", "t", {}, {}, {}, {}}).error, R"(ElevenLabs TTS error 400: {"detail":"voice_not_found"})");
}

class ElevenLabsCommands : public ElevenLabs, protected quillmere::testing::CommandDriver {
 protected:
  using Json = nlohmann::json;
  // The scope names the module and its four commands, and stays alive until register_commands has
  // filled the table.
  ElevenLabsCommands() {
    app::ModuleRegistration scope(table_, "elevenlabs_api", {}, {"elevenlabs_list_voices", "elevenlabs_clone_voice", "elevenlabs_design_voice", "elevenlabs_tts_preview"});
    register_commands(table_);
  }
};

TEST_F(ElevenLabsCommands, CommandsTakeTheirRecordsUnderArgs) {
  answer_json(200, Json{{"voices", {{{"voice_id", "a"}, {"name", "A"}}}}});
  // Unset optional fields appear as null rather than being left out. The outer array is spelled
  // out so that the braces are not read as an object.
  EXPECT_EQ(ok("elevenlabs_list_voices"), (nlohmann::json::array({{{"voice_id", "a"}, {"name", "A"}, {"category", nullptr}, {"description", nullptr}}})));
  answer([](const RecordedRequest&) { return Reply::json(200, "mp3"); });
  auto preview = ok("elevenlabs_tts_preview", {{"args", {{"voice_id", "v"}, {"text", "t"}}}});
  EXPECT_EQ(preview["success"], true);
  // The answer "mp3" is still installed: fine as audio above, but not JSON, so design fails at its
  // first step. The command itself still succeeds and reports the failure in its record.
  auto design = ok("elevenlabs_design_voice", {{"args", {{"gender", "f"}, {"age", "y"}, {"accent", "b"}, {"text", "t"}}}});
  EXPECT_EQ(design["success"], false);
  EXPECT_THAT(design["error"].get<std::string>(), StartsWith("Failed to parse preview response: "));
  // This path lies outside every agent folder and is still reported as not found, so existence is
  // checked before location.
  auto clone = ok("elevenlabs_clone_voice", {{"args", {{"name", "n"}, {"sample_paths", nlohmann::json::array({"/absent.wav"})}}}});
  EXPECT_EQ(clone, (nlohmann::json{{"success", false}, {"voice_id", nullptr}, {"error", "Sample file not found: /absent.wav"}}));
}

}  // namespace
}  // namespace quillmere::elevenlabs_api
