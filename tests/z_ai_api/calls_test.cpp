/*
 * Checks the OCR, transcription, image and video calls, and two of the commands, against scripted
 * HTTP answers. Each test installs an answer, runs a synchronous call, then compares the result
 * struct and, where the wire format matters, the recorded request. GoogleTest builds a fresh
 * fixture for each test, but within one test the answer stays in force until replaced and requests
 * accumulate, so the order of these steps matters. Several cases pin down a third outcome besides
 * success and error: success is false while error stays empty, because the reply parsed but held
 * nothing usable.
 */
#include "z_ai_api/calls.h"

#include <gtest/gtest.h>

#include "support/command_driver.h"
#include "support/media_provider_fixture.h"
#include "z_ai_api/commands.h"

namespace quillmere::z_ai_api {
namespace {

using quillmere::testing::Reply;
using quillmere::testing::ScopedEnv;
using Json = nlohmann::json;

class ZaiCalls : public quillmere::testing::MediaProviderTest {
 protected:
  ZaiCalls() : MediaProviderTest("z-ai", "ZAI_API_KEY") {}
};

TEST_F(ZaiCalls, WithoutAKeyNothingIsSent) {
  ScopedEnv no_key("ZAI_API_KEY", std::nullopt);
  const std::string key_text(kKeyMissing);
  // The path does not exist, yet the key message is expected rather than a file-read error, so the
  // key has to be checked before the file is opened.
  EXPECT_EQ(zai_ocr_sync({"glm-ocr", "/absent.pdf"}).error, key_text);
  EXPECT_EQ(zai_transcribe_sync({"m", "/absent.wav"}).error, key_text);
  EXPECT_EQ(zai_generate_image_sync({"m", "p", std::nullopt}).error, key_text);
  EXPECT_EQ(zai_generate_video_sync({"m", "p"}).error, key_text);
  EXPECT_TRUE(requests().empty());
}

// A content field wins even when it is empty, so the first case yields an empty text and success.
// Without it, pages that have content are joined by a blank line: A, a page without content, and B
// give "A\n\nB", with no extra gap for the middle page. Two empty pages still give the separator
// "\n\n", but one empty page joins to nothing and counts as no text.
TEST_F(ZaiCalls, OcrTextIsTheContentElseThePagesJoined) {
  struct Case {
    std::string answer;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {R"({"content":"","pages":[{"content":"A"}]})", ""},
      {R"({"pages":[{"content":"A"},{},{"content":"B"}]})", "A\n\nB"},
      {R"({"pages":[{"content":""},{"content":""}]})", "\n\n"},
      {R"({"pages":[{"content":""}]})", std::nullopt},
      {R"({"pages":[]})", std::nullopt},
      {R"({})", std::nullopt},
  };
  const auto path = file("scan.pdf", "%PDF-1.7");
  for (const Case& c : cases) {
    // The init-capture gives the handler its own copy of the answer string, so it does not depend
    // on the loop's reference.
    answer([text = c.answer](const auto&) { return Reply::json(200, text); });
    ZaiOcrResult r = zai_ocr_sync({"glm-ocr", path.string()});
    EXPECT_EQ(r.text, c.text) << c.answer;
    EXPECT_EQ(r.success, c.text.has_value()) << c.answer;
    EXPECT_FALSE(r.error) << c.answer;
  }
  // An explicit null for pages is a parse error, unlike an absent pages field, which merely yields
  // no text.
  answer([](const auto&) { return Reply::json(200, R"({"pages":null})"); });
  EXPECT_TRUE(zai_ocr_sync({"glm-ocr", path.string()}).error.value_or("").starts_with("Z.AI OCR parse failed: "));
  EXPECT_TRUE(zai_ocr_sync({"glm-ocr", (data_.root() / "none").string()})
                  .error.value_or("")
                  .starts_with("Failed to read file: "));
}

TEST_F(ZaiCalls, UploadsUseTheirBoundariesAndFileNames) {
  answer_json(200, {{"text", "transcript"}});
  const auto clip = file("take1.ogg", "OggS");
  ZaiTranscribeResult t = zai_transcribe_sync({"glm-asr", clip.string()});
  EXPECT_TRUE(t.success);
  EXPECT_EQ(t.text, "transcript");
  auto sent = requests().back();
  EXPECT_EQ(sent.target, "/api/paas/v4/audio/transcriptions");
  EXPECT_EQ(sent.header("content-type"), "multipart/form-data; boundary=---zai-transcribe-boundary---");
  // The whole body is compared because multipart framing is exact: each delimiter is two dashes
  // plus the boundary from the header, hence five leading dashes here, and the closing one adds
  // two more at the end. Changing the boundary means changing header and body together.
  EXPECT_EQ(sent.body,
            "-----zai-transcribe-boundary---\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\nglm-asr\r\n"
            "-----zai-transcribe-boundary---\r\nContent-Disposition: form-data; name=\"file\"; filename=\"take1.ogg\"\r\n"
            "Content-Type: application/octet-stream\r\n\r\nOggS\r\n-----zai-transcribe-boundary-----\r\n");

  answer_json(200, {{"content", "text"}});
  zai_ocr_sync({"glm-ocr", file("page.png", "\x89PNG").string()});
  sent = requests().back();
  EXPECT_EQ(sent.target, "/api/paas/v4/tools/layout-parsing");
  EXPECT_EQ(sent.header("content-type"), "multipart/form-data; boundary=---zai-ocr-boundary---");
  EXPECT_NE(sent.body.find("filename=\"page.png\""), std::string::npos);

  // The error keeps the status and the raw response body; the nested message is not extracted.
  answer([](const auto&) { return Reply::json(500, "{\"error\":{\"message\":\"busy\"}}"); });
  EXPECT_EQ(zai_transcribe_sync({"m", clip.string()}).error,
            "Z.AI transcribe request failed: HTTP 500: {\"error\":{\"message\":\"busy\"}}");
}

TEST_F(ZaiCalls, ImageIsSavedOnlyIntoTheAgentsMediaFolder) {
  // One handler serves both steps: the generation reply points back at this server, and the
  // follow-up download is recognised by its target.
  answer([this](const quillmere::testing::RecordedRequest& r) {
    if (r.target == "/cdn/img.png") return Reply::json(200, "png-bytes");
    return Reply::json(200, Json{{"data", {{{"url", base_url() + "/cdn/img.png"}}}}}.dump());
  });
  const auto target = agent_dir() / "Pictures" / "img.png";
  ZaiImageResult r = zai_generate_image_sync({"cogview-4", "a lighthouse", target.string()});
  EXPECT_TRUE(r.success) << r.error.value_or("");
  EXPECT_EQ(r.image_path, target.string());
  EXPECT_EQ(quillmere::testing::read_file(target), "png-bytes");
  // The generation request is the first one recorded, since the download comes after it. The exact
  // body comparison also shows that the save path is not sent.
  EXPECT_EQ(requests().front().target, "/api/paas/v4/image/generate");
  EXPECT_EQ(Json::parse(requests().front().body), (Json{{"model", "cogview-4"}, {"prompt", "a lighthouse"}}));

  // The "no" folder was never created, so saving must fail with an error instead of creating
  // parent folders.
  ZaiImageResult missing_folder =
      zai_generate_image_sync({"cogview-4", "x", (agent_dir() / "Pictures" / "no" / "i.png").string()});
  EXPECT_FALSE(missing_folder.success);
  EXPECT_TRUE(missing_folder.error.value_or("").starts_with("Z.AI image save failed: "));

  // Only the first data entry counts: it has no url, so the url in the second is ignored and the
  // result is unsuccessful without an error.
  answer([](const auto&) { return Reply::json(200, R"({"data":[{},{"url":"https://later"}]})"); });
  EXPECT_EQ(as_json(zai_generate_image_sync({"m", "p", std::nullopt})),
            (Json{{"success", false}, {"image_url", nullptr}, {"image_path", nullptr}, {"error", nullptr}}));
}

TEST_F(ZaiCalls, VideoIsOnlySubmitted) {
  answer_json(200, {{"task_id", "job-7"}, {"task_status", "PROCESSING"}});
  ZaiVideoResult r = zai_generate_video_sync({"cogvideox-3", "waves"});
  EXPECT_TRUE(r.success);
  EXPECT_EQ(r.task_id, "job-7");
  // The latest request is still the submission, so a PROCESSING status counts as success and
  // triggers no polling.
  EXPECT_EQ(requests().back().target, "/api/paas/v4/video/generate");
  // An id field is not accepted in place of task_id.
  answer_json(200, {{"id", "x"}});
  EXPECT_EQ(as_json(zai_generate_video_sync({"m", "p"})), (Json{{"success", false}, {"task_id", nullptr}, {"error", nullptr}}));
}

class ZaiCommands : public ZaiCalls, protected quillmere::testing::CommandDriver {
 protected:
  using Json = nlohmann::json;
  ZaiCommands() {
    // The registration scope must outlive the register_commands call, so it is a named local that
    // ends with the constructor.
    app::ModuleRegistration scope(table_, "z_ai_api", {30});
    register_commands(table_);
  }
};

// Arguments are nested under args, and a missing prompt is rejected while they are decoded, before
// any request goes out.
TEST_F(ZaiCommands, APromptIsRequired) {
  EXPECT_NE(error("zai_generate_video", {{"args", {{"model", "m"}}}}).find("missing field `prompt`"), std::string::npos);
  EXPECT_NE(error("zai_generate_image", {{"args", {{"model", "m"}, {"save_path", nullptr}}}}).find("missing field `prompt`"),
            std::string::npos);
  EXPECT_TRUE(requests().empty());
}

}  // namespace
}  // namespace quillmere::z_ai_api
