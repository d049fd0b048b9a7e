/*
 * Checks how generation arguments become the JSON body that is posted, from the choice of endpoint
 * to the handling of source pictures. The model family decides the shape: flux models get an
 * image_size and a single image_url, while nano-banana models keep the aspect ratio and take an
 * image_urls list. Sources are turned into something the service can read, either inlined as data
 * URLs or uploaded first, and web addresses pass through unchanged. Most tests compare whole
 * bodies or whole lists, so an unexpected key or a changed order fails as well.
 */
#include "fal_api/request_body.h"

#include <gtest/gtest.h>

#include "crypto/base64.h"
#include "fal_api/media_fixture.h"

namespace quillmere::fal_api {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quillmere::media_testing::MediaServices;
using quillmere::media_testing::Reply;

// Builds the arguments by decoding JSON, so the tests use the same field names and defaults as a
// real request. The model and prompt are set after extra is parsed and replace any values given
// there.
FalGenerateImageArgs request(std::string model, std::string extra = "{}") {
  json j = json::parse(extra);
  j["model_id"] = std::move(model);
  j["prompt"] = "a lighthouse";
  auto args = codec::decode_text<FalGenerateImageArgs>(j.dump());
  EXPECT_TRUE(args) << args.error();
  return *args;
}

// Short ids are looked up, and an id that is not in the table is used as the endpoint unchanged.
// The edit form depends on the family: nano-banana endpoints gain /edit, flux-pro and flux-2
// endpoints gain /redux, and flux/schnell stays the same. Flux-2-Pro differs from a known id only
// in case, so it gets neither a mapping nor a suffix.
TEST(FalEndpoints, ModelIdsMapToEndpointsAndTheirEditForms) {
  struct Case {
    std::string id;
    std::string plain, edit;
  } cases[] = {
      {"flux-2-pro", "fal-ai/flux-pro/v1.1", "fal-ai/flux-pro/v1.1/redux"},
      {"nano-banana-2", "fal-ai/nano-banana-2", "fal-ai/nano-banana-2/edit"},
      {"flux-schnell", "fal-ai/flux/schnell", "fal-ai/flux/schnell"},
      {"nano-banana", "nano-banana", "nano-banana/edit"},
      {"fal-ai/flux-2/dev", "fal-ai/flux-2/dev", "fal-ai/flux-2/dev/redux"},
      {"Flux-2-Pro", "Flux-2-Pro", "Flux-2-Pro"},  // exact, case-sensitive
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fal_model_endpoint(c.id, false), c.plain) << c.id;
    EXPECT_EQ(fal_model_endpoint(c.id, true), c.edit) << c.id;
  }
  // The argument is the endpoint and not the model id, so the answer can differ between the plain
  // and edit forms of one model.
  EXPECT_FALSE(model_uses_image_urls_array("fal-ai/nano-banana-pro"));
  EXPECT_TRUE(model_uses_image_urls_array("fal-ai/nano-banana-pro/edit"));
}

// For flux models the aspect ratio becomes a size in pixels: 16:9 gives a width of 1024 and a
// height of 1024 * 9 / 16 = 576, while 2:3 and no ratio at all both give 768 by 1024. Options that
// a family does not take, such as resolution for flux-2-pro, are dropped without an error, and so
// are local fields such as save_path. An explicit false, as in enable_web_search, is still sent.
TEST(FalBodies, FamiliesShapeTheBodyWithoutSources) {
  struct Case {
    std::string model, extra;
    json want;
  } cases[] = {
      {"nano-banana-pro", R"({"aspect_ratio":"16:9"})",
       {{"aspect_ratio", "16:9"}, {"prompt", "a lighthouse"}, {"safety_tolerance", "6"}}},
      {"flux-schnell", "{}",
       {{"enable_safety_checker", false}, {"image_size", {{"height", 1024}, {"width", 768}}},
        {"prompt", "a lighthouse"}, {"safety_tolerance", "6"}}},
      {"nano-banana-2", R"({"aspect_ratio":"2:3","resolution":"2K","limit_generations":true,"enable_web_search":false,"seed":7,"strength":0.5})",
       {{"aspect_ratio", "2:3"}, {"enable_web_search", false}, {"limit_generations", true},
        {"prompt", "a lighthouse"}, {"resolution", "2K"}, {"safety_tolerance", "6"}, {"seed", 7}}},
      {"flux-2-pro", R"({"aspect_ratio":"2:3","resolution":"2K","limit_generations":true,"negative_prompt":"fog","save_path":"/x","provider_id":"fal-ai","edit_mode":true})",
       {{"enable_safety_checker", false}, {"image_size", {{"height", 1024}, {"width", 768}}},
        {"negative_prompt", "fog"}, {"prompt", "a lighthouse"}, {"safety_tolerance", "6"}}},
      {"flux-schnell", R"({"aspect_ratio":"16:9"})",
       {{"enable_safety_checker", false}, {"image_size", {{"height", 576}, {"width", 1024}}},
        {"prompt", "a lighthouse"}, {"safety_tolerance", "6"}}},
  };
  for (const auto& c : cases) {
    auto body = build_fal_request_body(request(c.model, c.extra), {});
    ASSERT_TRUE(body) << body.error();
    EXPECT_EQ(*body, c.want) << c.model << " " << c.extra;
  }
  // Keys go out in ascending byte order.
  auto body = build_fal_request_body(request("flux-schnell", R"({"seed":3})"), {});
  // The text is compared here because JSON equality ignores key order. An added key such as seed
  // has to appear in its sorted place, after safety_tolerance.
  EXPECT_EQ(body->dump(), R"({"enable_safety_checker":false,"image_size":{"height":1024,"width":768},)"
                          R"("prompt":"a lighthouse","safety_tolerance":"6","seed":3})");
}

// Of several sources the first in the list is sent, and an empty list falls back to
// source_image_url. A local file is read and inlined as a data URL whose type comes from its
// bytes, so photo.gif goes out as image/jpeg.
TEST(FalBodies, SingleSourceFamiliesSendOneAddressAndLocalPicturesInline) {
  quillmere::testing::TempDir tmp;
  const fs::path picture = tmp.path() / "photo.gif";  // the bytes say JPEG, whatever the name
  quillmere::testing::write_file(picture, quillmere::testing::jpeg_bytes("pic"));
  const std::string inline_picture = "data:image/jpeg;base64," + crypto::base64_encode(quillmere::testing::jpeg_bytes("pic"));
  const std::string inline_png = "data:image/png;base64," + crypto::base64_encode(quillmere::testing::png_bytes("s"));
  struct Case {
    std::string extra;
    json want_image;
  } cases[] = {
      {json{{"source_image_url", inline_png}, {"strength", 0.4}}.dump(), inline_png},
      {R"({"source_image_urls":["https://example.org/a.png","https://example.org/b.png"]})", "https://example.org/a.png"},
      {R"({"source_image_urls":[],"source_image_url":"http://example.org/c.png"})", "http://example.org/c.png"},
      {json{{"source_image_url", picture.string()}}.dump(), inline_picture},
  };
  for (const auto& c : cases) {
    auto body = build_fal_request_body(request("flux-2-pro", c.extra), {});
    ASSERT_TRUE(body) << body.error();
    EXPECT_EQ(body->at("image_url"), c.want_image) << c.extra;
    EXPECT_FALSE(body->contains("image_urls"));
    // The expectation is taken from the case's own input: strength must appear exactly when the
    // case gave one.
    EXPECT_EQ(body->contains("strength"), c.extra.find("strength") != std::string::npos);
  }
  // Not sent without a source.
  EXPECT_FALSE(build_fal_request_body(request("flux-2-pro", R"({"strength":0.4})"), {})->contains("strength"));
  // A data URL goes on as it is only once it is known to hold a picture.
  auto text = build_fal_request_body(request("flux-2-pro", R"({"source_image_url":"data:image/png;base64,QUJD"})"), {});
  ASSERT_FALSE(text);
  EXPECT_TRUE(text.error().starts_with("The data URL is not a picture: ")) << text.error();
}

// The two refusals are kept apart by their files. private.png is a real picture in a folder that
// is not allowed, so only its place can be the reason. notes.png lies in the allowed folder but
// holds text, so only its content can be.
TEST(FalBodies, LocalSourcesAreReadOnlyWhereTheAgentMayRead) {
  quillmere::testing::TempDir tmp;
  fs::create_directories(tmp.path() / "work");
  quillmere::testing::write_file(tmp.path() / "private.png", quillmere::testing::png_bytes("secret"));
  quillmere::testing::write_file(tmp.path() / "work" / "notes.png", "plain text");
  media_source::MediaCall agent;
  agent.reads.whitelist = security::Whitelist{}.with(tmp.path() / "work", security::AccessMode::Read);
  auto outside = build_fal_request_body(
      request("flux-2-pro", json{{"source_image_url", (tmp.path() / "private.png").string()}}.dump()), agent);
  ASSERT_FALSE(outside);
  EXPECT_NE(outside.error().find("outside the folders this agent may read"), std::string::npos) << outside.error();
  auto text = build_fal_request_body(
      request("flux-2-pro", json{{"source_image_url", (tmp.path() / "work" / "notes.png").string()}}.dump()), agent);
  ASSERT_FALSE(text);
  EXPECT_NE(text.error().find("is not a picture"), std::string::npos) << text.error();
}

TEST(FalBodies, ListFamiliesUploadDataAndLocalSourcesAndPassAddressesOn) {
  MediaServices services;
  quillmere::testing::TempDir tmp;
  const fs::path local = tmp.path() / "cat.webp";
  quillmere::testing::write_file(local, quillmere::testing::webp_bytes("cat"));
  int uploads = 0;
  // The counter numbers the uploads in the order they are started, so the addresses in the body
  // show which source got which upload. The route is registered without the query string that the
  // client sends.
  services.api.on("/storage-api/storage/upload/initiate", [&](const media_testing::RecordedRequest& r) {
    ++uploads;
    return Reply::json(200, json{{"file_url", "https://cdn.example/file" + std::to_string(uploads)},
                                 {"upload_url", services.files_server.base_url() + "/put/" + std::to_string(uploads)}}
                                .dump());
  });
  services.files.on("/put/1", 200, "");
  services.files.on("/put/2", 200, "");

  auto body = build_fal_request_body(
      request("nano-banana-2", json{{"source_image_urls",
                                     {"data:image/png;base64," + crypto::base64_encode(quillmere::testing::png_bytes("up")),
                                      "https://example.org/keep.png", local.string()}},
                                    {"strength", 0.3}}
                                   .dump()),
      services.call);
  ASSERT_TRUE(body) << body.error();
  // The https source in the middle stays where it was and uses up no number, so the third source
  // becomes file2. The extra parentheses keep the commas inside the braces from splitting the
  // macro's arguments.
  EXPECT_EQ(body->at("image_urls"), (json{"https://cdn.example/file1", "https://example.org/keep.png", "https://cdn.example/file2"}));
  EXPECT_EQ(body->at("strength"), 0.3);

  auto initiations = services.api_server.requests();
  // Three sources but two uploads: the web address is passed on without being fetched or stored
  // again.
  ASSERT_EQ(initiations.size(), 2u);
  EXPECT_EQ(initiations[0].target, "/storage-api/storage/upload/initiate?storage_type=fal-cdn-v3");
  EXPECT_EQ(initiations[0].header("authorization"), "Key fal-secret-key");
  auto first = json::parse(initiations[0].body);
  EXPECT_EQ(first["content_type"], "image/png");
  EXPECT_TRUE(first["file_name"].get<std::string>().starts_with("source_"));
  EXPECT_EQ(json::parse(initiations[1].body)["content_type"], "image/webp");  // from the bytes
  auto puts = services.files_server.requests();
  ASSERT_EQ(puts.size(), 2u);
  EXPECT_EQ(puts[0].method, "PUT");
  EXPECT_EQ(puts[0].body, quillmere::testing::png_bytes("up"));
  EXPECT_EQ(puts[0].header("content-type"), "image/png");
  EXPECT_FALSE(puts[0].header("authorization"));  // the key stays with the storage host
  EXPECT_EQ(puts[1].body, quillmere::testing::webp_bytes("cat"));
}

}  // namespace
}  // namespace quillmere::fal_api
