#include "local_asr/asr.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "local_asr/standin_runtime.h"
#include "local_runtime/servers.h"
#include "support/loopback_http.h"
#include "support/temp_dir.h"

namespace quillmere::local_asr {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quillmere::testing::LoopbackHttpServer;
using quillmere::testing::RecordedRequest;
using quillmere::testing::Reply;
using quillmere::testing::StandInRuntime;
using quillmere::testing::install_asr_model;
using quillmere::testing::uploads;
using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(Transcription, TheFormCarriesTheModelThenTheFile) {
  // The audio is six bytes: RIFF, a zero byte and x. The explicit length is needed because a plain
  // C string would end at the zero, and the body must carry such bytes unchanged.
  const std::string body = transcription_multipart_body(kBoundary, "ears", "chunk.wav", std::string("RIFF\0x", 6)).bytes;
  // Each delimiter is two dashes plus the boundary, which itself begins and ends with three, hence
  // five dashes in front. The closing delimiter adds two more at the end.
  EXPECT_EQ(body, "-----quillmere-asr-boundary---\r\n"
                  "Content-Disposition: form-data; name=\"model\"\r\n\r\n"
                  "ears\r\n"
                  "-----quillmere-asr-boundary---\r\n"
                  "Content-Disposition: form-data; name=\"file\"; filename=\"chunk.wav\"\r\n"
                  "Content-Type: application/octet-stream\r\n\r\n" +
                      std::string("RIFF\0x", 6) +
                      "\r\n"
                      "-----quillmere-asr-boundary-----\r\n");
  EXPECT_EQ(kBoundary.size(), 28u);
  // Neither a file name nor the audio can end its part early and add a field.
  const auto named = transcription_multipart_body(kBoundary, "ears", "x\".wav\r\nContent-Type: text/html", "a");
  // The quote, carriage return and line feed become %22, %0D and %0A, so the name stays inside its
  // quotes on a single header line.
  EXPECT_NE(named.bytes.find("filename=\"x%22.wav%0D%0AContent-Type: text/html\"\r\n"), std::string::npos);
  // This audio contains the usual delimiter followed by a second model field. The builder has to
  // pick a boundary that does not occur in the data, and content_type must announce that one, or
  // the receiver could not split the body.
  const std::string hostile = "\r\n-----quillmere-asr-boundary---\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\nother";
  const auto moved = transcription_multipart_body(kBoundary, "ears", "a.wav", hostile);
  EXPECT_EQ(hostile.find(moved.boundary), std::string::npos);
  EXPECT_EQ(moved.content_type(), "multipart/form-data; boundary=" + moved.boundary);
}

TEST(Transcription, TheAnswersTextIsTrimmedAndMustBeThere) {
  EXPECT_EQ(*parse_transcription_json(R"({"text": "  hello world\n", "other": 1})"), "hello world");
  // Empty, blank, wrongly typed and missing text share one error, as do valid JSON values that are
  // not objects. Only input that is not JSON gets the separate "invalid" message.
  for (const char* none : {R"({"text": ""})", R"({"text": "  \n"})", R"({"text": 5})", "{}", "[]", R"("text")"}) {
    auto got = parse_transcription_json(none);
    ASSERT_FALSE(got) << none;
    EXPECT_EQ(got.error(), "local_runtime: transcription response carried no text") << none;
  }
  EXPECT_THAT(parse_transcription_json("not json").error(), StartsWith("local_runtime: transcription response invalid: "));
}

TEST(Transcription, TheUploadGoesToTheLoopbackEndpointAndFailuresSayWhy) {
  // The handler chooses its answer by the model field in the body, so one server covers both
  // success and an HTTP 500.
  LoopbackHttpServer server([](const RecordedRequest& r) {
    if (r.body.find("name=\"model\"\r\n\r\nbroken\r\n") != std::string::npos) return Reply::json(500, R"({"error":"x"})");
    return Reply::json(200, R"({"text": " words "})");
  });
  EXPECT_EQ(*post_transcription(server.port(), "ears", "a.wav", "bytes"), "words");
  ASSERT_EQ(server.requests().size(), 1u);
  const RecordedRequest r = server.requests()[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/v1/audio/transcriptions");
  EXPECT_EQ(r.header("content-type"), "multipart/form-data; boundary=---quillmere-asr-boundary---");
  EXPECT_EQ(r.body, transcription_multipart_body(kBoundary, "ears", "a.wav", "bytes").bytes);

  EXPECT_THAT(post_transcription(server.port(), "broken", "a.wav", "b").error(),
              StartsWith("local_runtime: transcription request failed: "));
  // A refused connection is reported under the same opening words as an HTTP error status.
  server.refuse_connections();
  EXPECT_THAT(post_transcription(server.port(), "ears", "a.wav", "b").error(),
              StartsWith("local_runtime: transcription request failed: "));
}

class LocalRecognition : public ::testing::Test {
 protected:
  // Runs before the fixture's members are destroyed, so model servers are stopped while their data
  // folder still exists and none carries over into the next test.
  void TearDown() override { local_runtime::model_servers().kill_all_at_exit(); }
  quillmere::testing::ScopedEnv variant_{"QUILLMERE_GPU_VARIANT", "cpu"};
  quillmere::testing::TempDataDir home_;
  StandInRuntime runtime_;
};

TEST_F(LocalRecognition, SamplesAreUploadedAsAWavChunkAndSilenceIsNeverSent) {
  const fs::path model = install_asr_model(home_.data(), "ears");
  std::vector<float> tone(16000);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.3f * std::sin(6.2831855f * 440.0f * i / 16000.0f);
  auto text = transcribe_pcm("ears", tone, 16000);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "heard 1.00 s at 16000 Hz");
  auto sent = uploads(model);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["filename"], "chunk.wav");
  EXPECT_EQ(sent[0]["model"], "ears");
  // A 44-byte WAV header plus 16000 samples of two bytes each, 32044 bytes in total.
  EXPECT_EQ(sent[0]["bytes"], 44 + 2 * 16000);
  EXPECT_THAT(sent[0]["file_head"].get<std::string>(), HasSubstr("Content-Type: application/octet-stream"));

  // The stand-in, like a recogniser that invents words, would answer silence with a sentence.
  for (const std::vector<float>& quiet : {std::vector<float>(16000, 0.0f), std::vector<float>(8000, 0.0004f),
                                          std::vector<float>{}}) {
    // Digital zeros, half a second at a level of 0.0004 and no samples at all each give a
    // successful empty text, not an error.
    auto none = transcribe_pcm("ears", quiet, 16000);
    ASSERT_TRUE(none) << none.error();
    EXPECT_EQ(*none, "");
  }
  // Still the single upload of the tone: the empty texts came from skipping the server, not from
  // its answer.
  EXPECT_EQ(uploads(model).size(), 1u);
}

TEST_F(LocalRecognition, AnAttachmentGoesAsItIsUnderItsOwnName) {
  const fs::path model = install_asr_model(home_.data(), "ears");
  const fs::path speech = home_.root() / "hello there.wav";
  // The quotes keep the space in the file name from splitting the shell argument. The test needs
  // espeak-ng on the machine.
  const std::string cmd = "espeak-ng -w '" + speech.string() + "' 'hello there, this is a test'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  auto text = transcribe_with_llama_asr("ears", speech);
  ASSERT_TRUE(text) << text.error();
  EXPECT_THAT(*text, StartsWith("heard "));
  EXPECT_EQ(uploads(model).back()["filename"], "hello there.wav");
  // Equal sizes fit a file sent as it is, without the WAV wrapping that raw samples get.
  EXPECT_EQ(uploads(model).back()["bytes"], fs::file_size(speech));

  // The byte 0xff never occurs in valid UTF-8, so this name cannot be passed on as text; the
  // upload goes through under the substitute audio.wav.
  const fs::path odd = home_.root() / std::string("clip-\xff.wav");
  fs::copy_file(speech, odd);
  ASSERT_TRUE(transcribe_with_llama_asr("ears", odd));
  EXPECT_EQ(uploads(model).back()["filename"], "audio.wav");

  EXPECT_THAT(transcribe_with_llama_asr("ears", home_.root() / "none.wav").error(),
              StartsWith("local_runtime: audio unreadable: "));
  // The server refuses what it cannot decode, and the status is said.
  quillmere::testing::write_file(home_.root() / "notes.txt", "not audio");
  EXPECT_THAT(transcribe_with_llama_asr("ears", home_.root() / "notes.txt").error(),
              StartsWith("local_runtime: transcription request failed: "));
}

TEST_F(LocalRecognition, TheModelIsCheckedBeforeAnyServerIsAskedFor) {
  install_asr_model(home_.data(), "talk", "tts");
  // Samples at 0.5 are well above silence, so the shortcut for quiet input cannot answer in place
  // of the model check.
  EXPECT_EQ(transcribe_pcm("talk", std::vector<float>(10, 0.5f), 16000).error(),
            "local_runtime: 'talk' is not an ASR model (the STT lane serves ASR GGUFs)");
  EXPECT_EQ(transcribe_pcm("../x", std::vector<float>(10, 0.5f), 16000).error(), "local_runtime: invalid model id");
  // x.wav does not exist either; the error names the model because the model is checked before the
  // audio is read.
  EXPECT_EQ(transcribe_with_llama_asr("absent", home_.root() / "x.wav").error(),
            "local_runtime: asr model 'absent' is not installed");
  EXPECT_FALSE(local_runtime::model_servers().server_pid("talk"));

  // Both variables point at folders that do not exist, so neither the explicit setting nor the
  // home folder can supply a data directory.
  quillmere::testing::ScopedEnv no_data("QUILLMERE_DATA_DIR", (home_.root() / "absent").string());
  quillmere::testing::ScopedEnv no_home("HOME", (home_.root() / "absent-home").string());
  EXPECT_EQ(transcribe_pcm("ears", std::vector<float>(10, 0.5f), 16000).error(), "QuillmereData directory not found.");
}

}  // namespace
}  // namespace quillmere::local_asr
