// What the bytes of a file are, and files read back as data URLs.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "agent_media/data_url.h"
#include "agent_media/media_kinds.h"
#include "crypto/base64.h"
#include "support/picture_bytes.h"
#include "support/temp_dir.h"

namespace quillmere::agent_media {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::write_file;

TEST(Base64Encoder, MatchesTheOnePassEncodingHoweverTheWritesAreSplit) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  for (std::size_t length : {0u, 1u, 2u, 3u, 4u, 5u, 256u}) {
    const std::string input = bytes.substr(0, length);
    std::string whole, piecewise;
    Base64Encoder at_once(whole);
    EXPECT_EQ(at_once.write(input), input.size());
    at_once.finish();
    Base64Encoder byte_by_byte(piecewise);
    for (char c : input) byte_by_byte.write(std::string_view(&c, 1));
    byte_by_byte.finish();
    EXPECT_EQ(whole, crypto::base64_encode(input)) << length;
    EXPECT_EQ(piecewise, whole) << length;
  }
}

TEST(MediaKinds, BytesDecideTheMediaType) {
  struct Case {
    std::string bytes;
    const char* image;  // nullptr: not an image
    const char* audio;  // nullptr: not audio
  };
  const Case cases[] = {
      {testing::png_bytes("p"), "image/png", nullptr},
      {testing::jpeg_bytes("j"), "image/jpeg", nullptr},
      {testing::gif_bytes("g"), "image/gif", nullptr},
      {testing::webp_bytes("w"), "image/webp", nullptr},
      {"BM" + std::string(30, '\0'), "image/bmp", nullptr},
      {"ID3\x04", nullptr, "audio/mpeg"},
      {std::string("\xFF\xFB\x90\x00", 4), nullptr, "audio/mpeg"},
      {std::string("\xFF\xF1\x50\x80", 4), nullptr, "audio/aac"},
      {std::string("RIFF\x24\0\0\0WAVEfmt ", 16), nullptr, "audio/wav"},
      {"OggS" + std::string(24, '\0') + "OpusHead", nullptr, "audio/opus"},
      {"OggS" + std::string(24, '\0') + "\x01vorbis", nullptr, "audio/ogg"},
      {"fLaC\0\0\0\x22", nullptr, "audio/flac"},
      {std::string("\0\0\0\x20" "ftypM4A ", 12), nullptr, "audio/mp4"},
      {std::string("\x1A\x45\xDF\xA3", 4), nullptr, nullptr},  // WebM is neither
      {"#!/bin/sh\n", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    const auto image = sniff_image_mime(c.bytes);
    const auto audio = sniff_audio_mime(c.bytes);
    EXPECT_EQ(image ? std::string(*image) : "-", c.image ? c.image : "-") << c.bytes;
    EXPECT_EQ(audio ? std::string(*audio) : "-", c.audio ? c.audio : "-") << c.bytes;
  }
  // SVG only where it is merely shown.
  const std::string svg = "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"/>";
  EXPECT_FALSE(sniff_image_mime(svg).has_value());
  EXPECT_EQ(sniff_image_mime(svg, true), "image/svg+xml");
  EXPECT_FALSE(sniff_image_mime("<html><svg/></html>", true).has_value());
}

TEST(MediaKinds, ExtensionsAreLowerCasedAfterTheLastDot) {
  EXPECT_EQ(lower_extension("a/photo.tar.JPG"), "jpg");
  EXPECT_FALSE(lower_extension(".mp3").has_value());
  EXPECT_FALSE(lower_extension("voice").has_value());
  EXPECT_FALSE(lower_extension("x.\xFF").has_value());
  EXPECT_TRUE(is_image_ext("bmp"));
  EXPECT_FALSE(is_reference_image_ext("bmp"));
  EXPECT_FALSE(is_audio_ext("MP3"));  // callers lower-case first
  EXPECT_EQ(audio_ext_mime("mp4"), "audio/mp4");
  EXPECT_EQ(audio_ext_mime("wma"), "audio/mpeg");
  EXPECT_EQ(audio_ext_mime(std::nullopt), "audio/mpeg");
  EXPECT_EQ(image_ext_mime("svg"), "image/svg+xml");
  EXPECT_EQ(image_ext_mime("bmp"), "image/png");
}

class DataUrlTest : public ::testing::Test {
 protected:
  fs::path file(const std::string& name, const std::string& bytes) {
    const fs::path p = data_.root() / name;
    write_file(p, bytes);
    return p;
  }
  testing::TempDataDir data_;
};

TEST_F(DataUrlTest, TheMediaTypeComesFromTheBytesNotTheName) {
  // A JPEG named .png is shown as what it is.
  EXPECT_EQ(image_file_to_data_url(file("photo.png", "\xFF\xD8\xFF")).value(), "data:image/jpeg;base64,/9j/");
  EXPECT_EQ(audio_file_to_data_url(file("voice", "ID3")).value(), "data:audio/mpeg;base64,SUQz");
  EXPECT_EQ(image_file_to_data_url(file("logo.svg", "<svg/>")).value(), "data:image/svg+xml;base64,PHN2Zy8+");
  // An empty file has nothing to tell: its extension decides.
  EXPECT_EQ(image_file_to_data_url(file("x.png", "")).value(), "data:image/png;base64,");
  EXPECT_EQ(audio_file_to_data_url(file("voice.m4a", "")).value(), "data:audio/mp4;base64,");
}

TEST_F(DataUrlTest, RefusesWhatIsNoMediaOfThatKind) {
  const fs::path key = file("id_rsa.png", "-----BEGIN OPENSSH PRIVATE KEY-----");
  EXPECT_EQ(image_file_to_data_url(key).error(), "Not an image file: " + key.string());
  const fs::path picture = file("voice.mp3", testing::png_bytes("x"));
  EXPECT_EQ(audio_file_to_data_url(picture).error(), "Not an audio file: " + picture.string());
  const fs::path missing = data_.root() / "missing.png";
  EXPECT_TRUE(image_file_to_data_url(missing).error().starts_with("Failed to read " + missing.string() + ": "));
  // A folder or a device is not read (a FIFO or /dev/zero would never end).
  EXPECT_TRUE(image_file_to_data_url(data_.root()).error().ends_with("not a regular file"));
  EXPECT_TRUE(audio_file_to_data_url("/dev/zero").error().ends_with("not a regular file"));
}

TEST_F(DataUrlTest, ReadsNoMoreThanTheLimit) {
  const fs::path big = data_.root() / "big.png";
  write_file(big, testing::png_bytes(""));
  fs::resize_file(big, kMaxDataUrlFileBytes + 1024);
  EXPECT_TRUE(image_file_to_data_url(big).error().starts_with("File too large: "));
  EXPECT_TRUE(read_bounded_file(file("small.bin", "12345"), 4).error().starts_with("File too large: "));
  EXPECT_EQ(read_bounded_file(file("exact.bin", "1234"), 4).value(), "1234");
}

}  // namespace
}  // namespace quillmere::agent_media
