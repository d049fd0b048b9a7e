// Batch transcription against a loopback stand-in of the service: the multipart body byte for
// byte, the answer's fields and the failures; and which files the page's command may send.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/picked_paths.h"
#include "codec/nlohmann_bridge.h"
#include "scribe_stt/batch.h"
#include "support/loopback_http.h"
#include "support/temp_dir.h"

namespace quillmere::scribe_stt {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing::Reply;

const std::string kWav = std::string("RIFF\x24\0\0\0WAVEfmt ", 16) + std::string(28, '\x01');

class Batch : public ::testing::Test {
 protected:
  Batch() {
    fs::create_directories(data_.data() / "user" / "settings");
    testing::write_file(data_.data() / "user" / "settings" / "media_hosts.json", Json{{"elevenlabs", server_.base_url()}}.dump());
    testing::write_file(wav_, kWav);
  }
  ~Batch() override { app::clear_picked_paths(); }
  ScribeBatchArgs args(std::string path) {
    ScribeBatchArgs a;
    a.model_id = "scribe_v2";
    a.audio_path = std::move(path);
    return a;
  }
  Json as_json(const ScribeBatchResult& r) { return codec::to_plain_json(codec::to_value(r)); }

  testing::TempDataDir data_;
  testing::ScopedEnv key_{"ELEVENLABS_API_KEY", std::string("el-key")};
  Reply next_ = Reply::json(200, R"({"text":"hello","language_code":"en","audio_duration_secs":2,"transcription_id":"t1"})");
  testing::LoopbackHttpServer server_{[this](const testing::RecordedRequest&) { return next_; }};
  fs::path wav_ = data_.root() / "take one.wav";
};

TEST_F(Batch, TheBodyHoldsTheFieldsGivenThenTheFile) {
  const auto r = scribe_batch_transcribe_sync(args(wav_.string()));
  EXPECT_EQ(as_json(r), (Json{{"success", true},
                              {"error", nullptr},
                              {"text", "hello"},
                              {"language_code", "en"},
                              {"language_probability", nullptr},
                              {"audio_duration_secs", 2.0},
                              {"transcription_id", "t1"}}));
  EXPECT_EQ(codec::write_compact(r),  // every key written, in this order
            R"({"success":true,"error":null,"text":"hello","language_code":"en","language_probability":null,)"
            R"("audio_duration_secs":2.0,"transcription_id":"t1"})");
  const auto req = server_.requests().at(0);
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, "/v1/speech-to-text");
  EXPECT_EQ(req.header("xi-api-key"), "el-key");
  const std::string type = *req.header("content-type");
  ASSERT_TRUE(type.starts_with("multipart/form-data; boundary=--qm-scribe-" + std::to_string(kWav.size()) + "-")) << type;
  const std::string b = type.substr(type.find("boundary=") + 9);
  EXPECT_EQ(req.body, "--" + b + "\r\nContent-Disposition: form-data; name=\"model_id\"\r\n\r\nscribe_v2\r\n--" + b +
                          "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"take one.wav\"\r\nContent-Type: "
                          "application/octet-stream\r\n\r\n" + kWav + "\r\n--" + b + "--\r\n");

  auto a = args(wav_.string());
  a.language_code = "de";
  a.diarize = false;
  a.num_speakers = 2;
  a.file_format = "other";
  const std::string body = batch_body(a, "B", "f.wav", "");
  EXPECT_EQ(body,
            "--B\r\nContent-Disposition: form-data; name=\"model_id\"\r\n\r\nscribe_v2\r\n"
            "--B\r\nContent-Disposition: form-data; name=\"language_code\"\r\n\r\nde\r\n"
            "--B\r\nContent-Disposition: form-data; name=\"diarize\"\r\n\r\nfalse\r\n"
            "--B\r\nContent-Disposition: form-data; name=\"num_speakers\"\r\n\r\n2\r\n"
            "--B\r\nContent-Disposition: form-data; name=\"file_format\"\r\n\r\nother\r\n"
            "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"f.wav\"\r\nContent-Type: "
            "application/octet-stream\r\n\r\n\r\n--B--\r\n");
}

TEST_F(Batch, Failures) {
  struct Case {
    std::string name;
    Reply reply;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"long error body", Reply::json(422, std::string(1000, 'e')), "the batch request failed: " + std::string(300, 'e') + "…"},
      {"blank error body", Reply::json(500, "  \n "), "the batch request failed (transport)"},
      {"not UTF-8", Reply::json(400, "\xff\xfe bad"), "the batch request failed (transport)"},
      {"closed before answering", [] { Reply r; r.fault = Reply::Fault::kCloseBeforeStatus; return r; }(),
       "the batch request failed (transport)"},
  };
  for (const Case& c : cases) {
    next_ = c.reply;
    const auto r = scribe_batch_transcribe_sync(args(wav_.string()));
    EXPECT_FALSE(r.success) << c.name;
    EXPECT_EQ(r.error, c.error) << c.name;
    EXPECT_FALSE(r.text) << c.name;
  }
  next_ = Reply::json(200, "{not json");
  EXPECT_TRUE(scribe_batch_transcribe_sync(args(wav_.string())).error->starts_with("the parse failed: "));

  const auto before = server_.requests().size();
  const auto missing = scribe_batch_transcribe_sync(args((data_.root() / "absent.wav").string()));
  EXPECT_TRUE(missing.error->starts_with("the audio file is unreadable: ")) << *missing.error;
  {
    testing::ScopedEnv no_key("ELEVENLABS_API_KEY", std::nullopt);
    EXPECT_EQ(scribe_batch_transcribe_sync(args(wav_.string())).error, "ElevenLabs API key not configured.");
  }
  EXPECT_EQ(server_.requests().size(), before);
}

// The page's command sends only a file the user picked, and only when its bytes are audio; an
// agent or a page naming any other file (a key, a document) sends nothing off the machine.
TEST_F(Batch, ThePageSendsOnlyAPickedAudioFile) {
  const fs::path secret = data_.root() / "id_ed25519";
  testing::write_file(secret, "-----BEGIN OPENSSH PRIVATE KEY-----\n");
  const fs::path fake = data_.root() / "notes.wav";
  testing::write_file(fake, "just some text that is not audio");

  EXPECT_EQ(scribe_batch_transcribe(args(secret.string())).error, "the audio file is not one you picked");
  EXPECT_EQ(scribe_batch_transcribe(args(wav_.string())).error, "the audio file is not one you picked");
  app::record_picked_path(fs::canonical(fake));
  EXPECT_EQ(scribe_batch_transcribe(args(fake.string())).error, "the file is not audio by its contents");
  EXPECT_TRUE(server_.requests().empty());

  app::record_picked_path(fs::canonical(wav_));
  EXPECT_TRUE(scribe_batch_transcribe(args(wav_.string())).success);
  EXPECT_EQ(server_.requests().size(), 1u);
  EXPECT_TRUE(looks_like_audio("ID3\x04"));
  EXPECT_TRUE(looks_like_audio("OggS\0"));
  EXPECT_FALSE(looks_like_audio("%PDF-1.7"));
}

}  // namespace
}  // namespace quillmere::scribe_stt
