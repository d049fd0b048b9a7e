// Reference pictures and the wizard's picture pool.
#include "agent_media/picture_stores.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "agent_media/media_folders.h"
#include "app/log_capture.h"
#include "crypto/base64.h"
#include "fsio/fault.h"
#include "support/picture_bytes.h"
#include "support/temp_dir.h"

namespace quillmere::agent_media {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::read_file;
using quillmere::testing::write_file;

const std::string kOutside = "Path escapes the workspace root.";
const std::string kNotAFile = "Not a file: target is not a regular file.";

// A data URL declaring what its bytes are, as the page's file reader does.
std::string data_url(const std::string& bytes) {
  const char* type = bytes.starts_with("\xFF\xD8") ? "image/jpeg" : "image/png";
  return fmt::format("data:{};base64,{}", type, crypto::base64_encode(bytes));
}

TEST(AssetNames, PascalCaseAndTheEightAssetTypes) {
  const std::pair<const char*, const char*> cases[] = {
      {"hero-face", "HeroFace"}, {"garment-sources", "GarmentSources"}, {"generated", "Generated"},
      {"a--b", "AB"},            {"Hero-FACE", "HeroFACE"},             {"", ""},
      {"-x-", "X"},              {"élan-ßig", "ÉlanSSig"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(pascal_case_asset_type(in), out) << in;
  EXPECT_TRUE(ensure_valid_asset_type("place-sources"));
  EXPECT_EQ(ensure_valid_asset_type("Face").error(),
            "Invalid asset type 'Face': expected hero-face, face, body, garment, place, profile, garment-sources, or "
            "place-sources");
}

class PictureStoreTest : public ::testing::Test {
 protected:
  fs::path refs(const std::string& folder) const { return data_.data() / "agents" / "ava" / "References" / "Images" / folder; }
  fs::path pool(const std::string& folder) const { return data_.data() / "agents" / "ava" / ".meta" / "wizard_pool" / folder; }
  testing::TempDataDir data_;
};

TEST_F(PictureStoreTest, ReferencePicturesSaveListAndDelete) {
  const auto saved = save_reference_image_sync("ava", "hero-face", "front.png", data_url(testing::png_bytes("1")));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, (refs("HeroFace") / "front.png").string());
  EXPECT_EQ(read_file(*saved), testing::png_bytes("1"));
  // A second save under the name replaces it.
  ASSERT_TRUE(save_reference_image_sync("ava", "hero-face", "front.png", data_url(testing::jpeg_bytes("2"))));
  EXPECT_EQ(read_file(*saved), testing::jpeg_bytes("2"));

  write_file(refs("HeroFace") / "b.PNG", testing::png_bytes("b"));
  write_file(refs("HeroFace") / "c.bmp", "BM");
  write_file(refs("HeroFace") / "notes.txt", "n");
  fs::create_directories(refs("HeroFace") / "x.png");
  EXPECT_EQ(list_reference_images_sync("ava", "hero-face").value(),
            (std::vector<std::string>{(refs("HeroFace") / "b.PNG").string(), (refs("HeroFace") / "front.png").string()}));
  EXPECT_TRUE(list_reference_images_sync("ava", "never-made").value().empty());

  EXPECT_TRUE(delete_reference_image_sync("ava", "hero-face", "front.png"));
  EXPECT_FALSE(fs::exists(*saved));
  EXPECT_TRUE(delete_reference_image_sync("ava", "hero-face", "front.png").error().starts_with("File not found: "));
}

// A deleted picture's cached thumbnails are purged by its canonical path (reached through a
// linked folder too); a purge that fails is logged and the deletion still stands.
TEST_F(PictureStoreTest, DeletedPicturesHaveTheirThumbnailsPurged) {
  std::vector<std::string> purged;
  Status answer;
  set_deleted_picture_purge([&](const std::string& path) {
    purged.push_back(path);
    return answer;
  });
  write_file(refs("HeroFace") / "a.png", testing::png_bytes("a"));
  ASSERT_TRUE(delete_reference_image_sync("ava", "hero-face", "a.png"));
  EXPECT_EQ(purged, std::vector<std::string>{(fs::canonical(refs("HeroFace")) / "a.png").string()});

  write_file(refs("HeroFace") / "b.png", testing::png_bytes("b"));
  answer = fail(std::string("Cannot finalize index: disk full"));
  testing::LogCapture logs;
  ASSERT_TRUE(delete_reference_image_sync("ava", "hero-face", "b.png"));
  EXPECT_FALSE(fs::exists(refs("HeroFace") / "b.png"));
  const std::string shown = (fs::canonical(refs("HeroFace")) / "b.png").string();
  EXPECT_TRUE(logs.contains("Failed to purge thumbnail for " + shown + ": Cannot finalize index: disk full"));
  // A refused deletion purges nothing.
  purged.clear();
  EXPECT_FALSE(delete_reference_image_sync("ava", "hero-face", "missing.png"));
  EXPECT_TRUE(purged.empty());
  set_deleted_picture_purge(nullptr);
}

TEST_F(PictureStoreTest, NamesThatWouldLeaveTheFolderAreRefusedBeforeAnythingIsTouched) {
  const std::string picture = data_url(testing::png_bytes("p"));
  struct Case {
    const char* agent;
    const char* sub;
    const char* file;
  };
  const Case cases[] = {{"..", "face", "a.png"}, {"ava/../bob", "face", "a.png"}, {"ava", "..", "a.png"},
                        {"ava", "a/b", "a.png"}, {"ava", "face", "../../config.json"}, {"ava", "face", ".."},
                        {"ava", "face", ""}};
  for (const auto& c : cases)
    EXPECT_EQ(save_reference_image_sync(c.agent, c.sub, c.file, picture).error(), kOutside) << c.agent << c.sub << c.file;
  for (const char* agent : {"..", "ava/../bob"}) EXPECT_EQ(save_wizard_image(agent, "face", "a.png", picture).error(), kOutside);
  for (const char* file : {"../../config.json", ".."}) EXPECT_EQ(save_wizard_image("ava", "face", file, picture).error(), kOutside);
  EXPECT_FALSE(fs::exists(data_.data() / "agents"));
  // Deleting by a climbing name never reaches the file it names.
  write_file(data_.data() / "config.json", "{}");
  fs::create_directories(refs("Face"));
  EXPECT_EQ(delete_reference_image_sync("ava", "face", "../../../../../config.json").error(), kOutside);
  EXPECT_TRUE(fs::exists(data_.data() / "config.json"));
}

TEST_F(PictureStoreTest, OnlyImagesAreStored) {
  const fs::path key = data_.root() / "id_rsa";
  write_file(key, "-----BEGIN OPENSSH PRIVATE KEY-----\n");
  EXPECT_EQ(save_reference_image_sync("ava", "profile", "p.png", key.string()).error(), "Not an image: " + key.string());
  EXPECT_EQ(save_wizard_image("ava", "profile", "p.png", key.string()).error(), "Not an image: " + key.string());
  EXPECT_FALSE(fs::exists(refs("Profile") / "p.png"));
  EXPECT_FALSE(fs::exists(pool("Profile") / "p.png"));
  // A data URL without a comma fails after the folder was made, and writes nothing.
  EXPECT_EQ(save_reference_image_sync("ava", "generated", "g.png", "data:image/png").error(),
            "Invalid data URL: no comma separator");
  EXPECT_TRUE(fs::is_directory(refs("Generated")));
  EXPECT_TRUE(fs::is_empty(refs("Generated")));
}

TEST_F(PictureStoreTest, AFailedWriteKeepsTheEarlierPicture) {
  const auto saved = save_reference_image_sync("ava", "body", "b.png", data_url(testing::png_bytes("old")));
  ASSERT_TRUE(saved);
  for (auto point : {fsio::FaultPoint::kShortWrite, fsio::FaultPoint::kFsync, fsio::FaultPoint::kBeforeRename}) {
    fsio::ScopedFault fault({.point = point, .path_contains = "b.png"});
    EXPECT_TRUE(save_reference_image_sync("ava", "body", "b.png", data_url(testing::png_bytes("new")))
                    .error()
                    .starts_with("Write failed: "));
    EXPECT_TRUE(fault.fired());
    EXPECT_EQ(read_file(*saved), testing::png_bytes("old"));
  }
}

TEST_F(PictureStoreTest, TheWizardPool) {
  const std::string picture = data_url(testing::png_bytes("w"));
  EXPECT_TRUE(save_wizard_image("ava", "Face", "a.png", picture).error().starts_with("Invalid asset type 'Face'"));
  EXPECT_FALSE(fs::exists(data_.data() / "agents"));
  // Never made: lists empty, clears without error.
  EXPECT_TRUE(list_wizard_images("ava", "face").value().empty());
  EXPECT_TRUE(clear_wizard_images("ava", "face"));

  const auto blank = save_wizard_image("ava", "face", "   ", picture);
  ASSERT_TRUE(blank) << blank.error();
  EXPECT_TRUE(blank->ends_with("_gen.png"));
  EXPECT_EQ(fs::path(*blank).parent_path(), pool("Face"));
  const auto spaced = save_wizard_image("ava", "face", " lead.png", picture);
  EXPECT_EQ(spaced.value(), (pool("Face") / " lead.png").string());
  // bmp belongs to the pool.
  ASSERT_TRUE(save_wizard_image("ava", "face", "x.BMP", "data:,Qk0AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"));
  write_file(pool("Face") / "x.svg", "<svg/>");
  write_file(pool("Face") / "notes.txt", "n");
  fs::create_directories(pool("Face") / "sub");
  EXPECT_EQ(list_wizard_images("ava", "face").value(),
            (std::vector<std::string>{*spaced, *blank, (pool("Face") / "x.BMP").string()}));

  EXPECT_EQ(delete_wizard_image("ava", "face", "sub").error(), kNotAFile);
  EXPECT_TRUE(delete_wizard_image("ava", "face", "gone.png").error().starts_with("File not found: "));
  EXPECT_TRUE(delete_wizard_image("ava", "face", " lead.png"));
  EXPECT_TRUE(clear_wizard_images("ava", "face"));
  EXPECT_TRUE(list_wizard_images("ava", "face").value().empty());
  EXPECT_TRUE(fs::exists(pool("Face") / "x.svg"));
  EXPECT_TRUE(fs::exists(pool("Face") / "notes.txt"));
  EXPECT_TRUE(fs::is_directory(pool("Face") / "sub"));
}

TEST_F(PictureStoreTest, ALinkOutOfTheFolderIsNotDeletedThroughIt) {
  const fs::path outside = data_.root() / "mine.png";
  write_file(outside, testing::png_bytes("mine"));
  fs::create_directories(pool("Body"));
  fs::create_symlink(outside, pool("Body") / "link.png");
  // Listed (links are followed) but not deletable, since it resolves outside.
  EXPECT_EQ(list_wizard_images("ava", "body").value().size(), 1u);
  EXPECT_EQ(delete_wizard_image("ava", "body", "link.png").error(), kOutside);
  EXPECT_TRUE(fs::exists(outside));
}

TEST_F(PictureStoreTest, WithoutADataDirectoryEveryCallFails) {
  testing::ScopedEnv none("QUILLMERE_DATA_DIR", (data_.root() / "absent").string());
  testing::ScopedEnv home("HOME", (data_.root() / "absent-home").string());
  EXPECT_EQ(list_wizard_images("ava", "face").error(), "QuillmereData directory not found");
  EXPECT_EQ(save_reference_image_sync("ava", "face", "a.png", "x").error(), "QuillmereData directory not found");
}

}  // namespace
}  // namespace quillmere::agent_media
