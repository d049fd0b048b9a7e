// The system models: the verified copy from the shipped folder, and provisioning in the
// background and on the caller's thread.
#include "model_store_core/system_models.h"

#include <gtest/gtest.h>

#include "crypto/digest.h"
#include "model_store_core/in_flight.h"
#include "model_store_core/store_layout.h"
#include "support/temp_dir.h"

namespace quillmere::model_store {
namespace {

namespace fs = std::filesystem;

// Gives the lower-case hex form in which the specs pin a file's digest.
std::string sha_of(std::string_view bytes) { return crypto::hex_lower(crypto::sha256(bytes)); }

// The pins describe exactly the bytes that ship writes: `weights` is 7 bytes and `{}` is 2.
// Changing either content means changing both functions.
SystemModelSpec shipped_model(const std::string& id) {
  return SystemModelSpec{id, "classifier", {{"model.onnx", sha_of("weights"), 7}, {"tokenizer.json", sha_of("{}"), 2}}, 3};
}

// One shipped folder for the process: the bundled root is set once.
const fs::path& shipped_root() {
  // A static local is initialised once, on first use, and the folder is never deleted through this
  // pointer, so the root given to note_bundled_root stays valid for every test in the process.
  static testing::TempDir* root = [] {
    auto* dir = new testing::TempDir;
    note_bundled_root(dir->path());
    return dir;
  }();
  return root->path();
}

// Tests share the shipped root, so they use ids of their own to keep their files apart.
void ship(const std::string& id) {
  testing::write_file(shipped_root() / id / "model.onnx", "weights");
  testing::write_file(shipped_root() / id / "tokenizer.json", "{}");
}

class SystemModels : public ::testing::Test {
 protected:
  // Sets the bundled root before the test body runs, even for a test that ships nothing at first.
  SystemModels() { shipped_root(); }
  fs::path target(const std::string& id) { return system_model_dir_in(data_.located(), id); }
  testing::TempDataDir data_;
};

TEST_F(SystemModels, CopyVerifiesEachFileAndWritesTheManifestLast) {
  ship("sys-copy");
  const SystemModelSpec wanted = shipped_model("sys-copy");
  ASSERT_TRUE(copy_verified(shipped_root() / "sys-copy", target("sys-copy"), wanted));
  EXPECT_TRUE(store_is_current(target("sys-copy"), wanted));
  // load_path is given no directory, so it has to arrive at the test's data directory by itself.
  EXPECT_EQ(load_path(wanted), target("sys-copy"));

  struct Case {
    std::string name;
    std::function<void(SystemModelSpec&)> change;
    std::string error;
  };
  // Each change trips one check. `other!!` is 7 bytes like `weights`, so the size passes and the
  // digest decides; a size of 8 fails first on the 7 bytes that were read.
  const Case cases[] = {
      {"wrong size", [](SystemModelSpec& s) { s.files[0].size = 8; },
       "Bundled file model.onnx streamed 7 bytes, expected 8 — aborting"},
      {"wrong digest", [](SystemModelSpec& s) { s.files[0].sha256 = sha_of("other!!"); },
       "Bundled file model.onnx hash mismatch (" + sha_of("weights") + ") — aborting"},
      {"no pins", [](SystemModelSpec& s) { s.files[1].sha256.clear(); },
       "Bundled file tokenizer.json has no pinned size and digest"},
  };
  for (const Case& c : cases) {
    SystemModelSpec bad = shipped_model("sys-bad");
    ship("sys-bad");
    c.change(bad);
    // Files already in place are kept by a copy, so the target is emptied to make each case read
    // from the shipped folder again.
    fs::remove_all(target("sys-bad"));
    auto copied = copy_verified(shipped_root() / "sys-bad", target("sys-bad"), bad);
    ASSERT_FALSE(copied) << c.name;
    EXPECT_EQ(copied.error(), c.error) << c.name;
    EXPECT_FALSE(fs::exists(target("sys-bad") / "model.onnx.partial")) << c.name;
    // Without a manifest, a copy that broke off cannot be taken for a provisioned model.
    EXPECT_FALSE(read_manifest(target("sys-bad"))) << c.name;
  }
}

TEST_F(SystemModels, FilesInPlaceAreKeptAndNotCopiedAgain) {
  ship("sys-keep");
  const SystemModelSpec wanted = shipped_model("sys-keep");
  // The file already has the pinned size and digest. Its source is removed next, so the copy can
  // succeed only by accepting what is in the target.
  testing::write_file(target("sys-keep") / "model.onnx", "weights");
  fs::remove(shipped_root() / "sys-keep" / "model.onnx");  // only the tokenizer can come from the bundle
  ASSERT_TRUE(copy_verified(shipped_root() / "sys-keep", target("sys-keep"), wanted));
  EXPECT_TRUE(store_is_current(target("sys-keep"), wanted));
}

TEST_F(SystemModels, ProvisioningInTheBackgroundAndOnTheCallersThread) {
  ship("sys-bg");
  const SystemModelSpec wanted = shipped_model("sys-bg");
  ASSERT_TRUE(ensure_system(wanted));
  // ensure_system only starts the work, so the result may be looked at only once the id is no
  // longer in flight.
  ASSERT_TRUE(wait_until_not_in_flight("sys-bg", std::chrono::minutes(1)));
  EXPECT_EQ(load_path(wanted), target("sys-bg"));

  // Nothing was shipped under this id, and the synchronous form hands the reason straight back to
  // its caller.
  auto missing = ensure_system_sync(shipped_model("sys-nowhere"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "no bundled source on disk for sys-nowhere");
  ship("sys-sync");
  auto synced = ensure_system_sync(shipped_model("sys-sync"));
  ASSERT_TRUE(synced) << synced.error();
  EXPECT_EQ(*synced, target("sys-sync"));
  // The synchronous path must leave no in-flight row behind, or a later wait on this id would see
  // work that is already done.
  EXPECT_FALSE(in_flight_row("sys-sync"));

  // The program's own descriptions carry no pins in this build: their provisioning fails in words.
  EXPECT_FALSE(load_path(defender_model()));
}

}  // namespace
}  // namespace quillmere::model_store
