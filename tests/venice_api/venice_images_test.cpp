/*
 * Runs Venice image generation and editing against a local test server and checks both directions:
 * the JSON request that goes out, and how the answer turns into a saved file or an error text. A
 * test registers an answer on services_.api, calls venice_generate_sync with the shared args_,
 * then reads the saved file or the requests the server recorded. The answer has to be registered
 * before the call that needs it, and it stays in force until another replaces it. Changes to args_
 * carry over into the later calls of the same test.
 */
#include "venice_api/venice_images.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "crypto/base64.h"
#include "fal_api/media_fixture.h"

namespace quillmere::venice_api {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quillmere::media_testing::MediaServices;
using quillmere::media_testing::picture_reply;
using quillmere::media_testing::Reply;

class Venice : public ::testing::Test {
 protected:
  Venice() {
    args_.model_id = "venice/flux-dev";
    args_.prompt = "a lighthouse";
  }
  // Without an index this reads the first request of the test, not the latest one. at() throws
  // when no such request was recorded, so the test fails instead of reading past the end.
  json sent_body(std::size_t i = 0) const { return json::parse(services_.api_server.requests().at(i).body); }
  MediaServices services_;
  quillmere::testing::TempDir tmp_;
  // Declared after tmp_ because its initializer needs the path; in reverse order TMPDIR is
  // restored before the folder goes away.
  quillmere::testing::ScopedEnv tmpdir_{"TMPDIR", tmp_.path().string()};
  FalGenerateImageArgs args_;
};

TEST_F(Venice, ABinaryAnswerIsSavedInAFreshPrivateFolder) {
  // The answer is WebP although the request asks for png, so the .webp extension expected below
  // can only come from the answer.
  services_.api.on("/api/v1/image/generate",
                   [](const auto&) { return picture_reply(quillmere::testing::webp_bytes("w"), "image/webp"); });
  auto first = venice_generate_sync(args_, false, services_.call);
  auto second = venice_generate_sync(args_, false, services_.call);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(first->success);
  // The answer is nothing but picture bytes, so there is no URL or request id to report.
  EXPECT_EQ(first->image_url, std::nullopt);
  EXPECT_EQ(first->request_id, std::nullopt);
  const fs::path saved{*first->saved_path};
  EXPECT_TRUE(saved.filename().string().starts_with("venice_"));
  EXPECT_EQ(saved.extension(), ".webp");
  EXPECT_EQ(quillmere::testing::read_file(saved), quillmere::testing::webp_bytes("w"));
  // Its own folder under the temporary folder, only the user's, a different one each call.
  EXPECT_EQ(saved.parent_path().parent_path(), tmp_.path());
  EXPECT_TRUE(saved.parent_path().filename().string().starts_with("quillmere-venice-"));
  struct stat st {};
  ASSERT_EQ(::stat(saved.parent_path().c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also holds, leaving the permissions: 0700 means
  // no access for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Both calls had the same arguments, so a shared folder could let one result replace the other.
  EXPECT_NE(fs::path(*second->saved_path).parent_path(), saved.parent_path());

  const auto r = services_.api_server.requests().at(0);
  EXPECT_EQ(r.header("authorization"), "Bearer venice-secret-key");
  // The body is compared as a whole: an extra key fails just like a missing one. args_ sets no
  // aspect ratio here, which gives 832 by 1216.
  EXPECT_EQ(sent_body(), (json{{"format", "png"}, {"height", 1216}, {"hide_watermark", true},
                               {"model", "venice/flux-dev"}, {"prompt", "a lighthouse"}, {"return_binary", false},
                               {"safe_mode", false}, {"width", 832}}));
}

TEST_F(Venice, JsonAnswersAreDecodedAndSavedAsPng) {
  // The path lies in an agent's media folder because a chosen save path elsewhere is refused, as
  // the Failures test shows.
  args_.save_path = services_.agent_media("v.png").string();
  args_.negative_prompt = "fog";
  args_.aspect_ratio = "16:9";
  // An entry may be a data URL or bare base64 with white space around it. QUJD decodes to the
  // three bytes ABC, which are no picture, yet they are saved as they are.
  struct Case {
    std::string entry;
    std::string want_bytes;
  } cases[] = {
      {"data:image/png;base64,QUJD", "ABC"},
      {"  QUJD\n", "ABC"},
  };
  for (const auto& c : cases) {
    services_.api.on("/api/v1/image/generate", 200, json{{"images", {c.entry}}, {"request_id", "r"}}.dump());
    auto got = venice_generate_sync(args_, false, services_.call);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->saved_path, args_.save_path);
    // Both cases use the same path, so the second call also has to succeed with a file already
    // there.
    EXPECT_EQ(quillmere::testing::read_file(*args_.save_path), c.want_bytes);
  }
  EXPECT_EQ(sent_body()["negative_prompt"], "fog");
  EXPECT_EQ(sent_body()["width"], 1280);
  // With no path given the file goes to a temporary folder again, and the last registered answer
  // still applies.
  args_.save_path.reset();
  auto temp = venice_generate_sync(args_, false, services_.call);
  ASSERT_TRUE(temp) << temp.error();
  EXPECT_EQ(fs::path(*temp->saved_path).extension(), ".png");
}

TEST_F(Venice, Failures) {
  // The key stands near the front, so cutting the long text short would not be enough to remove
  // it.
  const std::string leaky = "invalid key venice-secret-key " + std::string(4000, 'z');
  struct Case {
    int status;
    std::string body;
    std::string want;  // a prefix
  } cases[] = {
      {200, R"({"images":[]})", "Venice returned no images"},
      {200, R"({"request_id":"r"})", "Venice returned no images"},
      {200, R"({"images":["not base64!"]})", "Failed to decode Venice base64 image: "},
      {200, "<html>", "Failed to parse Venice response: "},
      {401, R"({"error":"Unauthorized"})", R"(Venice /image/generate (HTTP 401): {"error":"Unauthorized"})"},
  };
  for (const auto& c : cases) {
    services_.api.on("/api/v1/image/generate", c.status, c.body);
    auto got = venice_generate_sync(args_, false, services_.call);
    ASSERT_FALSE(got) << c.body;
    // Only the start is compared, since the parse and decode errors go on with details that are
    // not fixed here.
    EXPECT_TRUE(got.error().starts_with(c.want)) << got.error();
  }
  services_.api.on("/api/v1/image/generate", 500, leaky);
  auto shown = venice_generate_sync(args_, false, services_.call);
  ASSERT_FALSE(shown);
  EXPECT_TRUE(shown.error().starts_with("Venice /image/generate (HTTP 500): invalid key [redacted] zzz")) << shown.error();
  // The body has 4030 characters, so a bound of 1200 shows that it was shortened.
  EXPECT_LT(shown.error().size(), 1200u);

  args_.save_path = (services_.dir.home() / "Desktop" / "v.png").string();
  services_.api.on("/api/v1/image/generate", 200, R"({"images":["QUJD"]})");
  auto outside = venice_generate_sync(args_, false, services_.call);
  ASSERT_FALSE(outside);
  EXPECT_NE(outside.error().find("must lie inside an agent's media folders"), std::string::npos);
  // The refusal has to come before any folder is made: Desktop did not exist and still must not.
  EXPECT_FALSE(fs::exists(services_.dir.home() / "Desktop"));
}

TEST_F(Venice, EditBodiesTakeTheFirstSource) {
  quillmere::testing::write_file(tmp_.path() / "a.png", quillmere::testing::png_bytes("a"));
  quillmere::testing::write_file(tmp_.path() / "b.png", quillmere::testing::png_bytes("b"));
  // Set so that the comparison below shows an edit body leaves it out, along with format and size.
  args_.negative_prompt = "fog";
  struct Case {
    // The first entry of the list wins over the single URL; an empty list falls back to it, as an
    // absent one does. Local files and data URLs become bare base64, while a web address is passed
    // on unchanged.
    std::optional<std::vector<std::string>> urls;
    std::optional<std::string> url;
    std::string want_image;  // empty: refused with want_error
    std::string want_error;
  } cases[] = {
      {std::vector<std::string>{(tmp_.path() / "a.png").string()}, (tmp_.path() / "b.png").string(),
       crypto::base64_encode(quillmere::testing::png_bytes("a")), ""},
      {std::vector<std::string>{}, "https://example.org/c.png", "https://example.org/c.png", ""},
      {std::nullopt, "data:image/png;base64, " + crypto::base64_encode(quillmere::testing::png_bytes("d")) + " ",
       crypto::base64_encode(quillmere::testing::png_bytes("d")), ""},
      {std::nullopt, "data:image/png;base64,QUJD", "", "The data URL is not a picture: "},
      {std::nullopt, "data:image/gif;base64," + crypto::base64_encode(quillmere::testing::png_bytes("d")), "",
       "The data URL declares image/gif but holds image/png"},
      {std::nullopt, "data:image/png;base64", "", "Invalid data URL for Venice image edit"},
      {std::nullopt, (tmp_.path() / "none.png").string(), "", "Failed to read source image "},
      {std::nullopt, std::nullopt, "", "Venice image edit requires a source image (source_image_url)"},
  };
  for (const auto& c : cases) {
    args_.source_image_urls = c.urls;
    args_.source_image_url = c.url;
    // Built without sending, so a bad source shows up as an error before any request exists.
    auto body = build_venice_request_body(args_, true, {});
    if (c.want_image.empty()) {
      ASSERT_FALSE(body);
      EXPECT_TRUE(body.error().starts_with(c.want_error)) << body.error();
    } else {
      ASSERT_TRUE(body) << body.error();
      EXPECT_EQ(*body, (json{{"image", c.want_image}, {"model", "venice/flux-dev"}, {"prompt", "a lighthouse"},
                             {"safe_mode", false}}));
    }
  }
  // The edit goes to its own path.
  args_.source_image_url = "https://example.org/c.png";
  // The last case left the list unset, so the edit uses the single URL.
  services_.api.on("/api/v1/image/edit", [](const auto&) { return picture_reply(quillmere::testing::png_bytes("e")); });
  auto edited = venice_generate_sync(args_, true, services_.call);
  ASSERT_TRUE(edited) << edited.error();
  EXPECT_EQ(services_.api_server.requests().back().target, "/api/v1/image/edit");
}

TEST(VeniceKey, MissingKeyIsNamed) {
  quillmere::testing::TempDataDir dir;
  // Unsets the variable, so a key in the environment of whoever runs the tests cannot satisfy the
  // lookup.
  quillmere::testing::ScopedEnv none{"VENICE_API_KEY", std::nullopt};
  auto key = get_venice_api_key();
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error(), "Venice AI API key not configured. Add it in Settings → Providers → venice.");
}

}  // namespace
}  // namespace quillmere::venice_api
