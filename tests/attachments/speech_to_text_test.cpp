// The TensorX transcription client over a loopback server, and its multipart body.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>

#include <mutex>

#include "agents/test_vault.h"
#include "attachments/speech_to_text.h"
#include "providers/provider_commands.h"
#include "support/loopback_http.h"
#include "support/temp_dir.h"

namespace quillmere::attachments {
namespace {

using quillmere::testing::RecordedRequest;
using quillmere::testing::Reply;

TEST(TensorXMultipart, BodyBytesAndEscapedName) {
  EXPECT_EQ(tensorx_multipart_body("whisper", "a.wav", "RIFF"),
            "-----quillmere-tensorx-stt-boundary---\r\n"
            "Content-Disposition: form-data; name=\"model\"\r\n\r\nwhisper\r\n"
            "-----quillmere-tensorx-stt-boundary---\r\n"
            "Content-Disposition: form-data; name=\"file\"; filename=\"a.wav\"\r\n"
            "Content-Type: application/octet-stream\r\n\r\nRIFF\r\n"
            "-----quillmere-tensorx-stt-boundary-----\r\n");
  // A name cannot end the value or inject a header line.
  EXPECT_EQ(multipart_quoted("x\".wav\r\nContent-Type: text/html"), "x%22.wav%0D%0AContent-Type: text/html");
  EXPECT_EQ(upload_name_for("/tmp/dir/"), "audio.wav");
  EXPECT_EQ(upload_name_for("/tmp/dir/clip.mp3"), "clip.mp3");
}

class TensorX : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(providers::save_provider_config({.provider_id = "tensorx", .label = "TensorX",
                                                 .base_url = server_.base_url() + "/v1"}));
    audio_ = dir_.data() / "clip \"1\".wav";
    quillmere::testing::write_file(audio_, "RIFFdata");
  }
  void answer(Reply reply) {
    std::lock_guard lock(mutex_);
    reply_ = std::move(reply);
  }
  quillmere::testing::TempDataDir dir_;
  agents::testing::TestVault vault_{6};
  std::mutex mutex_;
  Reply reply_ = Reply::json(200, R"({"text":"hello there"})");
  quillmere::testing::LoopbackHttpServer server_{[this](const RecordedRequest&) {
    std::lock_guard lock(mutex_);
    return reply_;
  }};
  std::filesystem::path audio_;
};

TEST_F(TensorX, TranscribesThroughTheAssignedEngine) {
  // No key stored: nothing is sent.
  EXPECT_EQ(try_transcribe_audio(audio_, "tensorx", "whisper-1"), std::nullopt);
  EXPECT_TRUE(server_.requests().empty());
  ASSERT_TRUE(providers::set_provider_api_key({.provider_id = "tensorx", .api_key = "tx-key"}));
  EXPECT_EQ(try_transcribe_audio(audio_, "tensorx", "whisper-1"), "hello there");
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/v1/audio/transcriptions");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer tx-key");
  EXPECT_EQ(requests[0].header("content-type"), "multipart/form-data; boundary=---quillmere-tensorx-stt-boundary---");
  EXPECT_EQ(requests[0].body, tensorx_multipart_body("whisper-1", "clip \"1\".wav", "RIFFdata"));
  // A provider without a model skips the assignment (and no fallback provider is built).
  EXPECT_EQ(try_transcribe_audio(audio_, "tensorx", std::nullopt), std::nullopt);
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(TensorX, FailuresGiveNoTranscript) {
  ASSERT_TRUE(providers::set_provider_api_key({.provider_id = "tensorx", .api_key = "tx-key"}));
  answer(Reply::json(401, R"({"error":"bad key tx-key"})"));
  const TensorXSttResult refused = tensorx_transcribe_sync("m", audio_);
  EXPECT_FALSE(refused.success);
  EXPECT_EQ(refused.error, R"(TensorX /audio/transcriptions (HTTP 401): {"error":"bad key [redacted]"})");
  EXPECT_EQ(try_stt_provider("tensorx", "m", audio_), std::nullopt);
  answer(Reply::json(200, "{}"));
  const TensorXSttResult empty = tensorx_transcribe_sync("m", audio_);
  EXPECT_FALSE(empty.success);
  EXPECT_FALSE(empty.error.has_value());
  answer(Reply::json(200, "not json"));
  EXPECT_TRUE(tensorx_transcribe_sync("m", audio_).error->starts_with("TensorX STT parse failed: "));
  EXPECT_TRUE(tensorx_transcribe_sync("m", dir_.data() / "missing.wav").error->starts_with("Failed to read audio file: "));
  server_.refuse_connections();
  EXPECT_TRUE(tensorx_transcribe_sync("m", audio_).error->starts_with("TensorX STT request failed: "));
}

}  // namespace
}  // namespace quillmere::attachments
