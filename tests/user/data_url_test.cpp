/*
 * Checks how pictures move between data URLs, raw bytes and files. Decoding looks at the form of
 * the URL, the base64 text and the size, but not at what the bytes are: "hi" decodes happily as
 * image/png. Whether bytes are a picture is a separate question, answered from their signature by
 * is_picture_bytes and require_picture_bytes. The way back, from file to URL, goes by the file
 * extension alone.
 */
#include "user/data_url.h"

#include <gtest/gtest.h>

#include "support/picture_bytes.h"
#include "support/temp_dir.h"

namespace quillmere::user {
namespace {

// The expected bytes are a C string, so a case cannot hold a payload with a zero byte in it.
struct DecodeCase {
  const char* url;
  const char* error;      // nullptr: decodes
  const char* bytes;      // expected bytes when it decodes
  const char* extension;  // expected extension when it decodes
};

TEST(DataUrl, DecodesByTheStrictRules) {
  // Media types are matched with their case: image/JPEG falls back to png, as do gif and an empty
  // type. The prefix is case-sensitive too, and "base64," must follow the first semicolon
  // directly, so a charset parameter is refused. An empty payload is valid and gives no bytes.
  const DecodeCase cases[] = {
      {"data:image/png;base64,aGk=", nullptr, "hi", "png"},
      {"data:image/jpeg;base64,aGk=", nullptr, "hi", "jpg"},
      {"data:image/webp;base64,aGk=", nullptr, "hi", "webp"},
      {"data:image/gif;base64,aGk=", nullptr, "hi", "png"},
      {"data:image/JPEG;base64,aGk=", nullptr, "hi", "png"},
      {"data:;base64,", nullptr, "", "png"},
      {"DATA:image/png;base64,aGk=", "Invalid data URL: missing data: prefix", nullptr, nullptr},
      {"data:image/png,aGk=", "Invalid data URL: missing semicolon", nullptr, nullptr},
      {"data:image/png;charset=utf-8;base64,aGk=", "Invalid data URL: missing base64, prefix", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto decoded = decode_data_url_to_bytes(c.url);
    if (c.error) {
      // ASSERT ends the test here because the next line reads error(), which is meaningful only
      // when there is no value.
      ASSERT_FALSE(decoded.has_value());
      EXPECT_EQ(decoded.error(), c.error);
    } else {
      ASSERT_TRUE(decoded.has_value()) << decoded.error();
      EXPECT_EQ(decoded->bytes, c.bytes);
      EXPECT_EQ(decoded->extension, c.extension);
    }
  }
}

TEST(DataUrl, RefusesMalformedPayloads) {
  // In order: missing padding, a line break inside, leftover bits that are not zero, and a space.
  // In "aGl=" the l is 100101, whose last two bits belong to no byte; the valid "aGk=" ends in
  // 100100.
  for (const char* url : {"data:image/png;base64,aGk", "data:image/png;base64,aG\nk=",
                          "data:image/png;base64,aGl=", "data:image/png;base64,a Gk="}) {
    SCOPED_TRACE(url);
    auto decoded = decode_data_url_to_bytes(url);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_TRUE(decoded.error().starts_with("Base64 decode error: ")) << decoded.error();
  }
}

TEST(DataUrl, RefusesPicturesOverTheCap) {
  // Each four characters give three bytes: 6990506 full groups make 20971518 bytes, and the extra
  // group of three takes it to 20971521.
  std::string payload(((kMaxDataUrlBytes - 2) / 3) * 4 + 4, 'A');  // 20 MiB + 1 byte
  auto decoded = decode_data_url_to_bytes("data:image/png;base64," + payload);
  ASSERT_FALSE(decoded.has_value());
  EXPECT_TRUE(decoded.error().starts_with("Picture too large")) << decoded.error();

  // 20 MiB exactly is accepted.
  static_assert(kMaxDataUrlBytes % 3 == 2);
  // The same 20971518 bytes, then "AAA=" adds two and lands on 20971520. That tail fits only while
  // the cap leaves a remainder of 2 when divided by 3, hence the assertion.
  std::string at_cap(((kMaxDataUrlBytes - 2) / 3) * 4, 'A');
  at_cap += "AAA=";
  auto accepted = decode_data_url_to_bytes("data:image/png;base64," + at_cap);
  ASSERT_TRUE(accepted.has_value()) << accepted.error();
  EXPECT_EQ(accepted->bytes.size(), kMaxDataUrlBytes);
}

// Pictures are told by their first bytes, whatever name or media type came with them.
TEST(PictureBytes, OnlyTheFourPictureFormatsPass) {
  const struct {
    // A std::string, since the RIFF case holds zero bytes that would cut a C string short.
    std::string bytes;
    bool picture;
  } cases[] = {
      {testing::png_bytes(""), true},
      {testing::jpeg_bytes("x"), true},
      {"GIF87a...", true},
      {testing::gif_bytes(""), true},
      {testing::webp_bytes(""), true},
      {"", false},
      {"<html><script>alert(1)</script></html>", false},
      {"<svg xmlns=\"http://www.w3.org/2000/svg\"><script/></svg>", false},
      {std::string("\x89PNG\r\n", 6), false},          // cut short
      {std::string("RIFF\0\0\0\0WAVEfmt ", 16), false},  // another RIFF format
      {"GIF90a", false},
      {std::string("\xFF\xD8", 2), false},
      {"%PDF-1.7", false},
  };
  for (const auto& c : cases) {
    // Both functions must agree on every case.
    EXPECT_EQ(is_picture_bytes(c.bytes), c.picture) << c.bytes;
    EXPECT_EQ(require_picture_bytes(c.bytes).has_value(), c.picture) << c.bytes;
  }
  EXPECT_EQ(require_picture_bytes("<html>").error(), "Not a picture: only PNG, JPEG, GIF and WebP images are accepted.");
}

// Case is ignored in the extension, and a missing or unknown one gives image/png. The content "hi"
// is no picture, so the bytes are not checked on this path.
TEST(DataUrl, FileToDataUrlTakesTheMediaTypeFromTheExtension) {
  testing::TempDir dir;
  const struct {
    const char* name;
    const char* prefix;
  } cases[] = {{"a.JPG", "data:image/jpeg;base64,"}, {"b.svg", "data:image/svg+xml;base64,"},
               {"c", "data:image/png;base64,"},      {"d.txt", "data:image/png;base64,"},
               {"e.gif", "data:image/gif;base64,"}};
  for (const auto& c : cases) {
    testing::write_file(dir.path() / c.name, "hi");
    auto url = image_file_to_data_url(dir.path() / c.name);
    ASSERT_TRUE(url.has_value()) << url.error();
    EXPECT_EQ(*url, std::string(c.prefix) + "aGk=");
  }
  auto missing = image_file_to_data_url(dir.path() / "missing.png");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(),
            "Failed to read " + (dir.path() / "missing.png").string() + ": No such file or directory (os error 2)");
}

}  // namespace
}  // namespace quillmere::user
