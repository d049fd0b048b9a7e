// The TensorX transcription client over a loopback server, and its multipart body.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

#include "agents/test_vault.h"
#include "attachments/speech_to_text.h"
#include "local_asr/standin_runtime.h"
#include "local_runtime/servers.h"
#include "providers/provider_commands.h"
#include "support/loopback_http.h"
#include "support/temp_dir.h"

namespace quillmere::attachments {
namespace {

using quillmere::testing::RecordedRequest;
using quillmere::testing::Reply;

// Checks speech-to-text from the request bytes up to the choice of engine. The multipart builder
// is tested on its own, then the TensorX client runs against a loopback server whose reply each
// test can replace. A table of cases drives try_transcribe_audio through the assigned engine and
// the keyed fallbacks, and compares which provider was asked for which model, in order. The last
// test sends real synthesized speech to the local engine. Provider settings and keys must be in
// place before a transcription call, since they decide whether anything is sent.
TEST(TensorXMultipart, BodyBytesAndEscapedName) {
  const media_calls::MultipartBody body = tensorx_multipart_body("whisper", "a.wav", "RIFF");
  // The boundary has three dashes at each end. A delimiter line puts two more in front, which
  // makes five, and the closing one adds two at the end as well.
  EXPECT_EQ(body.content_type(), "multipart/form-data; boundary=---quillmere-tensorx-stt-boundary---");
  EXPECT_EQ(body.bytes,
            "-----quillmere-tensorx-stt-boundary---\r\n"
            "Content-Disposition: form-data; name=\"model\"\r\n\r\nwhisper\r\n"
            "-----quillmere-tensorx-stt-boundary---\r\n"
            "Content-Disposition: form-data; name=\"file\"; filename=\"a.wav\"\r\n"
            "Content-Type: application/octet-stream\r\n\r\nRIFF\r\n"
            "-----quillmere-tensorx-stt-boundary-----\r\n");
  // A name cannot end the value or inject a header line.
  EXPECT_NE(tensorx_multipart_body("m", "x\".wav\r\nContent-Type: text/html", "").bytes.find(
                "filename=\"x%22.wav%0D%0AContent-Type: text/html\"\r\n"),
            std::string::npos);
  // Bytes holding the usual boundary get another one, so the file cannot end the body early.
  const std::string hostile = "\r\n-----quillmere-tensorx-stt-boundary-----\r\n";
  // The file bytes hold the closing delimiter itself, so the builder must choose a boundary that
  // does not occur in them and use it for the closing line too.
  const media_calls::MultipartBody moved = tensorx_multipart_body("m", "a.wav", hostile);
  EXPECT_NE(moved.boundary, kMultipartBoundary);
  EXPECT_EQ(hostile.find(moved.boundary), std::string::npos);
  EXPECT_TRUE(moved.bytes.ends_with("--" + moved.boundary + "--\r\n"));
  // A path ending in "/" has no file name, so the upload falls back to a fixed one.
  EXPECT_EQ(upload_name_for("/tmp/dir/"), "audio.wav");
  EXPECT_EQ(upload_name_for("/tmp/dir/clip.mp3"), "clip.mp3");
}

// Fixture with a configured TensorX provider but no stored key; a test that wants a request to go
// out stores the key itself. The members are built in order and destroyed in reverse, so mutex_
// and reply_ exist before server_ can call its handler and outlive it.
class TensorX : public ::testing::Test {
 protected:
  void SetUp() override {
    // The base URL carries the "/v1" prefix, so the client only appends "/audio/transcriptions".
    ASSERT_TRUE(providers::save_provider_config({.provider_id = "tensorx", .label = "TensorX",
                                                 .base_url = server_.base_url() + "/v1"}));
    // The quotes in the name make every upload go through the file name escaping.
    audio_ = dir_.data() / "clip \"1\".wav";
    quillmere::testing::write_file(audio_, "RIFFdata");
  }
  // Sets the reply for the requests that follow, under the mutex the server's handler takes, so a
  // request being answered never reads a half-moved reply.
  void answer(Reply reply) {
    std::lock_guard lock(mutex_);
    reply_ = std::move(reply);
  }
  quillmere::testing::TempDataDir dir_;
  agents::testing::TestVault vault_{6};
  std::mutex mutex_;
  Reply reply_ = Reply::json(200, R"({"text":"hello there"})");
  // The handler returns a copy of reply_, so one answer serves any number of requests until the
  // next answer() call.
  quillmere::testing::LoopbackHttpServer server_{[this](const RecordedRequest&) {
    std::lock_guard lock(mutex_);
    return reply_;
  }};
  std::filesystem::path audio_;
};

TEST_F(TensorX, TranscribesThroughTheAssignedEngine) {
  // No key stored: nothing is sent.
  EXPECT_EQ(try_transcribe_audio(audio_, "tensorx", "whisper-1"), std::nullopt);
  // An empty transcript alone could also mean a failed request; the empty log shows that the
  // missing key stopped the call before the network.
  EXPECT_TRUE(server_.requests().empty());
  ASSERT_TRUE(providers::set_provider_api_key({.provider_id = "tensorx", .api_key = "tx-key"}));
  EXPECT_EQ(try_transcribe_audio(audio_, "tensorx", "whisper-1"), "hello there");
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/v1/audio/transcriptions");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer tx-key");
  EXPECT_EQ(requests[0].header("content-type"), "multipart/form-data; boundary=---quillmere-tensorx-stt-boundary---");
  // The expected body is built from the raw file name, so the client must pass the name on
  // unescaped and leave the escaping to the builder.
  EXPECT_EQ(requests[0].body, tensorx_multipart_body("whisper-1", "clip \"1\".wav", "RIFFdata").bytes);
  // A provider without a model skips the assignment (and no fallback provider has a key).
  EXPECT_EQ(try_transcribe_audio(audio_, "tensorx", std::nullopt), std::nullopt);
  // Still the one request from before: without a model the assigned engine is not contacted.
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(TensorX, FailuresGiveNoTranscript) {
  ASSERT_TRUE(providers::set_provider_api_key({.provider_id = "tensorx", .api_key = "tx-key"}));
  // The server echoes the key in its error body, and the client must blank it out before the text
  // reaches the error message.
  answer(Reply::json(401, R"({"error":"bad key tx-key"})"));
  const TensorXSttResult refused = tensorx_transcribe_sync("m", audio_);
  EXPECT_FALSE(refused.success);
  EXPECT_EQ(refused.error, R"(TensorX /audio/transcriptions (HTTP 401): {"error":"bad key [redacted]"})");
  // At this level the same failure is reduced to an empty optional, so a caller cannot tell a
  // refusal from an absent transcript.
  EXPECT_EQ(try_stt_provider("tensorx", "m", audio_), std::nullopt);
  answer(Reply::json(200, "{}"));
  // Valid JSON without "text" is a failure with no error message, unlike a body that does not
  // parse, which carries one.
  const TensorXSttResult empty = tensorx_transcribe_sync("m", audio_);
  EXPECT_FALSE(empty.success);
  EXPECT_FALSE(empty.error.has_value());
  answer(Reply::json(200, "not json"));
  EXPECT_TRUE(tensorx_transcribe_sync("m", audio_).error->starts_with("TensorX STT parse failed: "));
  EXPECT_TRUE(tensorx_transcribe_sync("m", dir_.data() / "missing.wav").error->starts_with("Failed to read audio file: "));
  // Comes last because the server answers nothing from here on; the failure is then one of
  // transport, with its own prefix and no HTTP status.
  server_.refuse_connections();
  EXPECT_TRUE(tensorx_transcribe_sync("m", audio_).error->starts_with("TensorX STT request failed: "));
}

// The providers' media calls, as the agent's engine and as the fallbacks in their order
// (Mistral, Qwen, xAI, Z.AI), each only with its key. One loopback server stands for all four and
// tells them apart by the key they send.
TEST(MediaCallTranscription, AssignedEngineThenTheFallbacksInOrder) {
  using Json = nlohmann::json;
  struct Engine {
    std::string provider, env, key;
  };
  // The rows follow the fallback order. The keys must differ from each other, since both the
  // handler and the check below identify a provider by its bearer key alone.
  const Engine engines[] = {{"mistral", "MISTRAL_API_KEY", "mk"},
                            {"qwen", "QWEN_API_KEY", "qk"},
                            {"xai", "XAI_API_KEY", "xk"},
                            {"z-ai", "ZAI_API_KEY", "zk"}};
  const Reply down = Reply::json(500, "down");
  struct Case {
    std::string name;
    std::optional<std::string> provider, model;
    std::set<std::string> keys;      // the providers with a key
    std::set<std::string> failing;   // the providers answering HTTP 500
    std::optional<std::string> transcript;
    std::vector<std::pair<std::string, std::string>> asked;  // provider, model sent
  };
  // In "assigned xAI fails", xAI is asked first with the assigned "grok-2", then again as a
  // fallback with its default "grok-stt", and Z.AI answers last; Mistral and Qwen have no key and
  // are passed over. An assigned engine without a key is not asked at all, so its model never
  // appears in the list.
  const Case cases[] = {
      {"no keys", std::nullopt, std::nullopt, {}, {}, std::nullopt, {}},
      {"only xAI", std::nullopt, std::nullopt, {"xai"}, {}, "xai says", {{"xai", "grok-stt"}}},
      {"Mistral fails, xAI answers", std::nullopt, std::nullopt, {"mistral", "xai", "z-ai"}, {"mistral"}, "xai says",
       {{"mistral", "mistral-tts-latest"}, {"xai", "grok-stt"}}},
      {"all fail", std::nullopt, std::nullopt, {"mistral", "xai", "z-ai"}, {"mistral", "xai", "z-ai"}, std::nullopt,
       {{"mistral", "mistral-tts-latest"}, {"xai", "grok-stt"}, {"z-ai", "glm-asr-2512"}}},
      {"assigned Z.AI", "z-ai", "glm-asr", {"mistral", "z-ai"}, {}, "z-ai says", {{"z-ai", "glm-asr"}}},
      {"assigned Mistral without a key", "mistral", "voxtral", {"z-ai"}, {}, "z-ai says", {{"z-ai", "glm-asr-2512"}}},
      {"assigned xAI fails", "xai", "grok-2", {"xai", "z-ai"}, {"xai"}, "z-ai says",
       {{"xai", "grok-2"}, {"xai", "grok-stt"}, {"z-ai", "glm-asr-2512"}}},
      {"Mistral fails, Qwen answers", std::nullopt, std::nullopt, {"mistral", "qwen", "xai"}, {"mistral"}, "qwen says",
       {{"mistral", "mistral-tts-latest"}, {"qwen", "fun-asr"}}},
      {"Qwen fails, xAI answers", std::nullopt, std::nullopt, {"qwen", "xai"}, {"qwen"}, "xai says",
       {{"qwen", "fun-asr"}, {"xai", "grok-stt"}}},
      {"assigned Qwen", "qwen", "paraformer", {"mistral", "qwen"}, {}, "qwen says", {{"qwen", "paraformer"}}},
      {"assigned Qwen without a key", "qwen", "paraformer", {"xai"}, {}, "xai says", {{"xai", "grok-stt"}}},
      {"assigned Qwen fails", "qwen", "paraformer", {"qwen"}, {"qwen"}, std::nullopt,
       {{"qwen", "paraformer"}, {"qwen", "fun-asr"}}},
  };
  quillmere::testing::TempDataDir dir;
  agents::testing::TestVault vault{6};
  const auto audio = dir.data() / "note.ogg";
  quillmere::testing::write_file(audio, "OggS");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each case starts with an empty request log, so the list read below belongs
    // to this case alone.
    quillmere::testing::LoopbackHttpServer server{[&](const RecordedRequest& r) {
      for (const Engine& e : engines) {
        if (r.header("authorization") != "Bearer " + e.key) continue;
        if (c.failing.contains(e.provider)) return down;
        // Qwen's native service nests the transcript under "output".
        if (e.provider == "qwen") return Reply::json(200, Json{{"output", {{"text", "qwen says"}}}}.dump());
        return Reply::json(200, Json{{"text", e.provider + " says"}}.dump());
      }
      // Reached only when the key matches no row, so a wrongly sent key can never produce a
      // transcript.
      return Reply::json(401, "unknown key");
    }};
    std::filesystem::create_directories(dir.data() / "user" / "settings");
    // Written again for each case, because the address is that of the server just started.
    quillmere::testing::write_file(
        dir.data() / "user" / "settings" / "media_hosts.json",
        Json{{"mistral", server.base_url()}, {"qwen", server.base_url()}, {"xai", server.base_url()}, {"z-ai", server.base_url()}}
            .dump());
    // The guards live until the end of the iteration, so one case's keys do not reach the next.
    // Engines outside c.keys are given an empty optional instead of being skipped, so that a key
    // in the tester's own environment is covered too.
    std::vector<std::unique_ptr<quillmere::testing::ScopedEnv>> keys;
    for (const Engine& e : engines) {
      keys.push_back(std::make_unique<quillmere::testing::ScopedEnv>(
          e.env, c.keys.contains(e.provider) ? std::optional<std::string>(e.key) : std::nullopt));
    }
    EXPECT_EQ(try_transcribe_audio(audio, c.provider, c.model), c.transcript);
    std::vector<std::pair<std::string, std::string>> asked;
    for (const auto& r : server.requests()) {
      // Stays empty for an unknown key, which then fails the comparison with the expected list.
      std::string provider;
      for (const Engine& e : engines) {
        if (r.header("authorization") == "Bearer " + e.key) provider = e.provider;
      }
      const std::string marker = "name=\"model\"\r\n\r\n";
      // The model name starts right after the part's blank line and runs to the next line break.
      const std::size_t at = r.body.find(marker) + marker.size();
      asked.emplace_back(provider, r.body.substr(at, r.body.find("\r\n", at) - at));
      EXPECT_NE(r.body.find("filename=\"note.ogg\""), std::string::npos);
    }
    // Order and repeats count, so an extra attempt, a skipped one or a swapped pair fails even
    // when the transcript is right.
    EXPECT_EQ(asked, c.asked);
  }
}

// The "local" engine is the local speech-recognition server with the assigned model: no key, the
// file as it is; a model it cannot use gives no transcript.
TEST(LocalTranscription, TheAssignedLocalModelTranscribesWithoutAKey) {
  // Declared first, so the variable stays set until everything below has been torn down.
  quillmere::testing::ScopedEnv variant("QUILLMERE_GPU_VARIANT", "cpu");
  quillmere::testing::TempDataDir dir;
  quillmere::testing::StandInRuntime runtime;
  const auto model = quillmere::testing::install_asr_model(dir.data(), "ears");
  const auto speech = dir.root() / "note.wav";
  const std::string cmd = "espeak-ng -w '" + speech.string() + "' 'call me back tomorrow'";
  // Needs espeak-ng on the machine; without it the test fails here and is not skipped.
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  auto text = try_transcribe_audio(speech, "local", "ears");
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->starts_with("heard ")) << *text;
  EXPECT_EQ(quillmere::testing::uploads(model).at(0)["filename"], "note.wav");
  // An unknown model gives an empty result, not an error the caller would have to handle.
  EXPECT_EQ(try_stt_provider("local", "absent", speech), std::nullopt);
  // Stops the model server started for the transcription while the runtime and the data directory
  // still exist; both go away when the test returns.
  local_runtime::model_servers().kill_all_at_exit();
}

}  // namespace
}  // namespace quillmere::attachments
