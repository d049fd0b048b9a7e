/*
 * Runs the embedding, fill-in-the-middle, OCR, speech-to-text and text-to-speech calls against
 * replies set in advance, and checks both the request sent and the record returned. A test sets a
 * reply, makes the call and then reads the recorded requests; the reply stays in force until
 * another is set, and the requests add up over the test. Failures come back inside the record: a
 * failed request or an unreadable answer fills the error, while an answer with nothing usable in
 * it can give success false and no error.
 */
#include "mistral_api/calls.h"

#include <gtest/gtest.h>

#include "codec/codec.h"
#include "crypto/base64.h"
#include "media_calls/media_type.h"
#include "support/media_provider_fixture.h"

namespace quillmere::mistral_api {
namespace {

using quillmere::testing::Reply;
using quillmere::testing::ScopedEnv;
using Json = nlohmann::json;

// Hands the base the provider's name and the environment variable of its key. The helpers fill in
// the arguments a test cares about and leave the rest at their defaults.
class MistralCalls : public quillmere::testing::MediaProviderTest {
 protected:
  MistralCalls() : MediaProviderTest("mistral", "MISTRAL_API_KEY") {}
  // The system prompt, token limit and temperature stay untouched, which lets a test see the
  // defaults being sent.
  static MistralFimArgs fim(std::string model, std::string prefix, std::string suffix) {
    MistralFimArgs a;
    a.model = std::move(model);
    a.prefix = std::move(prefix);
    a.suffix = std::move(suffix);
    return a;
  }
  static MistralOcrArgs ocr(std::string path, std::string document_type = default_ocr_type()) {
    MistralOcrArgs a;
    a.model = "mistral-ocr-latest";
    a.image_path = std::move(path);
    a.document_type = std::move(document_type);
    return a;
  }
};

// The input file does not exist, so a call that opened it before looking for the key would report
// the file instead. All five calls must give the same missing-key text.
TEST_F(MistralCalls, WithoutAKeyNothingIsReadOrSent) {
  ScopedEnv no_key("MISTRAL_API_KEY", std::nullopt);
  const std::string missing_file = (data_.root() / "absent.pdf").string();
  const std::string key_text(kKeyMissing);
  EXPECT_EQ(mistral_embed_sync({"m", {"a"}}).error, key_text);
  EXPECT_EQ(mistral_fim_sync(fim("m", "a", "b")).error, key_text);
  EXPECT_EQ(mistral_ocr_sync(ocr(missing_file)).error, key_text);
  EXPECT_EQ(mistral_speech_to_text_sync({"m", missing_file}).error, key_text);
  EXPECT_EQ(mistral_text_to_speech_sync({"m", "hi", (agent_dir() / "Audio" / "a.mp3").string()}).error, key_text);
  EXPECT_TRUE(requests().empty());
}

TEST_F(MistralCalls, EmbeddingsKeepTheirOrderAndDimensions) {
  // The reply has no field for the dimensions; the 3 checked below comes from the length of the
  // vectors. The second vector is written in whole numbers, which must be read as well as
  // fractions.
  answer_json(200, {{"data", {{{"embedding", {0.1, 0.2, 0.3}}}, {{"embedding", {1, 2, 3}}}}}});
  MistralEmbedResult r = mistral_embed_sync({"mistral-embed", {"one", "two"}});
  EXPECT_TRUE(r.success);
  EXPECT_EQ(r.dimensions, 3u);
  ASSERT_TRUE(r.embeddings);
  ASSERT_EQ(r.embeddings->size(), 2u);
  // Comparing as float holds whether or not the value passed through single precision, where 0.1
  // is rounded differently; 3.0 is exact in both and needs no cast.
  EXPECT_EQ(static_cast<float>((*r.embeddings)[0][0]), 0.1f);
  EXPECT_EQ((*r.embeddings)[1][2], 3.0);
  ASSERT_EQ(requests().size(), 1u);
  EXPECT_EQ(requests()[0].target, "/v1/embeddings");
  EXPECT_EQ(requests()[0].header("authorization").value_or(""), "Bearer " + std::string(kKey));
  EXPECT_EQ(sent_json(), (Json{{"input", {"one", "two"}}, {"model", "mistral-embed"}}));

  // An empty list is a readable answer with nothing in it, so success is false and the error stays
  // null. An entry without its vector, further down, is a parse failure.
  answer_json(200, {{"data", Json::array()}});
  EXPECT_EQ(as_json(mistral_embed_sync({"m", {"x"}})),
            (Json{{"success", false}, {"embeddings", nullptr}, {"dimensions", nullptr}, {"error", nullptr}}));

  answer_json(200, {{"data", {{{"index", 0}}}}});
  EXPECT_TRUE(mistral_embed_sync({"m", {"x"}}).error.value_or("").starts_with("Mistral embed parse failed: "));
}

TEST_F(MistralCalls, FillInTheMiddleSendsItsDefaultsAndReadsTheFirstChoice) {
  // The second choice has different content, so taking the wrong one would show.
  answer_json(200, {{"choices", {{{"message", {{"content", "mid"}}}, {"finish_reason", "stop"}},
                                 {{"message", {{"content", "other"}}}}}}});
  MistralFimResult r = mistral_fim_sync(fim("codestral", "def f(", ""));
  EXPECT_TRUE(r.success);
  EXPECT_EQ(r.content, "mid");
  EXPECT_EQ(r.finish_reason, "stop");
  EXPECT_EQ(requests()[0].target, "/v1/fim/completions");
  // The empty suffix is sent as an empty string, while the unset system prompt is left out of the
  // request altogether.
  EXPECT_EQ(sent_json(), (Json{{"model", "codestral"}, {"prompt", "def f("}, {"suffix", ""}, {"max_tokens", 256},
                               {"temperature", 0.0}, {"stream", false}}));

  MistralFimArgs full = fim("c", "p", "s");
  // An empty system prompt counts as set and is sent, unlike one that was never given.
  full.system_prompt = "";
  full.max_tokens = 9;
  full.temperature = 0.5;
  mistral_fim_sync(full);
  EXPECT_EQ(sent_json(1)["system_prompt"], "");
  EXPECT_EQ(sent_json(1)["max_tokens"], 9);
  EXPECT_EQ(sent_json(1)["temperature"], 0.5);

  struct Case {
    Json answer, result;
  };
  // Success depends on whether there is content, not on its length: no choice or a null message
  // fails without an error, while an empty string succeeds. The finish reason is passed on even
  // when the message is null.
  const Case cases[] = {
      {{{"choices", Json::array()}},
       {{"success", false}, {"content", nullptr}, {"finish_reason", nullptr}, {"error", nullptr}}},
      {{{"choices", {{{"message", nullptr}, {"finish_reason", "length"}}}}},
       {{"success", false}, {"content", nullptr}, {"finish_reason", "length"}, {"error", nullptr}}},
      {{{"choices", {{{"message", {{"content", ""}}}}}}},
       {{"success", true}, {"content", ""}, {"finish_reason", nullptr}, {"error", nullptr}}},
  };
  for (const Case& c : cases) {
    answer_json(200, c.answer);
    EXPECT_EQ(as_json(mistral_fim_sync(fim("c", "p", "s"))), c.result) << c.answer;
  }
  // A missing list of choices is a parse failure, unlike the empty list above.
  answer_json(200, Json::object());
  EXPECT_TRUE(mistral_fim_sync(fim("c", "p", "s"))
                  .error.value_or("")
                  .starts_with("Mistral FIM parse failed: "));
}

TEST_F(MistralCalls, OcrSendsTheDocumentsRealMediaType) {
  using namespace std::string_literals;
  answer_json(200, {{"pages", {{{"index", 0}, {"markdown", "# Title"}}}}});
  struct Case {
    std::string name, bytes, document_type, media_type;
  };
  // In the docx row, four signature bytes and 26 zeros make up the 30 bytes of a zip entry's fixed
  // header, so the entry name starts where a zip reader expects it. The JPEG row has its extension
  // in capitals.
  const Case cases[] = {
      {"report.pdf", "%PDF-1.7 body", "document_url", "application/pdf"},
      {"letter.docx", "PK\x03\x04"s + std::string(26, '\0') + "word/document.xml", "document_url",
       std::string(media_calls::kDocxType)},
      {"scan.JPG", "\xFF\xD8\xFF\xE0 jpeg", "image_url", "image/jpeg"},
  };
  for (const Case& c : cases) {
    const auto path = file(c.name, c.bytes);
    MistralOcrResult r = mistral_ocr_sync(ocr(path.string(), c.document_type));
    EXPECT_TRUE(r.success) << c.name;
    // Requests pile up over the loop, so the current one is the last.
    const Json sent = Json::parse(requests().back().body);
    EXPECT_EQ(requests().back().target, "/v1/ocr");
    EXPECT_EQ(sent["document"]["type"], c.document_type);
    // The document type is used twice: as the value of "type" and as the key that holds the data
    // URL.
    EXPECT_EQ(sent["document"][c.document_type], "data:" + c.media_type + ";base64," + crypto::base64_encode(c.bytes))
        << c.name;
  }
  // The default document type.
  mistral_ocr_sync(codec::decode_text<MistralOcrArgs>(
                       Json{{"model", "m"}, {"image_path", file("p.png", "\x89PNG\r\n\x1a\nxx").string()}}.dump())
                       .value());
  EXPECT_EQ(Json::parse(requests().back().body)["document"]["type"], "image_url");
}

TEST_F(MistralCalls, OcrJoinsThePagesThatCarryMarkdown) {
  const auto path = file("doc.pdf", "%PDF-1.4");
  struct Case {
    Json pages;
    Json result;
  };
  // A page with missing or null markdown is left out of the text, but an empty string takes part.
  // In the second row "a", "" and "b" are joined by two line ends each, which puts four between
  // the letters; counting page 1 as well would make six. The pages in the record keep their order,
  // with missing markdown shown as null.
  const Case cases[] = {
      {Json::array(), {{"success", false}, {"text", nullptr}, {"pages", Json::array()}, {"error", nullptr}}},
      {{{{"index", 0}, {"markdown", "a"}}, {{"index", 1}}, {{"index", 2}, {"markdown", ""}}, {{"index", 3}, {"markdown", "b"}}},
       {{"success", true},
        {"text", "a\n\n\n\nb"},
        {"pages", {{{"index", 0}, {"markdown", "a"}}, {{"index", 1}, {"markdown", nullptr}},
                   {{"index", 2}, {"markdown", ""}}, {{"index", 3}, {"markdown", "b"}}}},
        {"error", nullptr}}},
      {{{{"index", 0}, {"markdown", nullptr}}},
       {{"success", false}, {"text", nullptr}, {"pages", {{{"index", 0}, {"markdown", nullptr}}}}, {"error", nullptr}}},
  };
  for (const Case& c : cases) {
    answer_json(200, {{"pages", c.pages}});
    EXPECT_EQ(as_json(mistral_ocr_sync(ocr(path.string()))), c.result) << c.pages;
  }
  // An answer without the pages key does not parse, whereas the empty list above does and leaves
  // the error null.
  answer_json(200, Json::object());
  EXPECT_TRUE(mistral_ocr_sync(ocr(path.string())).error.value_or("").starts_with("Mistral OCR parse failed: "));
  EXPECT_TRUE(mistral_ocr_sync(ocr((data_.root() / "none.pdf").string()))
                  .error.value_or("")
                  .starts_with("Failed to read image file: "));
}

TEST_F(MistralCalls, SpeechToTextUploadsTheFileAsMultipart) {
  answer_json(200, {{"text", "hello there"}});
  const auto audio = file("voice note.ogg", "OggS\x01\x02");
  MistralSttResult r = mistral_speech_to_text_sync({"voxtral-mini", audio.string()});
  EXPECT_TRUE(r.success);
  EXPECT_EQ(r.text, "hello there");
  const auto sent = requests().at(0);
  EXPECT_EQ(sent.target, "/v1/audio/transcriptions");
  EXPECT_EQ(sent.header("content-type").value_or(""), "multipart/form-data; boundary=---mistral-stt-boundary---");
  // A delimiter is two hyphens and then the boundary, which itself starts and ends with three, so
  // each delimiter starts with five and the closing one also ends with five. The file part gives
  // the bare file name, its space kept, and the audio bytes go in unencoded.
  EXPECT_EQ(sent.body,
            "-----mistral-stt-boundary---\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\nvoxtral-mini\r\n"
            "-----mistral-stt-boundary---\r\nContent-Disposition: form-data; name=\"file\"; filename=\"voice note.ogg\"\r\n"
            "Content-Type: application/octet-stream\r\n\r\nOggS\x01\x02\r\n-----mistral-stt-boundary-----\r\n");

  // An empty transcript is a success, since silence is a valid result. A missing text gives
  // success false with no error, not a parse failure.
  answer_json(200, {{"text", ""}});
  EXPECT_TRUE(mistral_speech_to_text_sync({"m", audio.string()}).success);
  answer_json(200, Json::object());
  EXPECT_EQ(as_json(mistral_speech_to_text_sync({"m", audio.string()})),
            (Json{{"success", false}, {"text", nullptr}, {"error", nullptr}}));
}

TEST_F(MistralCalls, TextToSpeechSavesIntoTheAgentsMediaFolderOnly) {
  // The body is the audio itself, not JSON, and must reach the file byte for byte.
  answer([](const auto&) { return Reply::json(200, "ID3 audio bytes").with_header("Content-Type", "audio/mpeg"); });
  const auto target = agent_dir() / "Audio" / "hello.mp3";
  MistralTtsResult r = mistral_text_to_speech_sync({"voxtral-tts", "Hello", target.string()});
  EXPECT_TRUE(r.success) << r.error.value_or("");
  EXPECT_EQ(r.audio_path, target.string());
  EXPECT_EQ(quillmere::testing::read_file(target), "ID3 audio bytes");
  // The target path stays on this side; the request holds just the text and the model.
  EXPECT_EQ(sent_json(), (Json{{"input", "Hello"}, {"model", "voxtral-tts"}}));

  // Refused before the paid request.
  const auto outside = data_.root() / "elsewhere.mp3";
  MistralTtsResult refused = mistral_text_to_speech_sync({"m", "Hi", outside.string()});
  EXPECT_FALSE(refused.success);
  EXPECT_TRUE(refused.error.value_or("").starts_with("Failed to save audio file: ")) << refused.error.value_or("");
  EXPECT_FALSE(refused.audio_path);
  // The count is still 1 from the first call, so the refused one sent nothing.
  EXPECT_EQ(requests().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(outside));
}

TEST_F(MistralCalls, FailedRequestsAreNotRetriedAndShowTheStatus) {
  // This reply is given to every request, so a retry would show up as a second entry in the count
  // below.
  answer([](const auto&) { return Reply::json(500, R"({"detail":"upstream down"})"); });
  MistralEmbedResult r = mistral_embed_sync({"m", {"x"}});
  EXPECT_FALSE(r.success);
  // The error is made of the call's name, the status and the body as received.
  EXPECT_EQ(r.error, R"(Mistral embed request failed: HTTP 500: {"detail":"upstream down"})");
  EXPECT_EQ(requests().size(), 1u);
  answer([](const auto&) { return Reply::json(401, R"({"message":"Unauthorized"})"); });
  EXPECT_TRUE(mistral_fim_sync(fim("c", "p", "s"))
                  .error.value_or("")
                  .starts_with("Mistral FIM request failed: HTTP 401"));
}

}  // namespace
}  // namespace quillmere::mistral_api
