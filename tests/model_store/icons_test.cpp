// Organisation avatars: their addresses on each registry, the square crop and resize, and the
// stored file, with the registries on a loopback server and a picture codec of the tests' own
// standing in for the program's image codecs.
#include "model_store/icons.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/loopback_http.h"
#include "support/temp_dir.h"

namespace quillmere::model_store::icons {
namespace {

namespace fs = std::filesystem;
using testing::LoopbackHttpServer;
using testing::RecordedRequest;
using testing::Reply;

// Follows an organisation's avatar from a registry address to a stored square PNG. The address and
// payload tests call plain functions with a made-up base and need no server, while the
// StoredAvatar tests run the whole path: address, payload where the registry gives one, picture
// bytes, decode, crop, resize, encode, write. The codec is set process-wide, so TestCodec installs
// it for the fixture's life and clears it afterwards. The fixture's server reads overview_ and
// image_ at each request, so a test changes what a registry answers by assigning them between two
// stores.
sources::BaseOf bases(const std::string& base) {
  return [base](std::string_view kind) -> Result<std::string> { return base + "/" + std::string(kind); };
}

// The tests' picture format: "RGBA", width and height as 4 bytes each, then the pixels.
std::string picture(const RgbaImage& image, std::string_view magic = "RGBA") {
  // Four bytes of magic and two sizes of four make a 12-byte header. The sizes are in the
  // machine's own byte order, which works because read_picture copies them back the same way.
  std::string out(magic);
  out.append(reinterpret_cast<const char*>(&image.width), 4);
  out.append(reinterpret_cast<const char*>(&image.height), 4);
  out.append(image.pixels.begin(), image.pixels.end());
  return out;
}
std::optional<RgbaImage> read_picture(std::string_view bytes) {
  // The length check comes before the copies below, which read up to byte 12. Only "RGBA" is
  // accepted, so a picture written as "PNG!" does not decode.
  if (bytes.size() < 12 || !bytes.starts_with("RGBA")) return std::nullopt;
  RgbaImage image;
  std::memcpy(&image.width, bytes.data() + 4, 4);
  std::memcpy(&image.height, bytes.data() + 8, 4);
  image.pixels.assign(bytes.begin() + 12, bytes.end());
  return image;
}
struct TestCodec {
  TestCodec() {
    // The encoder writes another magic than the decoder reads, so a stored file that starts with
    // "PNG!" has been through the encoder and is not the fetched bytes copied over.
    set_avatar_codec({.decode = &read_picture,
                      .encode_png = [](const RgbaImage& i) -> std::optional<std::string> { return picture(i, "PNG!"); }});
  }
  // An empty codec puts back the state that the test of a picture without codecs relies on.
  ~TestCodec() { set_avatar_codec({}); }
};

// Red is the column, green the row: where a pixel came from shows after a crop.
RgbaImage gradient(std::uint32_t w, std::uint32_t h) {
  // Each value is cut to 8 bits, so column 256 reads as 0 again; the corners checked after a crop
  // lie well below that.
  RgbaImage image{w, h, {}};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      image.pixels.insert(image.pixels.end(), {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 7, 255});
  return image;
}

TEST(AvatarAddresses, PerRegistry) {
  const auto base = bases("http://reg");
  // The spaces around the organisation's name are trimmed before it enters the path.
  EXPECT_EQ(avatar_url(base, Source::HuggingFace, " acme "), "http://reg/huggingface/api/users/acme/overview");
  EXPECT_EQ(avatar_url(base, Source::GitHub, "acme"), "http://reg/github_web/acme.png?size=200");
  EXPECT_EQ(avatar_url(base, Source::ModelScope, "acme"), "http://reg/modelscope/api/v1/users/acme");
  EXPECT_EQ(avatar_url(base, Source::OllamaLibrary, "acme"), std::nullopt);
  // A name that is blank, or whose slash would add a path segment, gives no address.
  for (auto org : {"", "  ", "a/b"}) EXPECT_EQ(avatar_url(base, Source::HuggingFace, org), std::nullopt) << org;
  // A registry with no address set has no avatar either.
  auto unset = [](std::string_view) -> Result<std::string> { return fail("no address"); };
  EXPECT_EQ(avatar_url(unset, Source::GitHub, "acme"), std::nullopt);
}

TEST(AvatarAddresses, FromTheRegistriesPayloads) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> hf = {
      {R"({"avatarUrl":"/avatars/abc.png"})", "http://hub/avatars/abc.png"},
      {R"({"avatarUrl":"https://cdn.example/a.png"})", "https://cdn.example/a.png"},
      {R"({"avatarUrl":"data:image/png;base64,AAAA"})", std::nullopt},
      {R"({"avatarUrl":"http://10.0.0.1/a.png"})", std::nullopt},  // only https in full
      {R"({"avatarUrl":"//evil/a.png"})", std::nullopt},
      {R"({"avatarUrl":7})", std::nullopt},
      {"not json", std::nullopt},
  };
  // A path is joined to the given base. "//evil/a.png" also starts with a slash, but in a URL it
  // names another host, so it must be refused and not joined.
  for (const auto& [payload, address] : hf) EXPECT_EQ(hf_avatar_url_from_overview(payload, "http://hub"), address) << payload;
  EXPECT_EQ(modelscope_avatar_url_from_payload(R"({"Data":{"Logo":"/logo.png"}})", "http://ms"), "http://ms/logo.png");
  // When both are present, Avatar wins over Logo.
  EXPECT_EQ(modelscope_avatar_url_from_payload(R"({"Data":{"Avatar":"https://x/a.png","Logo":"/l.png"}})", "http://ms"),
            "https://x/a.png");
  EXPECT_EQ(modelscope_avatar_url_from_payload(R"({"Data":{}})", "http://ms"), std::nullopt);
}

TEST(AvatarPicture, TheCentredSquareResizedTo200) {
  auto wide = crop_center_square(gradient(300, 200));
  EXPECT_EQ(wide.width, 200u);
  EXPECT_EQ(wide.height, 200u);
  // (300 - 200) / 2 = 50 columns are cut on the left and none at the top.
  EXPECT_EQ(wide.pixels[0], 50);  // the corner at (50, 0)
  EXPECT_EQ(wide.pixels[1], 0);
  auto odd = crop_center_square(gradient(201, 100));
  EXPECT_EQ(odd.width, 100u);
  // (201 - 100) / 2 is 50.5, and the half is dropped: columns 50 to 149 stay.
  EXPECT_EQ(odd.pixels[0], 50);
  auto tall = crop_center_square(gradient(10, 31));
  EXPECT_EQ(tall.width, 10u);
  EXPECT_EQ(tall.pixels[1], 10);  // the corner at (0, 10)

  // A flat picture stays flat whether enlarged or shrunk; a gradient keeps its direction.
  RgbaImage flat{100, 100, {}};
  for (int i = 0; i < 100 * 100; ++i) flat.pixels.insert(flat.pixels.end(), {200, 100, 50, 255});
  // One side enlarges the 100-pixel picture and the other shrinks it. Lanczos weights are partly
  // negative, so the flat 200 survives exactly only if they are normalised to sum to one.
  for (std::uint32_t side : {200u, 37u}) {
    auto r = resize_lanczos3(flat, side, side);
    ASSERT_EQ(r.pixels.size(), std::size_t{side} * side * 4);
    for (std::size_t i = 0; i < r.pixels.size(); i += 4) {
      ASSERT_EQ(r.pixels[i], 200);
      ASSERT_EQ(r.pixels[i + 3], 255);
    }
  }
  auto grown = resize_lanczos3(gradient(100, 100), 200, 200);
  // The index is (row * width + column) * 4: red grows from column 10 to 190 in row 100, and below
  // green, one byte further, grows from row 10 to 190.
  EXPECT_LT(grown.pixels[(100 * 200 + 10) * 4], grown.pixels[(100 * 200 + 190) * 4]);
  EXPECT_LT(grown.pixels[(10 * 200 + 100) * 4 + 1], grown.pixels[(190 * 200 + 100) * 4 + 1]);

  // Without codecs nothing decodes.
  EXPECT_EQ(normalize_avatar_png(picture(gradient(4, 4))), std::nullopt);
}

class StoredAvatar : public ::testing::Test {
 protected:
  StoredAvatar()
      : registry_([this](const RecordedRequest& r) {
          if (r.target == "/huggingface/api/users/acme/overview") return Reply::json(200, overview_);
          if (r.target == "/modelscope/api/v1/users/acme") return Reply::json(200, R"({"Data":{"Logo":"/logo.png"}})");
          if (r.target == "/huggingface/avatars/abc.png" || r.target == "/modelscope/logo.png" ||
              r.target == "/github_web/acme.png?size=200")
            return Reply::json(200, image_);
          return Reply::json(404, "{}");
        }) {}
  // The organisation is fixed, as the server knows only "acme"; the id decides just the file's
  // name.
  std::optional<fs::path> store(Source source, std::string_view id = "my-model") {
    const auto base = bases(registry_.base_url());
    return store_org_avatar_in(
        data_.located(), base, source, "acme", id, [](const std::string& url) { return sources::fetch_json(url); },
        avatar_byte_fetcher(base));
  }

  TestCodec codec_;
  testing::TempDataDir data_;
  std::string overview_ = R"({"avatarUrl":"/avatars/abc.png"})";
  std::string image_ = picture(gradient(300, 200));
  // Declared last so that it is destroyed first: its handler reads overview_ and image_ through
  // this.
  LoopbackHttpServer registry_;
};

TEST_F(StoredAvatar, EachRegistrysAvatarLandsAsA200PixelSquare) {
  for (Source source : {Source::HuggingFace, Source::ModelScope, Source::GitHub}) {
    // The padded id must be trimmed, or the file name below would carry the spaces.
    auto path = store(source, " my-model ");
    ASSERT_TRUE(path.has_value()) << debug_name(source);
    EXPECT_EQ(*path, data_.data() / "assets" / "model-icons" / "my-model.png");
    auto stored = testing::read_file(*path);
    ASSERT_TRUE(stored.starts_with("PNG!"));
    // Puts the readable magic back in place of "PNG!" so that read_picture accepts the stored
    // bytes.
    auto image = read_picture("RGBA" + stored.substr(4));
    EXPECT_EQ(image->width, 200u);
    EXPECT_EQ(image->height, 200u);
  }
  // A second store replaces the first whole; no temporary file is left.
  image_ = picture(gradient(50, 50));
  ASSERT_TRUE(store(Source::GitHub));
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(data_.data() / "assets" / "model-icons")) files.push_back(e.path().filename());
  EXPECT_EQ(files, std::vector<fs::path>{"my-model.png"});
}

TEST_F(StoredAvatar, EveryFailureGivesNoIcon) {
  // The id becomes a file name, so blanks, both kinds of separator and ".." are refused.
  for (auto id : {"", "  ", "a/b", "a\\b", "x..y"}) {
    EXPECT_EQ(store(Source::HuggingFace, id), std::nullopt) << id;
  }
  EXPECT_TRUE(registry_.requests().empty()) << "a refused id sends no request";
  EXPECT_EQ(store(Source::OllamaLibrary), std::nullopt);

  image_ = "not a picture";
  EXPECT_EQ(store(Source::HuggingFace), std::nullopt);
  overview_ = R"({"avatarUrl":"data:image/png;base64,AAAA"})";
  EXPECT_EQ(store(Source::HuggingFace), std::nullopt);
  // A payload naming an address in full reaches no address of this machine.
  image_ = picture(gradient(8, 8));
  // This address is https in full, the form a payload may give, so its scheme alone does not rule
  // it out.
  overview_ = R"({"avatarUrl":"https://127.0.0.1:)" + std::to_string(registry_.port()) + R"(/avatars/abc.png"})";
  const auto asked = registry_.requests().size();
  EXPECT_EQ(store(Source::HuggingFace), std::nullopt);
  EXPECT_EQ(registry_.requests().size(), asked + 1);  // the payload only
  // Covers the failures above as well: none of them left a file under the default id.
  EXPECT_FALSE(fs::exists(data_.data() / "assets" / "model-icons" / "my-model.png"));
}

}  // namespace
}  // namespace quillmere::model_store::icons
