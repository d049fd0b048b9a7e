// Behaviour before the process-wide vault exists, then its installation. The tests of this
// file run in order in one process; the first ones need a process without a vault.
#include <gtest/gtest.h>

#include <thread>

#include "crypto/blob.h"
#include "crypto/encrypted_file.h"
#include "crypto/secret_commands.h"
#include "crypto/vault.h"
#include "support/temp_dir.h"

namespace quillmere::crypto {
namespace {

using quillmere::testing::read_file;
using quillmere::testing::TempDataDir;
using quillmere::testing::write_file;

TEST(NoVault, FilesAndSecretsWithoutAVault) {
  // Stops the test at once if a vault is already installed, since every expectation below depends
  // on there being none.
  ASSERT_EQ(global_vault(), nullptr);
  TempDataDir data;
  const auto plain = data.data() / "plain.json";
  const auto sealed = data.data() / "sealed.json";
  write_file(plain, "{}");
  // Any key would do, because the missing vault is reported before the blob is opened.
  write_file(sealed, encrypt_bytes("x", MasterKey().view()));
  EXPECT_EQ(read_encrypted_file(plain), "{}");
  EXPECT_EQ(read_encrypted_file(sealed).error(), "Crypto vault not initialized.");
  EXPECT_EQ(decrypt_payload_if_needed(read_file(sealed)).error(), "Crypto vault not initialized.");
  EXPECT_EQ(read_or_default_encrypted_file(data.data() / "none", "d"), "d");
  // With neither a vault nor an account, a write goes out as plain text instead of failing.
  ASSERT_TRUE(write_encrypted_file(data.data() / "new.json", "plain before onboarding"));
  EXPECT_EQ(read_file(data.data() / "new.json"), "plain before onboarding");

  EXPECT_EQ(get_secret_sync("provider:openai").error(), "Crypto vault not initialized.");
  EXPECT_EQ(set_secret_sync("provider:openai", "v").error(), "Crypto vault not initialized.");
  EXPECT_EQ(delete_secret_sync("provider:openai").error(), "Crypto vault not initialized.");
  EXPECT_EQ(get_masked_secret_sync("provider:openai").error(), "Crypto vault not initialized.");
  // This call returns a plain bool and has no way to report an error, so a missing vault looks the
  // same as a missing secret.
  EXPECT_FALSE(has_secret_sync("provider:openai"));
}

TEST(GlobalVault, InstalledOnceAndSharedByEveryThread) {
  auto first = init_global_vault();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->is_locked());
  EXPECT_EQ(global_vault(), first);
  EXPECT_EQ(init_global_vault(), first) << "a second call returns the installed vault";
  std::shared_ptr<MasterKeyVault> seen;
  // The thread is joined within the same statement, so seen can be read afterwards without a race.
  // Its value shows that the vault belongs to the process and not to one thread.
  std::thread([&] { seen = global_vault(); }).join();
  EXPECT_EQ(seen, first);
}

}  // namespace
}  // namespace quillmere::crypto
