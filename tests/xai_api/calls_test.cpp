/*
 * Calls the xAI functions against a local server that records requests and gives scripted answers.
 * Each test sets the answer, makes a call, and then checks both the returned result and what was
 * sent. Image generation can take two requests, one for the address and one for the file, and the
 * tests look closely at which part may fail without losing the other. The last fixture reaches the
 * same functions through the command table, where arguments arrive as JSON.
 */
#include "xai_api/calls.h"

#include <gtest/gtest.h>

#include "support/command_driver.h"
#include "support/media_provider_fixture.h"
#include "xai_api/commands.h"

namespace quillmere::xai_api {
namespace {

using quillmere::testing::Reply;
using quillmere::testing::ScopedEnv;
using Json = nlohmann::json;

class XaiCalls : public quillmere::testing::MediaProviderTest {
 protected:
  XaiCalls() : MediaProviderTest("xai", "XAI_API_KEY") {}
  // Without a save path the image is only generated; with one it is also downloaded.
  XaiImageArgs image(std::optional<std::string> save_path) const { return {"grok-2-image", "a red fox", std::move(save_path)}; }

  // Generation answers with an address on this server; the image itself is served there too.
  void serve_image(int image_status = 200) {
    // The status is captured by value because the handler runs long after this function has
    // returned.
    answer([this, image_status](const quillmere::testing::RecordedRequest& r) {
      // Only the download gets the given status. Generation still answers 200, so a test can let
      // the second step fail alone.
      if (r.target == "/files/fox.png") return Reply::json(image_status, "\x89PNG fox");
      return Reply::json(200, Json{{"data", {{{"url", base_url() + "/files/fox.png"}}}}}.dump());
    });
  }
};

TEST_F(XaiCalls, WithoutAKeyNothingIsSent) {
  // Removes the variable for the length of this test, whatever the fixture has set.
  ScopedEnv no_key("XAI_API_KEY", std::nullopt);
  const std::string key_text(kKeyMissing);
  EXPECT_EQ(xai_generate_image_sync(image(std::nullopt)).error, key_text);
  EXPECT_EQ(xai_generate_video_sync({"m", "p"}).error, key_text);
  // This file does not exist, yet the error is about the key, so the key is checked before the
  // file is read.
  EXPECT_EQ(xai_speech_to_text_sync({"m", "/absent.wav"}).error, key_text);
  EXPECT_EQ(xai_text_to_speech_sync({"m", "hi", (agent_dir() / "Audio" / "a.mp3").string()}).error, key_text);
  EXPECT_TRUE(requests().empty());
}

TEST_F(XaiCalls, ImageIsDownloadedIntoTheAgentsMediaFolderWithoutTheKey) {
  serve_image();
  const auto target = agent_dir() / "Pictures" / "fox.png";
  XaiImageResult r = xai_generate_image_sync(image(target.string()));
  EXPECT_TRUE(r.success) << r.error.value_or("");
  EXPECT_EQ(r.image_url, base_url() + "/files/fox.png");
  EXPECT_EQ(r.image_path, target.string());
  EXPECT_EQ(quillmere::testing::read_file(target), "\x89PNG fox");
  const auto sent = requests();
  // First the generation, then the download, in that order.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].target, "/v1/images/generations");
  EXPECT_EQ(Json::parse(sent[0].body), (Json{{"model", "grok-2-image"}, {"prompt", "a red fox"}}));
  // The download address comes out of the answer and could name another host, so the key must not
  // be sent along.
  EXPECT_EQ(sent[1].header("authorization"), std::nullopt);
}

TEST_F(XaiCalls, ImageAnswersAndDownloadFailures) {
  serve_image();
  XaiImageResult no_save = xai_generate_image_sync(image(std::nullopt));
  EXPECT_TRUE(no_save.success);
  EXPECT_FALSE(no_save.image_path);
  // One request in all: without a save path nothing is downloaded.
  EXPECT_EQ(requests().size(), 1u);

  // Replaces the earlier handler, so the address is still handed out but fetching it gives 404.
  serve_image(404);
  XaiImageResult missing = xai_generate_image_sync(image((agent_dir() / "Pictures" / "f.png").string()));
  EXPECT_FALSE(missing.success);
  EXPECT_EQ(missing.image_url, base_url() + "/files/fox.png");  // the paid result's address is kept
  EXPECT_FALSE(missing.image_path);
  EXPECT_TRUE(missing.error.value_or("").starts_with("xAI download failed: HTTP 404")) << missing.error.value_or("");

  // A save path outside the media folders is refused before the image is generated.
  const std::size_t before = requests().size();
  XaiImageResult outside = xai_generate_image_sync(image((data_.root() / "fox.png").string()));
  EXPECT_TRUE(outside.error.value_or("").starts_with("xAI save failed: "));
  EXPECT_EQ(requests().size(), before);

  struct Case {
    std::string answer;
    Json result;
  };
  // An empty list and a first item without an address both give no success and no error. Only the
  // first item counts, so the address in the second is not picked up.
  const Case cases[] = {
      {R"({"data":[]})", {{"success", false}, {"image_url", nullptr}, {"image_path", nullptr}, {"error", nullptr}}},
      {R"({"data":[{"b64_json":"x"},{"url":"https://later"}]})",
       {{"success", false}, {"image_url", nullptr}, {"image_path", nullptr}, {"error", nullptr}}},
  };
  for (const Case& c : cases) {
    answer([text = c.answer](const auto&) { return Reply::json(200, text); });
    EXPECT_EQ(as_json(xai_generate_image_sync(image(std::nullopt))), c.result) << c.answer;
  }
  // Here the data field is missing altogether, which is a parse error, unlike the empty list
  // above.
  answer([](const auto&) { return Reply::json(200, "{}"); });
  EXPECT_TRUE(xai_generate_image_sync(image(std::nullopt)).error.value_or("").starts_with("xAI image parse failed: "));
}

TEST_F(XaiCalls, VideoTaskIdIsTheTaskIdElseTheId) {
  // With both fields present task_id wins, so the second case gives t-1 and not v-1. An answer
  // with neither is no success, but it sets no error.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {R"({"id":"v-1"})", "v-1"}, {R"({"task_id":"t-1","id":"v-1"})", "t-1"}, {R"({"status":"queued"})", std::nullopt}};
  for (const auto& [text, task] : cases) {
    answer([text](const auto&) { return Reply::json(200, text); });
    XaiVideoResult r = xai_generate_video_sync({"grok-video", "waves"});
    EXPECT_EQ(r.task_id, task) << text;
    EXPECT_EQ(r.success, task.has_value());
    EXPECT_FALSE(r.error);
  }
  EXPECT_EQ(requests().back().target, "/v1/video/generations");
}

TEST_F(XaiCalls, SpeechCallsUploadAndSave) {
  answer_json(200, {{"text", "hi"}});
  // The contents are a placeholder, so the upload does not depend on real audio.
  XaiSttResult stt = xai_speech_to_text_sync({"grok-stt", file("clip.wav", "RIFF....WAVE").string()});
  EXPECT_TRUE(stt.success);
  EXPECT_EQ(stt.text, "hi");
  EXPECT_EQ(requests().back().header("content-type"), "multipart/form-data; boundary=---xai-stt-boundary---");
  // Only the file's own name is expected here, not the folder it was read from.
  EXPECT_NE(requests().back().body.find("filename=\"clip.wav\""), std::string::npos);
  EXPECT_TRUE(xai_speech_to_text_sync({"m", (data_.root() / "none.wav").string()})
                  .error.value_or("")
                  .starts_with("Failed to read audio file: "));

  // The answer is raw audio rather than JSON, and its bytes must reach the file unchanged.
  answer([](const auto&) { return Reply::json(200, "audio-bytes").with_header("Content-Type", "audio/mpeg"); });
  const auto target = agent_dir() / "Audio" / "reply.mp3";
  XaiTtsResult tts = xai_text_to_speech_sync({"grok-tts", "Hello", target.string()});
  EXPECT_TRUE(tts.success) << tts.error.value_or("");
  EXPECT_EQ(quillmere::testing::read_file(target), "audio-bytes");
  EXPECT_EQ(Json::parse(requests().back().body), (Json{{"input", "Hello"}, {"model", "grok-tts"}}));
  // The folder lies in the permitted place but does not exist. It is not created, so saving fails
  // and no audio path is returned.
  XaiTtsResult no_folder = xai_text_to_speech_sync({"m", "x", (agent_dir() / "Audio" / "nope" / "a.mp3").string()});
  EXPECT_TRUE(no_folder.error.value_or("").starts_with("xAI TTS save failed: "));
  EXPECT_FALSE(no_folder.audio_path);

  answer([](const auto&) { return Reply::json(429, R"({"error":"Too many requests"})"); });
  // The error holds the status and the server's answer word for word, so the provider's own
  // explanation reaches the caller.
  EXPECT_EQ(xai_speech_to_text_sync({"m", file("c.wav", "x").string()}).error,
            R"(xAI STT request failed: HTTP 429: {"error":"Too many requests"})");
}

// Registers the commands in a table of its own and calls them by name, so the decoding of
// arguments is tested along with the calls.
class XaiCommands : public XaiCalls, protected quillmere::testing::CommandDriver {
 protected:
  using Json = nlohmann::json;
  XaiCommands() {
    app::ModuleRegistration scope(table_, "xai_api", {30});
    register_commands(table_);
  }
};

TEST_F(XaiCommands, SavePathMayBeNullButTheTextToSpeechNeedsOne) {
  serve_image();
  // A null save path is accepted and acts like none: the call succeeds and the image path in the
  // result is null.
  const Json result = ok("xai_generate_image", {{"args", {{"model", "m"}, {"prompt", "p"}, {"save_path", nullptr}}}});
  EXPECT_EQ(result["success"], true);
  EXPECT_EQ(result["image_path"], nullptr);
  // Speech has nowhere else to put its audio, so leaving the field out is an error that names it.
  EXPECT_NE(error("xai_text_to_speech", {{"args", {{"model", "m"}, {"input", "hi"}}}}).find("missing field `save_path`"),
            std::string::npos);
}

}  // namespace
}  // namespace quillmere::xai_api
