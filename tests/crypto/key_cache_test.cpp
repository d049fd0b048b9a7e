/*
 * Checks the storing of a master key in the device's keyring and the conditions under which it may
 * unlock the vault. The key is kept as base64 text under a device id, and damaged or unreachable
 * entries read as if there were none. Finding a key is not enough to unlock: it must first be
 * proved against data on disk, either a check file or, without one, the sealed secrets. An
 * in-memory keyring stands in for the real one, so outages can be switched on.
 */
#include "crypto/key_cache.h"

#include <gtest/gtest.h>

#include "crypto/base64.h"
#include "crypto/blob.h"
#include "crypto/secret_store.h"
#include "crypto/vault.h"
#include "support/temp_dir.h"

namespace quillmere::crypto {
namespace {

using quillmere::testing::TempDataDir;
using quillmere::testing::write_file;

// XOR with the index gives a different value at each position, and two keys with different fill
// values differ in every byte.
MasterKey key_of(std::uint8_t fill) {
  MasterKey k;
  for (size_t i = 0; i < kKeySize; ++i) k.data()[i] = static_cast<std::uint8_t>(fill ^ i);
  return k;
}

TEST(KeyCache, RoundTripReplaceAndClear) {
  InMemoryKeyring keyring;
  const MasterKey a = key_of(1), b = key_of(2);
  ASSERT_TRUE(cache_master_key_for_device(keyring, a.view(), "dev-1"));
  auto stored = keyring.get_password(kKeyringService, "dev-1");
  ASSERT_TRUE(stored);
  // The key's 32 bytes are ten groups of three plus two left over, which makes eleven groups of
  // four characters, or 44, with a single "=" at the end.
  EXPECT_EQ(stored->size(), 44u);
  EXPECT_TRUE(stored->ends_with("="));
  auto back = try_cached_master_key(keyring, "dev-1");
  ASSERT_TRUE(back);
  EXPECT_TRUE(keys_equal(back->view(), a.view()));

  ASSERT_TRUE(cache_master_key_for_device(keyring, b.view(), "dev-1"));
  EXPECT_TRUE(keys_equal(try_cached_master_key(keyring, "dev-1")->view(), b.view()));
  // Caching again for the same device replaces the entry and does not add a second.
  EXPECT_EQ(keyring.size(), 1u);

  EXPECT_FALSE(try_cached_master_key(keyring, "dev-2"));
  EXPECT_TRUE(clear_cached_master_key(keyring, "dev-1"));
  EXPECT_FALSE(try_cached_master_key(keyring, "dev-1"));
  EXPECT_TRUE(clear_cached_master_key(keyring, "dev-1"));  // again: still success
}

TEST(KeyCache, DamagedEntriesReadAsAbsent) {
  InMemoryKeyring keyring;
  // The first two entries are valid base64 but decode to 31 and 33 bytes, so the length is checked
  // after decoding. The one cut to 43 characters holds the whole key yet is refused for its
  // missing padding.
  const std::string cases[] = {
      base64_encode(std::string(31, 'k')),
      base64_encode(std::string(33, 'k')),
      "not base64 at all!",
      base64_encode(std::string(32, 'k')).substr(0, 43),  // padding dropped
      "",
  };
  for (const auto& text : cases) {
    ASSERT_TRUE(keyring.set_password(kKeyringService, "dev", text));
    EXPECT_FALSE(try_cached_master_key(keyring, "dev")) << text;
    EXPECT_TRUE(keyring.get_password(kKeyringService, "dev")) << "the entry is left as it is";
  }
}

TEST(KeyCache, KeyringFailuresAreReportedWithTheirStep) {
  InMemoryKeyring keyring;
  keyring.set_available(false);
  const MasterKey a = key_of(1);
  auto cached = cache_master_key_for_device(keyring, a.view(), "dev");
  ASSERT_FALSE(cached);
  EXPECT_EQ(cached.error(), "Failed to cache master key: keyring unavailable");
  // Lookup returns nothing for an outage just as for an absent entry, so callers cannot tell the
  // two apart.
  EXPECT_FALSE(try_cached_master_key(keyring, "dev"));
  EXPECT_TRUE(clear_cached_master_key(keyring, "dev"));  // the delete's outcome is ignored
  // An empty device id fails while the entry is being set up, before storing is tried, and so has
  // a different prefix from the outage above.
  auto unaddressable = cache_master_key_for_device(keyring, a.view(), "");
  ASSERT_FALSE(unaddressable);
  EXPECT_TRUE(unaddressable.error().starts_with("Failed to init keyring entry: "));
}

// A key from the keyring unlocks only when it is this instance's key.
TEST(KeyCache, CachedKeyMustMatchTheInstanceToUnlock) {
  TempDataDir data;
  InMemoryKeyring keyring;
  const MasterKey right = key_of(7), stale = key_of(8);

  MasterKeyVault vault;
  ASSERT_TRUE(cache_master_key_for_device(keyring, right.view(), "dev"));
  // The key is the right one, but the data directory is still empty, so there is nothing to test
  // it against and the unlock is refused.
  EXPECT_FALSE(unlock_with_cached_key(vault, keyring, data.data(), "dev")) << "nothing proves the key yet";
  EXPECT_TRUE(vault.is_locked());

  // Unlike the plain caching call, this one also leaves proof of the key in the data directory,
  // which is why the same unlock now succeeds.
  ASSERT_TRUE(remember_master_key_for_device(keyring, data.data(), right.view(), "dev"));
  EXPECT_TRUE(unlock_with_cached_key(vault, keyring, data.data(), "dev"));
  EXPECT_FALSE(vault.is_locked());
  // Locked again so that the is_locked check below shows the stale key was refused and not that an
  // earlier unlock remained.
  vault.lock();

  ASSERT_TRUE(cache_master_key_for_device(keyring, stale.view(), "dev"));
  EXPECT_FALSE(unlock_with_cached_key(vault, keyring, data.data(), "dev"));
  EXPECT_TRUE(vault.is_locked());
  EXPECT_FALSE(unlock_with_cached_key(vault, keyring, data.data(), "no-such-device"));
}

TEST(KeyCache, WithoutACheckFileTheSecretFileProvesTheKey) {
  TempDataDir data;
  const MasterKey right = key_of(7), stale = key_of(8);
  // Saving seals the secrets with the right key, so being able to open that file is what tells the
  // right key from the stale one.
  ASSERT_TRUE(EncryptedStore(secrets_path(data.data()), {{"provider:openai", "sk"}}).save(right.view()));
  EXPECT_TRUE(key_matches_instance(data.data(), right.view()));
  EXPECT_FALSE(key_matches_instance(data.data(), stale.view()));
  // A check file, once there, is what decides.
  write_file(key_check_path(data.data()), encrypt_bytes("something else", right.view()));
  // The check file opens with this key but holds the wrong content, and that alone refuses it. The
  // secrets file, which still matches, is no longer consulted as a second chance.
  EXPECT_FALSE(key_matches_instance(data.data(), right.view()));
}

}  // namespace
}  // namespace quillmere::crypto
