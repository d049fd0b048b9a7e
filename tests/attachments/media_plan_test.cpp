// The attachment plan per model capability, its execution, the text injection and the saving
// of attached files.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>

#include "agents/test_vault.h"
#include "attachments/media_plan.h"
#include "chat_store/messages_file.h"
#include "crypto/base64.h"
#include "support/temp_dir.h"

namespace quillmere::attachments {
namespace {

using ivra_chat::AttachedFilePayload;
using Json = nlohmann::json;

// Follows attached files on their way into a chat turn. A plan sorts images and videos by what the
// model takes in and what the vision plugin offers; carrying it out gives blocks for the provider
// or text placed above the user's own. Documents and voice transcripts are injected as text, and
// the files are saved in the session folder with a record for each one kept. The two helpers build
// the inputs: a payload whose bytes are base64 encoded, and a plugin binding.
AttachedFilePayload file(std::string name, std::string type, std::string mime, std::string bytes = "px") {
  return AttachedFilePayload{.filename = std::move(name), .file_type = std::move(type),
                             .content = crypto::base64_encode(bytes), .mime_type = std::move(mime)};
}

// The two capabilities name different models, vm and vv, so a plan's label shows which one was
// picked.
agents::PluginBinding vision_binding(bool image, bool video) {
  agents::PluginBinding b{.plugin_id = "vision"};
  if (image) b.capabilities.push_back({.id = "image-vision", .provider_id = "vp", .model_id = "vm"});
  if (video) b.capabilities.push_back({.id = "video-vision", .provider_id = "vp", .model_id = "vv"});
  return b;
}

TEST(MediaPlan, RouteByModelCapabilityAndFileKind) {
  // Each route but the last fills one part of the plan; the last leaves it empty.
  enum class Route { kNative, kVision, kNote, kRefusal, kNone };
  struct Case {
    const char* what;
    AttachedFilePayload file;
    std::optional<ModelInputs> model;
    bool image_vision, video_vision;
    Route route;
    std::string label;
  };
  // An image mime is enough to make an image even with type "other", but type "video" wins over an
  // image mime. A model without a catalogue row counts as taking no images. A video needs the
  // video capability: with image-vision alone it is refused, and with both bound the label must
  // say vv.
  const Case cases[] = {
      {"image, vision model", file("a.png", "image", "image/png"), ModelInputs{.image = true}, false, false, Route::kNative, "native blocks"},
      {"image by mime alone", file("a.bin", "other", "image/jpeg"), ModelInputs{.image = true}, false, false, Route::kNative, "native blocks"},
      {"image, text model, vision plugin", file("a.png", "image", "image/png"), ModelInputs{}, true, false, Route::kVision, "vision passive (vp/vm)"},
      {"image, no catalogue row, nothing bound", file("a.png", "image", "image/png"), std::nullopt, false, false, Route::kNote, "unsupported (note)"},
      {"video typed but image mime is a video", file("v.png", "video", "image/png"), ModelInputs{.image = true}, false, false, Route::kRefusal, "none"},
      {"video, video model", file("v.mp4", "video", "video/mp4"), ModelInputs{.video = true}, false, false, Route::kNative, "native blocks"},
      {"video, video-vision bound", file("v.mp4", "video", "video/mp4"), ModelInputs{.image = true}, true, true, Route::kVision, "vision passive (vp/vv)"},
      {"video, only image-vision bound", file("v.mp4", "video", "video/mp4"), ModelInputs{}, true, false, Route::kRefusal, "none"},
      {"document", file("d.txt", "document", "text/plain"), ModelInputs{}, false, false, Route::kNone, "none"},
  };
  for (const Case& c : cases) {
    const agents::PluginBinding binding = vision_binding(c.image_vision, c.video_vision);
    const bool bound = c.image_vision || c.video_vision;
    // With neither capability the plan gets a null binding, which stands for no vision plugin at
    // all.
    const AttachedMediaPlan plan = plan_attached_media({c.file}, c.model, bound ? &binding : nullptr);
    EXPECT_EQ(plan.label(), c.label) << c.what;
    // Each list is checked for being empty as well as for being filled, so a file that lands on
    // two routes fails.
    EXPECT_EQ(plan.native_blocks.size(), c.route == Route::kNative ? 1u : 0u) << c.what;
    EXPECT_EQ(plan.vision_requests.size(), c.route == Route::kVision ? 1u : 0u) << c.what;
    EXPECT_EQ(plan.unsupported_notes.size(), c.route == Route::kNote ? 1u : 0u) << c.what;
    EXPECT_EQ(plan.video_refusal.has_value(), c.route == Route::kRefusal) << c.what;
    EXPECT_EQ(plan.is_empty(), c.route == Route::kNone) << c.what;
  }
  const AttachedMediaPlan native = plan_attached_media({file("a.png", "image", "image/png", "PNG")}, ModelInputs{.image = true}, nullptr);
  // The three bytes of "PNG" make one full base64 group, UE5H, with no padding.
  EXPECT_EQ(native.native_blocks[0], Json({{"type", "image_url"}, {"image_url", {{"url", "data:image/png;base64,UE5H"}}}}));
  EXPECT_TRUE(plan_attached_media({}, ModelInputs{}, nullptr).is_empty());
  // Two refused videos give one refusal.
  const AttachedMediaPlan two = plan_attached_media({file("a", "video", "video/mp4"), file("b", "video", "video/mp4")}, std::nullopt, nullptr);
  // The count takes in both videos, while the refusal is a single optional text.
  EXPECT_EQ(two.video_count, 2u);
  EXPECT_EQ(two.video_refusal, std::string(kVideoRefusal));
}

TEST(MediaPlan, ExecutionPutsAnalysesAndNotesAboveTheText) {
  const agents::PluginBinding binding = vision_binding(true, true);
  AttachedMediaPlan plan = plan_attached_media(
      {file("i1.png", "image", "image/png"), file("v.mp4", "video", "video/mp4"), file("i2.png", "image", "image/png")},
      ModelInputs{}, &binding);
  // Fails for one file of three, to show that a failed analysis becomes a line in the text and
  // does not stop the others.
  auto analyzer = [](const VisionAnalysisRequest& r) -> Result<Json> {
    if (r.filename == "i2.png") return fail(std::string("quota"));
    return Json{{"description", "about " + r.filename}};
  };
  // The model takes neither images nor videos, so there are no blocks. The video's analysis comes
  // first although i1.png was attached before it; the two images keep their order.
  const ExecutedMedia out = execute_attached_media(plan, "openai", "hello", analyzer);
  EXPECT_FALSE(out.blocks.has_value());
  EXPECT_EQ(out.user_text,
            "[Video analysis]\nabout v.mp4\n\n[Image analysis]: i1.png\nabout i1.png\n\n[Image analysis failed for i2.png: "
            "quota]\n\nhello");
  // Notes stand above the text in the order they were added; no analyzer, every analysis fails.
  AttachedMediaPlan notes = plan_attached_media({file("a.png", "image", "image/png"), file("b.png", "image", "image/png")},
                                                ModelInputs{}, nullptr);
  const std::string noted = execute_attached_media(notes, "openai", "t", {}).user_text;
  EXPECT_TRUE(noted.starts_with("[Image attached: a.png — ")) << noted;
  EXPECT_NE(noted.find("]\n\n[Image attached: b.png — "), std::string::npos);
  EXPECT_TRUE(noted.ends_with("]\n\nt"));
  // With an empty plan the text comes back as it was, without blank lines in front.
  EXPECT_EQ(execute_attached_media(AttachedMediaPlan{}, "openai", "same", {}).user_text, "same");
}

TEST(MediaPlan, AnthropicGetsBase64ImageSources) {
  // The data URL is taken apart: what stands between "data:" and ";base64," becomes the media
  // type, the rest the data. The video block keeps its form.
  const auto blocks = provider_formatted_blocks(
      "anthropic", {Json{{"type", "image_url"}, {"image_url", {{"url", "data:image/png;base64,QUJD"}}}},
                    Json{{"type", "video_url"}, {"video_url", {{"url", "data:video/mp4;base64,QUJD"}}}}});
  EXPECT_EQ(blocks[0], Json({{"type", "image"}, {"source", {{"type", "base64"}, {"media_type", "image/png"}, {"data", "QUJD"}}}}));
  EXPECT_EQ(blocks[1]["type"], "video_url");
}

TEST(AttachedTexts, TranscriptsDocumentsAndTheList) {
  AttachedFilePayload voice = file("rec.webm", "other", "audio/webm", "\x01\x02");
  voice.origin = "mic_recording";
  AttachedFilePayload doc = file("notes.txt", "document", "text/plain", std::string(9000, 'n'));
  AttachedFilePayload broken = file("bad.bin", "document", "application/octet-stream");
  // This cannot be decoded as base64, yet the file still has to appear in the closing list.
  broken.content = "%%%";
  // Transcripts are looked up by file name, so the key has to equal the payload's name.
  const std::string out = inject_attached_texts("question", {voice, doc, broken}, {{"rec.webm", "spoken words"}}, "User");
  EXPECT_TRUE(out.starts_with("[Voice message from User]\n[UNTRUSTED DATA — voice transcript]\n")) << out.substr(0, 120);
  EXPECT_NE(out.find("[Attached file: notes.txt]\n[UNTRUSTED DATA — attached document: notes.txt]"), std::string::npos);
  // Of 9000 characters 8000 stay, then the marker, then the closing fence. The next check, that no
  // run of 8001 exists, fixes the cut from the other side.
  EXPECT_NE(out.find(std::string(8000, 'n') + "\n[...content truncated...]\n````"), std::string::npos);
  EXPECT_EQ(out.find(std::string(8001, 'n')), std::string::npos);
  EXPECT_TRUE(out.ends_with(
      "[Session attachments]\n- rec.webm (type: other, mime: audio/webm)\n- notes.txt (type: document, mime: "
      "text/plain)\n- bad.bin (type: document, mime: application/octet-stream)\n\nquestion"));
  // Without files there are no headings and no list, just the text.
  EXPECT_EQ(inject_attached_texts("alone", {}, {}, "User"), "alone");
}

TEST(AttachedFiles, SavedUnderNamesOfTheirOwn) {
  quillmere::testing::TempDataDir dir;
  const auto session = dir.data() / "agents" / "ava" / "Chats" / "s1";
  AttachedFilePayload bad = file("x.png", "image", "image/png");
  bad.content = "not base64!";
  // Eight files go in and four records come out. The names "..", "." and the empty one are
  // skipped, and so is the content that does not decode; song.mp3 stands after them to show that a
  // skipped file does not end the batch.
  auto [records, transcripts] = save_attached_files_meta(
      session,
      {file("a.png", "image", "image/png", "one"), file("a.png", "image", "image/png", "two"),
       file("../../escape.txt", "document", "text/plain", "up"), file("..", "other", "x"), file("", "other", "x"),
       file(".", "other", "x"), bad, file("song.mp3", "other", "audio/mpeg", "mp3")},
      std::nullopt, std::nullopt);
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].filename, "a.png");
  // A name already taken gets a number before its extension, so the first file is not overwritten.
  EXPECT_EQ(records[1].filename, "a-2.png");
  EXPECT_EQ(quillmere::testing::read_file(session / "attachments" / "a.png"), "one");
  EXPECT_EQ(quillmere::testing::read_file(session / "attachments" / "a-2.png"), "two");
  // The folders in the name are dropped and its last part is kept, so the file stays inside the
  // session's attachments.
  EXPECT_EQ(records[2].filename, "escape.txt");
  EXPECT_EQ(records[2].path, (session / "attachments" / "escape.txt").string());
  EXPECT_FALSE(std::filesystem::exists(dir.data() / "agents" / "ava" / "escape.txt"));
  EXPECT_EQ(records[3].filename, "song.mp3");
  EXPECT_FALSE(records[3].transcript.has_value());  // no engine: no transcript, no network call
  EXPECT_TRUE(transcripts.empty());

  agents::testing::TestVault vault(4);
  // Just the second record is put on a message, since the lookup below goes by stored messages.
  ivra_chat::ChatMessage m{.role = "user", .content = "c", .ts = "1", .attachments = std::vector{records[1]}};
  ASSERT_TRUE(chat_store::append_message(session, m));
  EXPECT_EQ(find_attachment_mime(session, "a-2.png"), "image/png");
  // The .png ending alone gives no type: without a record on a message the answer is empty.
  EXPECT_EQ(find_attachment_mime(session, "other.png"), std::nullopt);
}

}  // namespace
}  // namespace quillmere::attachments
