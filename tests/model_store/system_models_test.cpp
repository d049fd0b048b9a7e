// The system models: the verified copy from the shipped folder, and provisioning in the
// background and on the caller's thread.
#include "model_store/system_models.h"

#include <gtest/gtest.h>

#include "crypto/digest.h"
#include "model_store/in_flight.h"
#include "model_store/store_layout.h"
#include "support/temp_dir.h"

namespace quillmere::model_store {
namespace {

namespace fs = std::filesystem;

std::string sha_of(std::string_view bytes) { return crypto::hex_lower(crypto::sha256(bytes)); }

SystemModelSpec shipped_spec(const std::string& id) {
  return SystemModelSpec{id, "classifier", {{"model.onnx", sha_of("weights"), 7}, {"tokenizer.json", sha_of("{}"), 2}}, 3};
}

// One shipped folder for the process: the bundled root is set once.
const fs::path& shipped_root() {
  static testing::TempDir* root = [] {
    auto* dir = new testing::TempDir;
    note_bundled_root(dir->path());
    return dir;
  }();
  return root->path();
}

void ship(const std::string& id) {
  testing::write_file(shipped_root() / id / "model.onnx", "weights");
  testing::write_file(shipped_root() / id / "tokenizer.json", "{}");
}

class SystemModels : public ::testing::Test {
 protected:
  SystemModels() { shipped_root(); }
  fs::path target(const std::string& id) { return system_model_dir_in(data_.data(), id); }
  testing::TempDataDir data_;
};

TEST_F(SystemModels, CopyVerifiesEachFileAndWritesTheManifestLast) {
  ship("sys-copy");
  const SystemModelSpec spec = shipped_spec("sys-copy");
  ASSERT_TRUE(copy_verified(shipped_root() / "sys-copy", target("sys-copy"), spec));
  EXPECT_TRUE(store_is_current(target("sys-copy"), spec));
  EXPECT_EQ(load_path(spec), target("sys-copy"));

  struct Case {
    std::string name;
    std::function<void(SystemModelSpec&)> change;
    std::string error;
  };
  const Case cases[] = {
      {"wrong size", [](SystemModelSpec& s) { s.files[0].size = 8; },
       "Bundled file model.onnx streamed 7 bytes, expected 8 — aborting"},
      {"wrong digest", [](SystemModelSpec& s) { s.files[0].sha256 = sha_of("other!!"); },
       "Bundled file model.onnx hash mismatch (" + sha_of("weights") + ") — aborting"},
      {"no pins", [](SystemModelSpec& s) { s.files[1].sha256.clear(); },
       "Bundled file tokenizer.json has no pinned size and digest"},
  };
  for (const Case& c : cases) {
    SystemModelSpec bad = shipped_spec("sys-bad");
    ship("sys-bad");
    c.change(bad);
    fs::remove_all(target("sys-bad"));
    auto copied = copy_verified(shipped_root() / "sys-bad", target("sys-bad"), bad);
    ASSERT_FALSE(copied) << c.name;
    EXPECT_EQ(copied.error(), c.error) << c.name;
    EXPECT_FALSE(fs::exists(target("sys-bad") / "model.onnx.partial")) << c.name;
    EXPECT_FALSE(read_manifest(target("sys-bad"))) << c.name;
  }
}

TEST_F(SystemModels, FilesInPlaceAreKeptAndNotCopiedAgain) {
  ship("sys-keep");
  const SystemModelSpec spec = shipped_spec("sys-keep");
  testing::write_file(target("sys-keep") / "model.onnx", "weights");
  fs::remove(shipped_root() / "sys-keep" / "model.onnx");  // only the tokenizer can come from the bundle
  ASSERT_TRUE(copy_verified(shipped_root() / "sys-keep", target("sys-keep"), spec));
  EXPECT_TRUE(store_is_current(target("sys-keep"), spec));
}

TEST_F(SystemModels, ProvisioningInTheBackgroundAndOnTheCallersThread) {
  ship("sys-bg");
  const SystemModelSpec spec = shipped_spec("sys-bg");
  ASSERT_TRUE(ensure_system(spec));
  ASSERT_TRUE(wait_until_not_in_flight("sys-bg", std::chrono::minutes(1)));
  EXPECT_EQ(load_path(spec), target("sys-bg"));

  auto missing = ensure_system_sync(shipped_spec("sys-nowhere"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "no bundled source on disk for sys-nowhere");
  ship("sys-sync");
  auto synced = ensure_system_sync(shipped_spec("sys-sync"));
  ASSERT_TRUE(synced) << synced.error();
  EXPECT_EQ(*synced, target("sys-sync"));
  EXPECT_FALSE(in_flight_row("sys-sync"));

  // The program's own specs carry no pins in this build: their provisioning fails in words.
  EXPECT_FALSE(load_path(defender_spec()));
}

}  // namespace
}  // namespace quillmere::model_store
