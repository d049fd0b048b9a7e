// Decoding with the real codecs (layouts kept), the size refusal before decoding, damaged files,
// the PNG output and the Lanczos-3 resampling.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "thumbnails/fixture.h"
#include "thumbnails/picture.h"

namespace quillmere::thumbnails {
namespace {

using quillmere::testing::read_file;
using quillmere::testing::TempDir;
using quillmere::testing::write_file;

// Goes by the file's leading bytes, not its name, so a sniffing failure also fails the decoding
// tests. For a file shorter than 16 bytes, substr simply gives what there is.
Result<Picture> decode_file(const fs::path& file) {
  const std::string bytes = read_file(file);
  auto format = sniff_format(std::string_view(bytes).substr(0, 16));
  if (!format) return fail(std::string("no format"));
  return decode_picture(bytes, *format);
}

// Rows follow each other without padding: in a 6-wide picture with 4 channels of 8 bits, pixel 3,2
// starts at byte (2 * 6 + 3) * 4 = 60. The pointer is valid only while the picture keeps its
// bytes, and x and y are not checked.
const std::uint8_t* pixel(const Picture& p, std::uint32_t x, std::uint32_t y) {
  return p.bytes.data() + (std::size_t(y) * p.width + x) * p.channels * (p.depth / 8);
}

// The name's extension chooses the format convert writes, unless args ends in a prefix such as
// PNG48:. Channels and depth are what the decoder is expected to report.
struct LayoutCase {
  const char* name;
  const char* args;
  std::uint8_t channels;
  std::uint8_t depth;
};

class PictureLayouts : public ::testing::TestWithParam<LayoutCase> {};

// Each file decodes in the layout it was written in, and its PNG re-encoding decodes to the
// same samples.
TEST_P(PictureLayouts, DecodeKeepsTheLayoutAndPngKeepsTheSamples) {
  const LayoutCase& c = GetParam();
  TempDir dir;
  const fs::path file = make_picture(dir.path() / c.name, std::string("-size 7x5 ") + c.args);
  auto p = decode_file(file);
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->width, 7u);
  EXPECT_EQ(p->height, 5u);
  EXPECT_EQ(p->channels, c.channels);
  EXPECT_EQ(p->depth, c.depth);
  ASSERT_EQ(p->bytes.size(), p->row_bytes() * p->height);
  auto png = encode_png(*p);
  ASSERT_TRUE(png) << png.error();
  // The samples of the second decoding are compared with those of the first, not with the picture
  // convert drew. That is why even the lossy JPEG and WebP cases can demand exact equality.
  auto again = decode_picture(*png, PictureFormat::kPng);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->channels, p->channels);
  EXPECT_EQ(again->depth, p->depth);
  EXPECT_EQ(again->bytes, p->bytes);
}

// Some layouts are not the file's own: palette entries come out as plain RGB, and a GIF has four
// channels even when nothing in it is transparent.
INSTANTIATE_TEST_SUITE_P(
    Formats, PictureLayouts,
    ::testing::Values(
        LayoutCase{"rgb8.png", "gradient:red-blue PNG24:", 3, 8},
        LayoutCase{"rgba8.png", "gradient:red-none PNG32:", 4, 8},
        LayoutCase{"rgb16.png", "gradient:red-blue PNG48:", 3, 16},
        LayoutCase{"rgba16.png", "gradient:red-none PNG64:", 4, 16},
        LayoutCase{"grey8.png", "gradient: -colorspace Gray -depth 8 -define png:color-type=0", 1, 8},
        LayoutCase{"grey16.png", "gradient: -colorspace Gray -depth 16 -define png:color-type=0 -define png:bit-depth=16",
                   1, 16},
        LayoutCase{"greyalpha.png", "gradient:white-none -colorspace Gray -define png:color-type=4", 2, 8},
        LayoutCase{"palette.png", "gradient:red-blue PNG8:", 3, 8},
        LayoutCase{"interlaced.png", "gradient:red-blue -interlace PNG PNG24:", 3, 8},
        LayoutCase{"rgb.jpg", "gradient:red-blue -quality 90", 3, 8},
        LayoutCase{"grey.jpg", "gradient: -colorspace Gray -type Grayscale", 1, 8},
        LayoutCase{"progressive.jpg", "gradient:red-blue -interlace JPEG", 3, 8},
        LayoutCase{"plain.gif", "gradient:red-blue", 4, 8},
        LayoutCase{"lossy.webp", "gradient:red-blue -quality 80", 3, 8},
        LayoutCase{"lossless.webp", "gradient:red-none -define webp:lossless=true", 4, 8}),
    [](const auto& info) {
      // gtest allows only letters, digits and underscores in these names, so rgb8.png becomes
      // rgb8_png. The names must also differ from each other.
      std::string n = info.param.name;
      std::replace(n.begin(), n.end(), '.', '_');
      return n;
    });

// What a picture shows survives the codec: the first frame of animations, transparent GIF
// pixels, the inks of a CMYK JPEG, 16-bit grey values.
TEST(PictureContent, FirstFramesTransparencyInksAndDeepGrey) {
  TempDir dir;
  for (const char* name : {"anim.gif", "anim.webp"}) {
    auto p = decode_file(make_picture(dir.path() / name, "-size 6x4 xc:red xc:blue -loop 0"));
    ASSERT_TRUE(p) << name << ": " << p.error();
    EXPECT_EQ(p->channels, 4) << name;
    // The first frame is red and the second blue, so high red with low blue proves which one was
    // decoded. The margins leave room for lossy compression.
    const std::uint8_t* px = pixel(*p, 3, 2);
    EXPECT_GT(px[0], 240) << name;
    EXPECT_LT(px[2], 15) << name;
  }
  auto gif = decode_file(make_picture(dir.path() / "dot.gif", "-size 4x4 xc:none -fill red -draw 'point 0,0'"));
  ASSERT_TRUE(gif) << gif.error();
  EXPECT_EQ(pixel(*gif, 0, 0)[3], 255);
  EXPECT_EQ(pixel(*gif, 0, 0)[0], 255);
  EXPECT_EQ(pixel(*gif, 3, 3)[3], 0);

  auto cmyk = decode_file(make_picture(dir.path() / "cmyk.jpg", "-size 8x8 xc:red -colorspace CMYK -quality 95"));
  ASSERT_TRUE(cmyk) << cmyk.error();
  // Checked with an assert because the lines below read three samples of the pixel as red, green
  // and blue. Inks taken the wrong way round would fail them.
  ASSERT_EQ(cmyk->channels, 3);
  EXPECT_GT(pixel(*cmyk, 4, 4)[0], 230);
  EXPECT_LT(pixel(*cmyk, 4, 4)[1], 30);
  EXPECT_LT(pixel(*cmyk, 4, 4)[2], 30);

  // 0x1234 / 0xffff of full scale: an 8-bit path would round it to 0x1212.
  auto deep = decode_file(make_picture(dir.path() / "deep.png",
                                       "-size 3x3 xc:'gray(7.1107%)' -depth 16 -define png:color-type=0 "
                                       "-define png:bit-depth=16"));
  ASSERT_TRUE(deep) << deep.error();
  ASSERT_EQ(deep->depth, 16);
  std::uint16_t v = 0;
  // A 16-bit sample is held in the machine's own byte order; memcpy reads it without relying on
  // the alignment of the byte buffer.
  std::memcpy(&v, pixel(*deep, 1, 1), 2);
  EXPECT_NEAR(v, 0x1234, 2);
  // Widening 8 bits to 16 repeats the byte, as in 0x1212, so two different bytes show that the
  // value kept its full depth.
  EXPECT_NE(v & 0xff, v >> 8);
}

// A file that declares a canvas of 16384 x 16384 is refused from its header, before any pixel
// buffer is made, in every format.
TEST(PictureLimit, HugeDeclaredCanvasIsRefusedBeforeDecoding) {
  TempDir dir;
  std::vector<std::pair<std::string, std::string>> cases;
  // 16384 x 16384 is about 268 million pixels, well over the limit of 100 megapixels. The chunk
  // checksums are correct, so the size is the reason left for refusing it.
  cases.emplace_back("png", declared_png(16384, 16384));
  {
    std::string jpg = read_file(make_picture(dir.path() / "small.jpg", "-size 8x8 xc:red"));
    // Finds the baseline frame header. After the two marker bytes come a two-byte length and one
    // byte of precision, then height at offset 5 and width at offset 7, both big-endian: 0x40 0x00
    // is 16384.
    const auto sof = jpg.find("\xff\xc0");
    ASSERT_NE(sof, std::string::npos);
    jpg[sof + 5] = '\x40', jpg[sof + 6] = '\x00', jpg[sof + 7] = '\x40', jpg[sof + 8] = '\x00';
    cases.emplace_back("jpeg", jpg);
  }
  // Signature, then width and height as little-endian 00 40, three zero bytes and the trailer. The
  // length of 14 is given because the zero bytes would otherwise end the string early.
  cases.emplace_back("gif", std::string("GIF89a\x00\x40\x00\x40\x00\x00\x00;", 14));
  {
    // Two frames make convert write the extended WebP layout, whose header holds the canvas size:
    // width at byte 24 and height at byte 27. The assert below makes sure of that layout before
    // the bytes are replaced.
    std::string webp = read_file(make_picture(dir.path() / "small.webp", "-size 6x4 xc:red xc:blue -loop 0"));
    ASSERT_EQ(webp.compare(12, 4, "VP8X"), 0);
    const std::string side("\xff\x3f\x00", 3);  // 16383 = width - 1, 24-bit little-endian
    webp.replace(24, 3, side);
    webp.replace(27, 3, side);
    cases.emplace_back("webp", webp);
  }
  for (const auto& [name, bytes] : cases) {
    // Keeps the cases honest: the files are tiny, so a refusal can only come from the size they
    // declare and not from the amount of data.
    EXPECT_LT(bytes.size(), 2000u) << name;
    auto format = sniff_format(bytes);
    ASSERT_TRUE(format) << name;
    auto p = decode_picture(bytes, *format);
    ASSERT_FALSE(p) << name;
    EXPECT_NE(p.error().find("16384 x 16384"), std::string::npos) << name << ": " << p.error();
    EXPECT_NE(p.error().find("100 megapixel limit"), std::string::npos) << name << ": " << p.error();
  }
}

// Truncated and foreign bytes fail with the codec's message, never a crash.
TEST(PictureDamage, CutAndForeignFilesFailInWords) {
  TempDir dir;
  const struct {
    const char* name;
    PictureFormat format;
  } files[] = {{"cut.png", PictureFormat::kPng},
               {"cut.jpg", PictureFormat::kJpeg},
               {"cut.gif", PictureFormat::kGif},
               {"cut.webp", PictureFormat::kWebp}};
  for (const auto& f : files) {
    const std::string whole = read_file(make_picture(dir.path() / f.name, "-size 64x64 plasma:fractal -quality 90"));
    for (std::size_t keep : {std::size_t(0), std::size_t(10), whole.size() / 2}) {
      // The format is passed in rather than sniffed, since an empty or very short input has no
      // signature to go by and must still reach the codec.
      auto p = decode_picture(whole.substr(0, keep), f.format);
      // A JPEG cut in its data still decodes (the codec fills the rest); the others fail.
      if (p) {
        // A JPEG may decode or fail at any of the three lengths; for the other formats a success
        // here fails the test.
        EXPECT_EQ(f.format, PictureFormat::kJpeg) << f.name << " kept " << keep;
        continue;
      }
      EXPECT_FALSE(p.error().empty()) << f.name;
    }
    // The allowance for JPEG ends here: text without any picture data must fail in all four
    // formats.
    auto foreign = decode_picture("this is a text file, not a picture", f.format);
    EXPECT_FALSE(foreign) << f.name;
  }
}

TEST(PictureFormats, SniffedFromBytesOrNamedByExtension) {
  EXPECT_EQ(sniff_format("\x89PNG\r\n\x1a\nrest"), PictureFormat::kPng);
  EXPECT_EQ(sniff_format("\xff\xd8\xff\xe0"), PictureFormat::kJpeg);
  EXPECT_EQ(sniff_format("GIF87a.."), PictureFormat::kGif);
  // The explicit length keeps the zero bytes of the size field, which would otherwise end the
  // text. RIFF is shared with other kinds of file, so the word at byte 8 decides, as the WAVE line
  // below shows.
  EXPECT_EQ(sniff_format(std::string_view("RIFF\x10\0\0\0WEBPVP8 ", 16)), PictureFormat::kWebp);
  EXPECT_EQ(sniff_format(std::string_view("RIFF\x10\0\0\0WAVEfmt ", 16)), std::nullopt);
  EXPECT_EQ(format_from_name("Holiday.JPEG"), PictureFormat::kJpeg);
  // Only what follows the last dot counts, in either case of letters; a bare "png" without a dot
  // is no extension.
  EXPECT_EQ(format_from_name("a.b.webp"), PictureFormat::kWebp);
  EXPECT_EQ(format_from_name("notes.txt"), std::nullopt);
  EXPECT_EQ(format_from_name("png"), std::nullopt);
}

// Gives every sample the same value, alpha included. At 8 bits only the low byte is kept, so
// callers must pass at most 255.
Picture flat(std::uint32_t w, std::uint32_t h, std::uint8_t channels, std::uint8_t depth, std::uint16_t value) {
  Picture p;
  p.width = w, p.height = h, p.channels = channels, p.depth = depth;
  // The dimensions and layout have to be set first, as row_bytes is worked out from them.
  p.bytes.resize(p.row_bytes() * h);
  for (std::size_t i = 0; i < p.bytes.size() / (depth / 8); ++i) {
    if (depth == 16) {
      std::memcpy(p.bytes.data() + i * 2, &value, 2);
    } else {
      p.bytes[i] = static_cast<std::uint8_t>(value);
    }
  }
  return p;
}

// The filter's weights sum to one at every position and size (a flat picture stays flat, also at
// the edges), in every layout; sizes are exact.
TEST(Lanczos3, FlatStaysFlatInEveryLayoutAndSize) {
  for (std::uint8_t depth : {8, 16}) {
    for (std::uint8_t ch = 1; ch <= 4; ++ch) {
      // 51234 is 0xc822: its two bytes differ, so mixing them up or dropping one would show.
      const std::uint16_t value = depth == 16 ? 51234 : 201;
      const Picture src = flat(37, 23, ch, depth, value);
      // From a 37 x 23 source these cover an ordinary reduction, a collapse to one pixel, an
      // unchanged size, and a width one less than the source beside a strongly reduced height.
      for (auto [w, h] : {std::pair{10u, 6u}, {1u, 1u}, {37u, 23u}, {36u, 2u}}) {
        const Picture out = resample_lanczos3(src, w, h);
        ASSERT_EQ(out.width, w);
        ASSERT_EQ(out.height, h);
        ASSERT_EQ(out.channels, ch);
        ASSERT_EQ(out.depth, depth);
        ASSERT_EQ(out.bytes.size(), out.row_bytes() * h);
        for (std::size_t i = 0; i < out.bytes.size() / (depth / 8); ++i) {
          // For 8 bits this is the sample itself; for 16 bits it is overwritten by the pair of
          // bytes at i * 2.
          std::uint16_t v = out.bytes[i];
          if (depth == 16) std::memcpy(&v, out.bytes.data() + i * 2, 2);
          // The casts to int print numbers, as a std::uint8_t would be streamed as a character.
          ASSERT_NEAR(v, value, 1) << int(depth) << "-bit, " << int(ch) << " channels, " << w << "x" << h;
        }
      }
    }
  }
}

// A sharp edge shrinks to an edge: far from it the colours are the source's, clamped where the
// filter's lobes overshoot.
TEST(Lanczos3, EdgesKeepTheirSidesAndOvershootIsClamped) {
  Picture src = flat(40, 4, 1, 8, 0);
  for (std::uint32_t y = 0; y < 4; ++y)
    for (std::uint32_t x = 20; x < 40; ++x) src.bytes[y * 40 + x] = 255;
  // Each output pixel stands for four source columns, so the edge at column 20 falls between
  // output pixels 4 and 5. Stretched four times, the filter reaches 12 columns from a pixel's
  // centre: pixel 1, centred on 6, ends at 18, and pixel 8, centred on 34, starts at 22. The outer
  // two pixels on each side therefore see one colour only and must match exactly.
  const Picture out = resample_lanczos3(src, 10, 1);
  EXPECT_EQ(out.bytes[0], 0);
  EXPECT_EQ(out.bytes[1], 0);
  EXPECT_EQ(out.bytes[8], 255);
  EXPECT_EQ(out.bytes[9], 255);
  // The two pixels beside the edge are blends, so only their order is checked.
  EXPECT_GT(out.bytes[5], out.bytes[4]);
}

}  // namespace
}  // namespace quillmere::thumbnails
