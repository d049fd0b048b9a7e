/*
 * Checks reading JSON files and loading entity profiles when files may be sealed with the process
 * vault. Each test gets its own data directory and chooses whether to unlock the vault, which
 * decides whether a new profile is written sealed or plain. Locking it again shows the difference
 * between the two readers: the JSON reader treats a sealed file as absent, while the profile
 * loader reports an error.
 */
#include <gtest/gtest.h>

#include "crypto/encrypted_file.h"
#include "crypto/vault.h"
#include "layout/entity_folder.h"
#include "layout/fs_helpers.h"
#include "support/temp_dir.h"

using namespace quillmere;
using quillmere::testing::read_file;
using quillmere::testing::TempDataDir;
using quillmere::testing::write_file;
namespace fs = std::filesystem;

namespace {

// A fresh data directory and the process vault, unlocked with a fixed test key on request and
// locked again afterwards.
class SealedFiles : public ::testing::Test {
 protected:
  SealedFiles() : vault_(crypto::init_global_vault()) {}
  // The vault is shared by the whole process, so a test that left it unlocked would make the next
  // one write sealed files.
  ~SealedFiles() override { vault_->lock(); }

  void unlock() {
    std::array<uint8_t, crypto::kKeySize> bytes{};
    bytes.fill(0x5a);
    vault_->unlock(crypto::MasterKey(crypto::KeyView(bytes)));
  }

  TempDataDir dir_;
  std::shared_ptr<crypto::MasterKeyVault> vault_;
};

// A project owned directly by an organization, so its folder is
// workspaces/organizations/acme/projects/apollo.
layout::WorkspaceEntityRef apollo() {
  layout::WorkspaceEntityRef e;
  e.kind = layout::WorkspaceEntityKind::Project;
  e.organization_id = "acme";
  e.project_id = "apollo";
  return e;
}

TEST_F(SealedFiles, ReadJsonFileOpensSealedAndPlainFiles) {
  const fs::path plain = dir_.data() / "plain.json", sealed = dir_.data() / "sealed.json";
  write_file(plain, R"({"b":1,"a":2})");
  auto value = layout::read_json_file(plain);
  ASSERT_TRUE(value);
  EXPECT_EQ(value->dump(), R"({"b":1,"a":2})") << "key order is kept";

  unlock();
  ASSERT_TRUE(crypto::write_encrypted_file(sealed, R"({"label":"Sealed"})"));
  // Looks at the raw bytes: without this, the read below would pass just as well on a file stored
  // in plain text.
  ASSERT_TRUE(read_file(sealed).starts_with("QMENC1"));
  value = layout::read_json_file(sealed);
  ASSERT_TRUE(value);
  EXPECT_EQ((*value)["label"], "Sealed");

  vault_->lock();
  EXPECT_EQ(layout::read_json_file(sealed), std::nullopt) << "sealed while locked reads as absent";
}

TEST_F(SealedFiles, ReadJsonFileAbsentCases) {
  write_file(dir_.data() / "bad.json", "not json");
  // Each half is valid JSON, but a file must hold one value and nothing after it.
  write_file(dir_.data() / "two.json", "{} {}");
  EXPECT_EQ(layout::read_json_file(dir_.data() / "bad.json"), std::nullopt);
  EXPECT_EQ(layout::read_json_file(dir_.data() / "two.json"), std::nullopt);
  EXPECT_EQ(layout::read_json_file(dir_.data() / "missing.json"), std::nullopt);
}

TEST_F(SealedFiles, FirstLoadCreatesTheDefaultProfile) {
  auto loaded = layout::load_workspace_entity_profile(dir_.data(), apollo(), "Apollo");
  ASSERT_TRUE(loaded) << loaded.error();
  const fs::path folder = dir_.data() / "workspaces" / "organizations" / "acme" / "projects" / "apollo";
  EXPECT_EQ(loaded->first, "Apollo");
  EXPECT_EQ(loaded->second, layout::default_workspace_entity_profile_md("Apollo"));
  EXPECT_EQ(read_file(folder / "ENTITY_PROFILE.md"), layout::default_workspace_entity_profile_md("Apollo"));

  // The label comes from metadata.json when it has one; the profile is returned trimmed.
  write_file(folder / "metadata.json", R"({"name":"  Project Apollo "})");
  // Both files now exist, so this load must keep them: the stored name wins over the label passed
  // in, and only the outer blank space is dropped, not the blank line inside.
  write_file(folder / "ENTITY_PROFILE.md", "\n\n  # Apollo\n\nNotes.\n\n");
  loaded = layout::load_workspace_entity_profile(dir_.data(), apollo(), "Apollo");
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->first, "Project Apollo");
  EXPECT_EQ(loaded->second, "# Apollo\n\nNotes.");
}

TEST_F(SealedFiles, ProfileIsSealedWhileUnlocked) {
  unlock();
  auto loaded = layout::load_workspace_entity_profile(dir_.data(), apollo(), "Apollo");
  ASSERT_TRUE(loaded) << loaded.error();
  const fs::path profile =
      dir_.data() / "workspaces" / "organizations" / "acme" / "projects" / "apollo" / "ENTITY_PROFILE.md";
  EXPECT_TRUE(read_file(profile).starts_with("QMENC1"));
  EXPECT_EQ(loaded->second, layout::default_workspace_entity_profile_md("Apollo"));

  vault_->lock();
  // The profile exists but can't be opened. Taking it for missing, as a first load would, could
  // put the default text over the user's notes, so the loader has to fail.
  auto locked = layout::load_workspace_entity_profile(dir_.data(), apollo(), "Apollo");
  ASSERT_FALSE(locked);
  EXPECT_TRUE(locked.error().starts_with("Failed to read " + profile.string() + ": ")) << locked.error();
}

TEST_F(SealedFiles, ProfileErrors) {
  auto bad = apollo();
  bad.project_id = "../escape";
  auto r = layout::load_workspace_entity_profile(dir_.data(), bad, "X");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "entity.project_id contains invalid characters.");
  // The ids are checked before anything is created, so a refused entity leaves no folders behind.
  // This must come before the next step, which puts a file at that very path.
  EXPECT_FALSE(fs::exists(dir_.data() / "workspaces"));

  write_file(dir_.data() / "workspaces", "a file where the folder should be");
  r = layout::load_workspace_entity_profile(dir_.data(), apollo(), "Apollo");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Failed to create ")) << r.error();
}

}  // namespace
