// The fal voice provider against the tests' own queue (plain HTTP) and file host (TLS): the four
// submission bodies, polling, the audio address search and the download.
#include "voice_provider/fal_provider.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/log_capture.h"
#include "app/picked_paths.h"
#include "crypto/base64.h"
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

// The path a submission goes to when no model is named. The result and status paths below extend
// it with the request id "r1", so the queue answers in these tests must use that same id.
constexpr const char* kSubmit = "/fal-ai/minimax/speech-2.8-hd";
constexpr const char* kResult = "/fal-ai/minimax/speech-2.8-hd/requests/r1";
constexpr const char* kStatus = "/fal-ai/minimax/speech-2.8-hd/requests/r1/status";

// Sets up a file host whose two recordings differ in content and type, so the bytes in a result
// tell which address was downloaded.
class Fal : public testing::RemoteVoiceTest {
 protected:
  Fal() {
    s_.files.on("/speech.mp3", [](const auto&) { return audio_reply("fal-mp3", "audio/mpeg"); });
    s_.files.on("/out/speech.wav", [](const auto&) { return audio_reply("fal-wav", "audio/wav"); });
  }
  // An answer that already carries the audio address, which lets a job finish without polling.
  json direct() const { return json{{"audio", {{"url", file_url("/speech.mp3")}}}}; }
  // Submissions answer 422 `refusals` times, then `answer`.
  void submit_answers(int refusals, json answer, const char* path = kSubmit) {
    // The handler outlives this call, so the counter is held by shared pointer, and copies of the
    // handler count down together. With one refusal the first request sees 1 and gets 422, and the
    // second sees 0 and gets the answer.
    auto left = std::make_shared<int>(refusals);
    s_.api.on(path, [left, text = answer.dump()](const auto&) {
      if ((*left)-- > 0) return media_testing::Reply::json(422, R"({"detail":"unprocessable"})");
      return media_testing::Reply::json(200, text);
    });
  }
  // Requests to the file host are not included, so the lists compared below hold submissions,
  // polls and result fetches.
  std::vector<std::string> targets() const { return s_.api_targets(); }
};

TEST_F(Fal, CandidatesMoveOnOnlyAfterAnUnprocessableAnswer) {
  auto a = args("fal-ai", {}, "  narrator_1 ");
  a.emotion_prompt = " warm ";
  // Padding tells trimmed fields from untouched ones: the emotion and voice lose their spaces, the
  // blank language is left out altogether, and the text is sent with its spaces intact.
  a.language = "   ";
  a.response_format = "mp3";
  a.speed = 1.1;
  a.exaggeration = 0.4;
  a.stability = 0.2;  // another service's setting: never sent
  a.text = "  Hi ";
  quillmere::testing::LogCapture logs;
  submit_answers(1, direct());
  auto r = fal().tts(a);
  ASSERT_TRUE(r.success) << r.error.value_or("");
  ASSERT_EQ(requests().size(), 2u);  // two submissions (the audio comes from the file host)
  // The first candidate carries the text as "prompt" and the second as "text", with the same
  // parameters. The JSON type writes its keys in sorted order, so the bodies can be compared byte
  // for byte.
  const json params{{"emotion", "warm"}, {"exaggeration", 0.4}, {"response_format", "mp3"}, {"speed", 1.1}, {"voice", "narrator_1"}};
  json first = params, second = params;
  first["prompt"] = "  Hi ";
  second["text"] = "  Hi ";
  EXPECT_EQ(requests()[0].body, first.dump());
  EXPECT_EQ(requests()[1].body, second.dump());
  EXPECT_EQ(requests()[0].header("authorization"), std::string("Key ") + media_testing::MediaServices::kFalKey);
  EXPECT_EQ(requests()[0].header("content-type"), "application/json");
  EXPECT_TRUE(logs.contains("Fal.ai submit (prompt+params) returned 422, trying next candidate"));
  // The second candidate was accepted, so it must leave no such line; the log is written per
  // refusal, not per attempt.
  EXPECT_FALSE(logs.contains("Fal.ai submit (text+params) returned 422, trying next candidate"));
  EXPECT_EQ(r.audio_url, "data:audio/mpeg;base64," + crypto::base64_encode("fal-mp3"));
  EXPECT_EQ(quillmere::testing::read_file(*r.audio_path), "fal-mp3");
}

TEST_F(Fal, FourRefusalsOrOneOtherErrorEndTheJob) {
  quillmere::testing::LogCapture logs;
  // The handler would accept a fifth submission, so a count of four shows that the provider stops
  // when its candidates run out.
  submit_answers(4, direct());
  auto r = fal().tts(args("fal-ai"));
  EXPECT_EQ(r.error, R"(Fal.ai submit (HTTP 422): {"detail":"unprocessable"})");
  ASSERT_EQ(requests().size(), 4u);
  // Without parameters the last two bodies repeat the first two; all four are still tried.
  EXPECT_EQ(requests()[2].body, R"({"prompt":"Hello there"})");
  EXPECT_EQ(requests()[3].body, R"({"text":"Hello there"})");
  for (const char* label : {"prompt+params", "text+params", "prompt", "text"})
    EXPECT_TRUE(logs.contains(fmt::format("Fal.ai submit ({}) returned 422, trying next candidate", label))) << label;

  // A status other than 422 ends the job at the first candidate, which adds one request to the
  // four before. The 900-byte body is cut to 800 in the message.
  s_.api.on(kSubmit, 400, std::string(900, 'e'));
  EXPECT_EQ(fal().tts(args("fal-ai")).error, "Fal.ai submit (HTTP 400): " + std::string(800, 'e'));
  EXPECT_EQ(requests().size(), 5u);
  // A 200 answer that cannot be parsed is final too: one more request, and no move to the next
  // candidate.
  s_.api.on(kSubmit, 200, "not json");
  EXPECT_THAT(fal().tts(args("fal-ai")).error.value_or(""), StartsWith("Failed to parse Fal.ai response: "));
  EXPECT_EQ(requests().size(), 6u);
}

TEST_F(Fal, ModelsAreAddressedAsTextToSpeech) {
  // The handler sits on the text-to-speech path alone, while the request below names the
  // speech-to-speech model; success therefore depends on the rewritten address.
  submit_answers(0, direct(), "/fal-ai/x/text-to-speech");
  quillmere::testing::LogCapture logs;
  ASSERT_TRUE(fal().tts(args("fal-ai", "fal-ai/x/speech-to-speech")).success);
  EXPECT_TRUE(logs.contains("Fal.ai voice_tts: normalizing STS model_id 'fal-ai/x/speech-to-speech' → TTS endpoint "
                            "'fal-ai/x/text-to-speech'"));
  // An empty model id is treated like a missing one and goes to the default model's path.
  submit_answers(0, direct());
  ASSERT_TRUE(fal().tts(args("fal-ai", "")).success);
  EXPECT_EQ(targets(), (std::vector<std::string>{"/fal-ai/x/text-to-speech", kSubmit}));
}

TEST_F(Fal, AQueuedJobIsPolledUntilItCompletes) {
  // An empty status counts as "not finished yet" and is polled again. Four statuses make four
  // polls, and the result is fetched once after COMPLETED.
  s_.queue_statuses(kSubmit, "r1", {"IN_QUEUE", "", "IN_PROGRESS", "COMPLETED"});
  // The only audio address sits deep in the result, in "data"[0]."file".
  s_.api.on(kResult, 200, json{{"data", {{{"file", file_url("/out/speech.wav")}}}}, {"seed", 4}}.dump());
  auto r = fal().tts(args("fal-ai"));
  ASSERT_TRUE(r.success) << r.error.value_or("");
  EXPECT_EQ(targets(), (std::vector<std::string>{kSubmit, kStatus, kStatus, kStatus, kStatus, kResult}));
  EXPECT_EQ(requests()[1].method, "GET");
  EXPECT_EQ(requests()[5].header("authorization"), std::string("Key ") + media_testing::MediaServices::kFalKey);
  EXPECT_EQ(fs::path(*r.audio_path).parent_path(), voice_cache());
  EXPECT_THAT(fs::path(*r.audio_path).filename().string(), StartsWith("fal_tts_"));
  // The extension follows the downloaded audio, here .wav, rather than a fixed mp3.
  EXPECT_EQ(fs::path(*r.audio_path).extension(), ".wav");
  EXPECT_EQ(r.audio_url, "data:audio/wav;base64," + crypto::base64_encode("fal-wav"));
  // The file host never saw the key.
  for (const auto& f : s_.files_server.requests()) EXPECT_FALSE(f.header("authorization")) << f.target;
}

TEST_F(Fal, QueueAddressesElsewhereAreNotGivenTheKey) {
  // This server would answer whatever it was asked, so its empty request list at the end proves
  // that the addresses in the submission's answer were not followed.
  quillmere::testing::LoopbackHttpServer other{[](const RecordedRequest&) { return media_testing::Reply::json(200, "{}"); }};
  s_.api.on(kSubmit, 200,
            json{{"request_id", "r1"}, {"status_url", other.base_url() + "/s"}, {"response_url", other.base_url() + "/r"}}.dump());
  // Polling and the result fetch have to land on the paths under the API host, although the answer
  // above names others.
  s_.api.on(kStatus, 200, R"({"status":"COMPLETED"})");
  s_.api.on(kResult, 200, direct().dump());
  ASSERT_TRUE(fal().tts(args("fal-ai")).success);
  EXPECT_TRUE(other.requests().empty());
  EXPECT_EQ(targets(), (std::vector<std::string>{kSubmit, kStatus, kResult}));
}

TEST_F(Fal, PollingAndResultFailuresInWords) {
  struct Case {
    std::vector<std::string> statuses;
    int status_code;
    std::string status_body;
    int result_code;
    std::string result_body;
    std::string error;
  };
  // A plain https address without an audio extension or other telling text. It is not accepted as
  // audio even under the name "audio_url", and the error then quotes the whole result.
  const std::string bare = json{{"audio_url", "https://cdn.example.com/file/abc123"}}.dump();
  // Rows with statuses go through the queue helper; rows without them serve the given code and
  // body raw, to reach HTTP and parse failures. The expected text is matched as a prefix because
  // parse errors end in the parser's own words. A status body is cut at 500 characters, a
  // submission's at 800.
  const Case cases[] = {
      {{"IN_QUEUE", "FAILED"}, 200, "", 200, "{}", "Fal.ai synthesis failed (status FAILED)"},
      {{"IN_QUEUE"}, 200, "", 200, "{}", "Fal.ai synthesis timed out after 120s"},
      {{}, 500, std::string(600, 's'), 200, "{}", "Fal.ai status poll (HTTP 500): " + std::string(500, 's')},
      {{}, 200, "oops", 200, "{}", "Failed to parse Fal.ai status: "},
      {{"COMPLETED"}, 200, "", 404, "gone", "Fal.ai result fetch (HTTP 404): gone"},
      {{"COMPLETED"}, 200, "", 200, "[", "Failed to parse Fal.ai result: "},
      {{"COMPLETED"}, 200, "", 200, bare, "Fal.ai completed but returned no audio URL. Result: " + bare},
  };
  for (const Case& c : cases) {
    if (!c.statuses.empty()) {
      s_.queue_statuses(kSubmit, "r1", c.statuses);
    } else {
      s_.api.on(kSubmit, 200, R"({"request_id":"r1"})");
      s_.api.on(kStatus, c.status_code, c.status_body);
    }
    s_.api.on(kResult, c.result_code, c.result_body);
    // The request log grows over the whole loop, so each row measures from its own start.
    const std::size_t before = requests().size();
    // The argument caps the number of polls at three, so the row that stays IN_QUEUE ends quickly.
    auto r = fal(3).tts(args("fal-ai"));
    EXPECT_FALSE(r.success);
    EXPECT_THAT(r.error.value_or(""), StartsWith(c.error)) << c.error;
    EXPECT_FALSE(r.audio_url);
    if (c.error.find("timed out") != std::string::npos) {
      EXPECT_EQ(requests().size() - before, 4u);  // submit and 3 polls
    }
  }
  // With neither an audio address nor a request id there is nothing to poll, so the answer itself
  // is quoted in the error.
  s_.api.on(kSubmit, 200, R"({"status":"IN_QUEUE"})");
  EXPECT_EQ(fal().tts(args("fal-ai")).error, R"(Fal.ai returned no audio URL and no request_id. Response: {"status":"IN_QUEUE"})");
  // None of the failures above may leave a file. The folder may not have been created at all, so
  // its absence is accepted as well.
  EXPECT_TRUE(!fs::exists(voice_cache()) || fs::is_empty(voice_cache()));
}

TEST_F(Fal, AudioAddressesAreRecognisedByTheirText) {
  struct Case {
    const char* url;
    bool audio;
  };
  for (const Case& c : {Case{"https://x.example/a.mp3", true}, Case{"https://x.example/a.MP3?sig=1", true},
                        Case{"HTTPS://X.EXAMPLE/A.MP3", false}, Case{"https://x.example/a.flac", true},
                        Case{"https://x.example/get?id=audio7", true}, Case{"https://v3.fal.media/files/abc", true},
                        Case{"https://cdn.example.com/file/abc123", false}, Case{"ftp://x/a.mp3", false},
                        Case{"https://x.example/a.aac", false}, Case{"https://x.example/a.wav/more", false}})
    EXPECT_EQ(looks_like_audio_url(c.url), c.audio) << c.url;

  // The named places first, in order; then the deep search by member name.
  const std::string a = "https://x.example/a.mp3", b = "https://x.example/b.wav";
  struct Found {
    json value;
    std::optional<std::string> url;
  };
  // A nested "audio.url" beats "audio_url", and a top-level "url" beats "output.url". A named
  // place whose text is no audio address is skipped, as with "url":"x". In the row with "z" and
  // "b" no named place applies, so the deep search runs and takes "b" before "z".
  for (const Found& f : {Found{json{{"audio", {{"url", a}}}, {"audio_url", b}}, a}, Found{json{{"url", "x"}, {"audio_url", b}}, b},
                         Found{json{{"output", {{"url", a}}}, {"url", b}}, b}, Found{json{{"output", {{"url", a}}}}, a},
                         Found{json{{"audio", a}}, a}, Found{json{{"z", a}, {"b", {b}}}, b},
                         Found{json{{"audio", 3}, {"n", {1, true, nullptr}}}, std::nullopt}, Found{json(a), a}})
    EXPECT_EQ(find_audio_url(f.value), f.url) << f.value.dump();
  // An answer nested far deeper than a thread's stack would allow a recursive search.
  const std::size_t depth = 300000;
  // The address sits inside 300000 nested arrays. The value is kept out of the failure message,
  // unlike in the loop above, because dump() itself descends by recursion.
  const json deep = json::parse(std::string(depth, '[') + "\"" + a + "\"" + std::string(depth, ']'));
  EXPECT_EQ(scan_for_audio_url(deep), a);
}

TEST_F(Fal, ReferenceAudioIsAnAddressOrTheAgentsOwnOrAPickedFile) {
  submit_answers(0, direct());
  const std::string wav = testing::wav_bytes("ref");
  quillmere::testing::write_file(pool_dir() / "ref.wav", wav);
  // Both files lie outside the agent's pool and hold the same valid audio, so the pick recorded
  // for one of them is the sole reason it is accepted. The fake file below is the reverse: the
  // right place but the wrong content.
  const fs::path picked = s_.dir.root() / "picked.wav";
  const fs::path loose = s_.dir.root() / "loose.wav";
  quillmere::testing::write_file(picked, wav);
  quillmere::testing::write_file(loose, wav);
  quillmere::testing::write_file(pool_dir() / "fake.wav", "plain text");
  // The pick is recorded under its canonical path, with links resolved, while the case below
  // passes the plain one.
  app::record_picked_path(fs::canonical(picked));
  const std::string data_url = "data:audio/wav;base64," + crypto::base64_encode(wav);
  struct Case {
    std::string reference;
    std::optional<std::string> sent;  // none: refused before any request
  };
  // Web and data addresses go out unchanged, and an accepted file becomes a data URL. The path
  // with ".." starts inside the pool but climbs out of it, so comparing leading text would not be
  // enough. A bare "ref.wav" is not looked up in the pool.
  for (const Case& c : {Case{"https://x.example/r.wav", "https://x.example/r.wav"}, Case{"data:audio/wav;base64,AA", "data:audio/wav;base64,AA"},
                        Case{(pool_dir() / "ref.wav").string(), data_url}, Case{picked.string(), data_url},
                        Case{loose.string(), std::nullopt}, Case{(pool_dir() / "fake.wav").string(), std::nullopt},
                        Case{(pool_dir() / ".." / ".." / ".." / ".." / ".." / ".." / "loose.wav").string(), std::nullopt},
                        Case{"ref.wav", std::nullopt}}) {
    auto a = args("fal-ai");
    a.agentname = "ada";
    a.audio_url = c.reference;
    const std::size_t before = requests().size();
    auto r = fal().tts(a);
    ASSERT_EQ(r.success, c.sent.has_value()) << c.reference << r.error.value_or("");
    // A refused reference must leave the count unchanged: the file is judged before anything is
    // submitted.
    ASSERT_EQ(requests().size(), before + (c.sent ? 1 : 0)) << c.reference;
    if (c.sent) {
      EXPECT_EQ(sent_json(before)["audio_url"], *c.sent);
    } else {
      EXPECT_THAT(r.error.value_or(""), StartsWith("Failed to read local audio reference '" + c.reference + "': "));
    }
  }
  // Another agent's sample is not the speaking agent's.
  auto a = args("fal-ai");
  a.agentname = "bob";
  a.audio_url = (pool_dir() / "ref.wav").string();
  EXPECT_FALSE(fal().tts(a).success);
  // Picked paths are recorded through free functions and not in the fixture, so they are cleared
  // here to keep later tests from inheriting the permission.
  app::clear_picked_paths();
}

TEST_F(Fal, NoVoiceListAndNoCloning) {
  // Listing succeeds with an empty list, whereas cloning fails in words and still carries the
  // provider id. Neither sends a request.
  EXPECT_TRUE(voice_list_voices_dispatch({"fal-ai", {}, {}})->empty());
  auto clone = voice_clone_dispatch({"fal-ai", {}, "n", {}, (pool_dir() / "a.wav").string()});
  EXPECT_EQ(clone.error, "fal.ai voice cloning is not yet wired (use Venice Chatterbox HD or ElevenLabs for voice cloning).");
  EXPECT_EQ(clone.provider_id, "fal-ai");
  EXPECT_TRUE(requests().empty());
}

}  // namespace
}  // namespace quillmere::voice_provider
