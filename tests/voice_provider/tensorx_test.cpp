// The TensorX voice provider against the tests' own speech endpoint.
#include "voice_provider/tensorx_provider.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "crypto/base64.h"
#include "voice_provider/dispatch.h"
#include "voice_provider/remote_fixture.h"

namespace quillmere::voice_provider {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::RecordedRequest;
using testing::audio_reply;
using ::testing::EndsWith;
using ::testing::HasSubstr;

// Binds the shared remote-voice fixture to one speech endpoint. Tests that expect no request leave
// the endpoint unset and check that the request log stays empty.
class TensorX : public testing::RemoteVoiceTest {
 protected:
  // Sets the reply for later speech requests, and a second call replaces the first. The lambda
  // captures both strings by value because it runs after this call has returned.
  void speak_as(std::string type, std::string bytes = "audio-bytes") {
    s_.api.on("/v1/audio/speech", [type, bytes](const auto&) { return audio_reply(bytes, type); });
  }
};

TEST_F(TensorX, VoicesAreTheTableAndOnlyTheTable) {
  const auto voices = voice_list_voices_dispatch({"tensorx", {}, {}});
  ASSERT_TRUE(voices);
  // The number also stands in the refusal text for unknown voices, so a change to the table has to
  // change both.
  ASSERT_EQ(voices->size(), 28u);
  EXPECT_EQ(voices->front(), (VoiceEntry{"Abigail.wav", "Abigail"}));
  EXPECT_TRUE(std::is_sorted(voices->begin(), voices->end(), [](auto& a, auto& b) { return a.voice_id < b.voice_id; }));

  struct Case {
    const char* voice;
    bool ok;
  };
  // A name passes in whatever letter case, with or without a single .wav. Another extension, a
  // doubled suffix, a mere prefix such as "Oliv" or another service's id does not.
  for (const Case& c : {Case{"Olivia.wav", true}, Case{"olivia", true}, Case{"OLIVIA.WAV", true}, Case{"Olivia.WAV", true},
                        Case{"Olivia.mp3", false}, Case{"Olivia.wav.wav", false}, Case{"Oliv", false}, Case{"", false},
                        Case{"21m00Tcm4TlvDq8ikWAM", false}})
    EXPECT_EQ(tensorx_voice_ok(c.voice), c.ok) << c.voice;

  // Cloning is refused without a request.
  auto clone = voice_clone_dispatch({"tensorx", {}, "n", {}, "/x.wav"});
  EXPECT_FALSE(clone.success);
  EXPECT_EQ(clone.provider_id, "tensorx");
  EXPECT_EQ(clone.error, "Voice cloning via provider 'tensorx' is not implemented (no cloning endpoint documented).");
  EXPECT_TRUE(requests().empty());
}

TEST_F(TensorX, AVoiceOutsideTheTableIsRefusedBeforeAnyRequest) {
  struct Case {
    std::optional<std::string> voice;
    std::string error;
  };
  // A missing and an empty voice share one message, while an unknown handle is quoted at the end
  // of its own.
  for (const Case& c : {Case{std::nullopt, "TensorX TTS requires a predefined voice filename (e.g. 'Abigail.wav')"},
                        Case{"", "TensorX TTS requires a predefined voice filename (e.g. 'Abigail.wav')"},
                        Case{"vv_abc", "TensorX TTS speaks only its 28 predefined voice filenames (e.g. 'Abigail.wav'); "
                                       "'This voice handle has no TensorX twin: vv_abc'"}}) {
    auto r = voice_tts_dispatch(args("tensorx", {}, c.voice));
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.error, c.error);
  }
  EXPECT_TRUE(requests().empty());
}

TEST_F(TensorX, SpeechSendsTheVoiceFileAndOnlyItsOwnFields) {
  speak_as("audio/wav");
  struct Case {
    std::string voice;
    std::string sent;
  };
  // A bare name gains ".wav", but a name that already ends in it, in whatever case, goes out
  // exactly as typed and is not respelled from the table.
  for (const Case& c : {Case{"Olivia", "Olivia.wav"}, Case{"OLIVIA.WAV", "OLIVIA.WAV"}, Case{"ryan.Wav", "ryan.Wav"}}) {
    auto r = voice_tts_dispatch(args("tensorx", {}, c.voice));
    ASSERT_TRUE(r.success) << r.error.value_or("");
    // The newest request is the last index. Comparing the whole object makes an extra field fail
    // as surely as a missing one.
    EXPECT_EQ(sent_json(requests().size() - 1),
              (json{{"model", "chatterbox-turbo"}, {"input", "Hello there"}, {"voice", c.sent}}));
  }
  auto full = args("tensorx", "other-model", "Eli");
  full.speed = 1.25;
  // An empty format counts as not given. Temperature, language and emotion prompt are set to real
  // values below and must still be absent from the body.
  full.response_format = "";
  full.temperature = 0.5;
  full.language = "de";
  full.emotion_prompt = "calm";
  ASSERT_TRUE(voice_tts_dispatch(full).success);
  full.response_format = "wav";
  ASSERT_TRUE(voice_tts_dispatch(full).success);
  const auto sent = requests();
  // Two requests came from the full arguments: second from the end is the one with the blank
  // format, and last is the one with "wav".
  EXPECT_EQ(sent_json(sent.size() - 2),
            (json{{"model", "other-model"}, {"input", "Hello there"}, {"voice", "Eli.wav"}, {"speed", 1.25}}));
  EXPECT_EQ(sent_json(sent.size() - 1)["response_format"], "wav");
  EXPECT_EQ(sent.back().target, "/v1/audio/speech");
  EXPECT_EQ(sent.back().header("authorization"), std::string("Bearer ") + testing::kTensorXKey);
  EXPECT_EQ(sent.back().header("content-type"), "application/json");
}

TEST_F(TensorX, TheAnswersTypeNamesTheFileAndTheDataUrl) {
  struct Case {
    std::string type;
    std::string ext;
    std::string mime;
  };
  // Extension and data URL type are chosen separately: "audio/opus" yields an ogg file but an
  // audio/mpeg URL. Parameters after the semicolon are dropped, and an unknown or empty type falls
  // back to mp3.
  for (const Case& c : {Case{"audio/wav", "wav", "audio/wav"}, Case{"audio/ogg; codecs=opus", "ogg", "audio/ogg"},
                        Case{"audio/opus", "ogg", "audio/mpeg"}, Case{"application/octet-stream", "mp3", "audio/mpeg"},
                        Case{"", "mp3", "audio/mpeg"}}) {
    // The extension goes into the bytes so that file and data URL can be matched to this case's
    // reply and not an earlier one's.
    speak_as(c.type, "bytes-" + c.ext);
    auto r = voice_tts_dispatch(args("tensorx", {}, "Eli"));
    ASSERT_TRUE(r.success) << c.type << r.error.value_or("");
    EXPECT_EQ(fs::path(*r.audio_path).parent_path(), voice_cache()) << c.type;
    EXPECT_THAT(fs::path(*r.audio_path).filename().string(), ::testing::StartsWith("tensorx_tts_"));
    EXPECT_THAT(*r.audio_path, EndsWith("." + c.ext)) << c.type;
    EXPECT_EQ(quillmere::testing::read_file(*r.audio_path), "bytes-" + c.ext);
    EXPECT_EQ(r.audio_url, "data:" + c.mime + ";base64," + crypto::base64_encode("bytes-" + c.ext)) << c.type;
  }
}

TEST_F(TensorX, ServiceErrorsComeBackInWords) {
  s_.api.on("/v1/audio/speech", 503, "overloaded");
  EXPECT_EQ(voice_tts_dispatch(args("tensorx", {}, "Eli")).error, "TensorX /audio/speech (HTTP 503): overloaded");
  // Has to follow the 503 check, which needs a server that answers. From here on there is no HTTP
  // status to report, so the message takes its other form.
  s_.api_server.refuse_connections();
  EXPECT_THAT(voice_tts_dispatch(args("tensorx", {}, "Eli")).error.value_or(""), ::testing::StartsWith("TensorX request failed: "));
}

}  // namespace
}  // namespace quillmere::voice_provider
