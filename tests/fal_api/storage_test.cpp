/*
 * Checks the two halves of handling a source picture: turning a data URL, web address or local
 * path into bytes with a media type, and sending such bytes to the storage host. The type is
 * decided by the bytes, and a declared type in a data URL that disagrees with them is an error. An
 * upload takes two steps, an initiation that returns the addresses and then a PUT to the one
 * given, and the PUT is made only if the first answer is usable.
 */
#include "fal_api/storage.h"

#include <gtest/gtest.h>

#include "crypto/base64.h"
#include "fal_api/media_fixture.h"

namespace quillmere::fal_api {
namespace {

using nlohmann::json;
using quillmere::media_testing::MediaServices;
using quillmere::media_testing::picture_reply;
using quillmere::media_testing::Reply;

TEST(ResolveImageBytes, DataUrlsAddressesAndPaths) {
  MediaServices services;
  // Both routes give a content type that contradicts their bytes. The real picture labelled
  // text/plain must resolve as image/png, and the page labelled image/png must be refused.
  services.files.on("/cat.png", [](const auto&) { return picture_reply(quillmere::testing::png_bytes("cat"), "text/plain"); });
  services.files.on("/page.png", [](const auto&) { return picture_reply("<html>not a picture</html>", "image/png"); });
  services.files.on("/gone.png", 404, "{}");
  services.files.on("/broken.png", 500, "{}");
  const std::string files = services.files_server.base_url();
  const std::string jpeg = quillmere::testing::jpeg_bytes("ABC");
  struct Case {
    std::string source;
    std::string want_type;  // when it resolves
    std::string want_bytes;
    std::string want_error;  // a prefix of the failure
  } cases[] = {
      {"data:image/jpeg;base64," + crypto::base64_encode(jpeg), "image/jpeg", jpeg, ""},
      {"data:image/jpg;base64," + crypto::base64_encode(jpeg), "image/jpeg", jpeg, ""},  // a common alias
      {"data:;base64," + crypto::base64_encode(jpeg), "image/jpeg", jpeg, ""},  // no claim: the bytes decide
      {"data:image/png;base64," + crypto::base64_encode(jpeg), "", "", "The data URL declares image/png but holds image/jpeg"},
      {"data:image/png;base64,QUJD", "", "", "The data URL is not a picture: "},
      {"data:,AAAA", "", "", "The data URL is not a picture: "},  // three zero bytes
      {"data:image/png;base64,", "", "", "The data URL is not a picture: "},
      // Measured before it is decoded: a payload that would be one byte over the limit is refused
      // as too large although none of it is Base64.
      {"data:image/png;base64," + std::string((media_source::kMaxSourceBytes + 3) / 3 * 4, '*'), "", "",
       "The data URL is larger than 20 MiB"},
      {"data:image/png;base64", "", "", "Invalid data URL: no comma"},
      {"data:image/png;base64,QUI", "", "", "Base64 decode failed: "},
      {"data:image/png;base64,QU JD", "", "", "Base64 decode failed: "},
      {files + "/cat.png", "image/png", quillmere::testing::png_bytes("cat"), ""},  // the type of the bytes
      {files + "/page.png", "", "", "Failed to download image: The downloaded image is not a picture"},
      {files + "/gone.png", "", "", "Failed to download image: HTTP status 404"},
      {files + "/broken.png", "", "", "Failed to download image: HTTP status 500"},
      {"http://127.0.0.1:" + std::to_string(services.files_server.port()) + "/cat.png", "", "",
       "Failed to download image: only https addresses are fetched"},
      {"HTTP://example.org/x.png", "", "", "Failed to read HTTP://example.org/x.png: "},
  };
  for (const auto& c : cases) {
    // Each source goes through the same function, which picks the route from how the string
    // begins. The prefix of the error shows which route was taken.
    auto got = resolve_image_bytes(c.source, services.call);
    if (c.want_error.empty()) {
      ASSERT_TRUE(got) << c.source << ": " << got.error();
      EXPECT_EQ(got->media_type, c.want_type) << c.source;
      EXPECT_EQ(got->bytes, c.want_bytes) << c.source;
    } else {
      ASSERT_FALSE(got) << c.source;
      EXPECT_TRUE(got.error().starts_with(c.want_error)) << c.source << ": " << got.error();
    }
  }
}

TEST(FalUpload, AnUnusableInitiationAnswerMakesNoUpload) {
  MediaServices services;
  // Loaded after the services are built, because the hosts have to name their loopback servers for
  // the initiation to arrive there.
  auto hosts = media_source::load_media_hosts();
  ASSERT_TRUE(hosts);
  const std::string initiate = "/storage-api/storage/upload/initiate";
  // Each answer fails at a different point: the upload address is missing, it is present but not
  // https, or the initiation itself is turned down with a 401.
  struct Case {
    int status;
    std::string body;
    std::string want;
  } cases[] = {
      {200, R"({"file_url":"https://cdn.example/f"})", "Failed to parse Fal.ai upload initiate response: "},
      {200, R"({"file_url":"https://cdn.example/f","upload_url":"http://10.0.0.1/put"})",
       "Fal.ai CDN upload PUT failed: the upload address is not an https address"},
      {401, R"({"detail":"bad key"})", "Fal.ai upload initiate failed: HTTP status 401"},
  };
  for (const auto& c : cases) {
    services.api.on(initiate, c.status, c.body);
    auto got = fal_upload_to_cdn(MediaServices::kFalKey, "ABC", "image/png", "source_1.png", *hosts, services.call.remote);
    ASSERT_FALSE(got) << c.body;
    EXPECT_TRUE(got.error().starts_with(c.want)) << got.error();
  }
  // Checked before the next part, which does reach this server with a PUT.
  EXPECT_TRUE(services.files_server.requests().empty());

  services.api.on(initiate, 200, json{{"file_url", "https://cdn.example/f"}, {"upload_url", services.files_server.base_url() + "/put"}}.dump());
  services.files.on("/put", 403, "denied");
  // The content here is no picture, yet the call gets as far as the PUT, so this function leaves
  // checking the bytes to its callers.
  auto refused = fal_upload_to_cdn(MediaServices::kFalKey, "ABC", "image/png", "n.png", *hosts, services.call.remote);
  ASSERT_FALSE(refused);
  // Compared in full, which shows that the body of the answer, "denied", is left out of the
  // message.
  EXPECT_EQ(refused.error(), "Fal.ai CDN upload PUT failed: HTTP status 403");
}

}  // namespace
}  // namespace quillmere::fal_api
