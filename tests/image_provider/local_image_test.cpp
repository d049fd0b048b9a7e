/*
 * Checks local image generation, from the settings in a model's manifest and the pixel size for an
 * aspect ratio to the request handed to the image server. The server is a function installed with
 * set_local_image_server. The fixture installs one that records each request and returns a fixed
 * seed, so no real model runs. The tests then read the recorded requests to see how the source
 * image, strength and settings were passed on, or check that a refused call left none. The
 * installed function points back into the fixture, so it must be removed before the fixture goes
 * away.
 */
#include "image_provider/local_image.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/picture_bytes.h"
#include "support/temp_dir.h"

namespace quillmere::image_provider {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The folder argument picks the tree, "system" or "user", in which the model's manifest is placed.
void write_manifest(const fs::path& data, const std::string& folder, const std::string& id, const json& manifest) {
  fs::create_directories(data / folder / "models" / id);
  quillmere::testing::write_file(data / folder / "models" / id / "store-manifest.json", manifest.dump());
}

TEST(LocalImageParams, OutOfRangeValuesTakeTheDefaults) {
  quillmere::testing::TempDataDir dir;
  // Each setting falls back on its own: in the fourth row the steps given as text become 16, while
  // a cfg of 0 and a side of 256 are kept. Values out of range are replaced, not clamped, so a
  // side of 4096 gives 1024 and not 2048.
  struct Case {
    json params;
    double cfg;
    std::uint32_t steps, max_side;
  } cases[] = {
      {{{"image_steps", 40}, {"image_cfg", 7.5}, {"image_max_side", 2048}}, 7.5, 40, 2048},
      {{{"image_steps", 0}, {"image_cfg", -0.5}, {"image_max_side", 4096}}, 1.0, 16, 1024},
      {{{"image_steps", 101}, {"image_cfg", 21}, {"image_max_side", 255}}, 1.0, 16, 1024},
      {{{"image_steps", "8"}, {"image_cfg", 0}, {"image_max_side", 256}}, 0.0, 16, 256},
      {json::object(), 1.0, 16, 1024},
  };
  for (const auto& c : cases) {
    // Every pass overwrites the same manifest, so the test also relies on the settings being read
    // afresh on each call.
    write_manifest(dir.data(), "system", "m", {{"model_type", "t2i"}, {"params", c.params}});
    const ImageParams p = read_image_params(dir.located(), "m");
    EXPECT_EQ(p.image_cfg, c.cfg) << c.params;
    EXPECT_EQ(p.image_steps, c.steps) << c.params;
    EXPECT_EQ(p.image_max_side, c.max_side) << c.params;
  }
  // The user's manifest comes first; an id that climbs out of the models folder names none.
  write_manifest(dir.data(), "user", "m", {{"params", {{"image_steps", 5}}}});
  EXPECT_EQ(read_image_params(dir.located(), "m").image_steps, 5u);
  write_manifest(dir.data(), "system", "x", {{"model_type", "image"}});
  EXPECT_TRUE(is_installed_image_model("x"));
  // This path would lead back to the folder of x, which exists, so the refusal rests on the form
  // of the id and not on a missing folder.
  EXPECT_FALSE(is_installed_image_model("../models/x"));
  // Joining an absolute path with std::filesystem discards the base folder, so such an id has to
  // be refused as well.
  EXPECT_FALSE(is_installed_image_model("/etc"));
}

TEST(LocalImageDims, ScaledToMultiplesOfSixteen) {
  // Rounding can pass the requested side: for 4:3 at 1000, 62.5 sixteens become 63, giving 1008,
  // and 750 becomes 752. For 9:16 at 1024 the width is 592, not the 576 that the bare ratio gives.
  struct Case {
    std::string ratio;
    std::uint32_t max_side, width, height;
  } cases[] = {
      {"9:16", 1024, 592, 1024}, {"3:4", 2048, 1536, 2048}, {"1:1", 1024, 1024, 1024},
      {"16:9", 512, 512, 288},   {"5:4", 256, 256, 256},     {"4:3", 1000, 1008, 752},
  };
  for (const auto& c : cases)
    EXPECT_EQ(aspect_ratio_to_local_dims(c.ratio, c.max_side), std::make_pair(c.width, c.height)) << c.ratio;
}

class LocalGenerate : public ::testing::Test {
 protected:
  LocalGenerate() {
    write_manifest(dir_.data(), "system", "sd", {{"model_type", "i2i"}, {"params", {{"image_steps", 9}}}});
    quillmere::testing::write_file(dir_.root() / "src.png", quillmere::testing::png_bytes("src"));
    // The returned seed, 42, differs from the requested 3, so a test can tell which one is
    // reported. The output path is echoed back without writing a file.
    set_local_image_server([this](const std::string& model, const SdGenerateRequest& r) -> Result<SdOutput> {
      models_.push_back(model);
      sent_.push_back(r);
      return SdOutput{r.output_path, 42};
    });
    args_.model_id = "sd";
    args_.prompt = "a lighthouse";
    args_.strength = 0.6;
    args_.seed = 3;
    args_.source_image_url = (dir_.root() / "src.png").string();
  }
  // The installed function captures this, so leaving it in place would let a later call reach a
  // destroyed fixture.
  ~LocalGenerate() override { set_local_image_server(nullptr); }
  quillmere::testing::TempDataDir dir_;
  fal_api::FalGenerateImageArgs args_;
  std::vector<std::string> models_;
  std::vector<SdGenerateRequest> sent_;
};

// The first call edits with edit_mode unset, the second with it set, and the third generates a new
// image with the source still in the arguments.
TEST_F(LocalGenerate, TheSourceIsAnInitialImageOrAReferenceWithoutStrength) {
  auto init = local_generate(args_, true, {});
  ASSERT_TRUE(init) << init.error();
  EXPECT_TRUE(init->success);
  // The request id is built from the seed the server returned, not from the one asked for.
  EXPECT_EQ(init->request_id, "local-seed-42");
  args_.edit_mode = true;
  ASSERT_TRUE(local_generate(args_, true, {}));
  ASSERT_TRUE(local_generate(args_, false, {}));
  ASSERT_EQ(sent_.size(), 3u);
  EXPECT_EQ(models_[0], "sd");
  EXPECT_TRUE(sent_[0].init_image_b64);
  EXPECT_TRUE(sent_[0].reference_images_b64.empty());
  EXPECT_EQ(sent_[0].strength, 0.6);
  // Nine steps come from the fixture's manifest. It names no cfg, so the next line sees the
  // default of 1.0.
  EXPECT_EQ(sent_[0].steps, 9u);
  EXPECT_EQ(sent_[0].cfg, 1.0);
  EXPECT_EQ(sent_[0].seed, 3u);
  EXPECT_EQ(sent_[0].width, 768u);  // 3:4 at 1024
  EXPECT_EQ(sent_[0].height, 1024u);
  EXPECT_FALSE(sent_[1].init_image_b64);
  EXPECT_EQ(sent_[1].reference_images_b64.size(), 1u);
  EXPECT_EQ(sent_[1].strength, std::nullopt);  // never with a reference image
  EXPECT_FALSE(sent_[2].init_image_b64);       // a new image takes no source
  EXPECT_TRUE(sent_[2].reference_images_b64.empty());
  const fs::path out{sent_[2].output_path};
  // With no save path given, the output goes to a scratch folder named after the model.
  EXPECT_EQ(out.parent_path(), dir_.data() / ".scratch" / "sd");
  EXPECT_TRUE(out.filename().string().starts_with("gen-"));
}

TEST_F(LocalGenerate, Refusals) {
  // Each case breaks one thing in otherwise valid arguments. The second lacks the comma that ends
  // a data URL's header, while the third is well formed but its content is not a picture.
  struct Case {
    std::function<void(fal_api::FalGenerateImageArgs&)> change;
    std::string want;  // a prefix
  } cases[] = {
      {[](auto& a) { a.source_image_url.reset(); }, "Local image-to-image needs a source image"},
      {[](auto& a) { a.source_image_url = "data:image/png;base64"; }, "Invalid data URL for the local image edit"},
      {[](auto& a) { a.source_image_url = "data:image/png;base64,QUJD"; }, "The data URL is not a picture: "},
      {[](auto& a) { a.source_image_url = "/nonexistent/src.png"; }, "Failed to read the source image /nonexistent/src.png: "},
      {[](auto& a) { a.source_image_url = "http://10.0.0.1/a.png"; }, "Failed to download the source image: only https"},
      {[](auto& a) { a.save_path = "/tmp/elsewhere.png"; }, "Save path /tmp/elsewhere.png must lie inside"},
  };
  for (const auto& c : cases) {
    // Working on a copy keeps one case's change from reaching the next.
    fal_api::FalGenerateImageArgs args = args_;
    c.change(args);
    auto got = local_generate(args, true, {});
    ASSERT_FALSE(got) << c.want;
    EXPECT_TRUE(got.error().starts_with(c.want)) << got.error();
  }
  // Every refusal above came before the server function was called.
  EXPECT_TRUE(sent_.empty());
  // The arguments are valid again, so the missing server is the only reason left for an error. The
  // destructor clears it a second time, which does no harm.
  set_local_image_server(nullptr);
  auto none = local_generate(args_, false, {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Local image generation is not available: no local image server is installed");
}

}  // namespace
}  // namespace quillmere::image_provider
