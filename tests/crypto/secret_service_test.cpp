// The keyring cache against the real desktop Secret Service (gnome-keyring on a private
// session bus, see CMakeLists.txt). Skips when no Secret Service answers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "crypto/key_cache.h"
#include "crypto/password.h"
#include "crypto/secret_service_keyring.h"

namespace quillmere::crypto {
namespace {

TEST(SecretService, CachesReplacesAndClearsTheMasterKey) {
  SecretServiceKeyring keyring;
  const std::string device = generate_device_id();
  // The harness starts the keyring daemon just before this test; the daemon makes its login
  // collection a moment after it returns (longer on a busy machine), so a keyring that is starting
  // is waited for before the test gives up on it.
  const auto wait = std::getenv("QM_TEST_KEYRING_STARTED") ? std::chrono::seconds(30) : std::chrono::seconds(0);
  const auto until = std::chrono::steady_clock::now() + wait;
  auto probe = keyring.set_password("quillmere.test.probe", device, "probe");
  while (!probe && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    probe = keyring.set_password("quillmere.test.probe", device, "probe");
  }
  if (!probe) GTEST_SKIP() << "no Secret Service answers: " << probe.error();
  (void)keyring.delete_password("quillmere.test.probe", device);

  MasterKey a, b;
  for (size_t i = 0; i < kKeySize; ++i) {
    a.data()[i] = static_cast<std::uint8_t>(i);
    b.data()[i] = static_cast<std::uint8_t>(255 - i);
  }
  ASSERT_TRUE(cache_master_key_for_device(keyring, a.view(), device));
  auto stored = keyring.get_password(kKeyringService, device);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(stored->size(), 44u);
  auto back = try_cached_master_key(keyring, device);
  ASSERT_TRUE(back);
  EXPECT_TRUE(keys_equal(back->view(), a.view()));

  ASSERT_TRUE(cache_master_key_for_device(keyring, b.view(), device));
  EXPECT_TRUE(keys_equal(try_cached_master_key(keyring, device)->view(), b.view()));
  EXPECT_FALSE(try_cached_master_key(keyring, device + "-other"));

  EXPECT_TRUE(clear_cached_master_key(keyring, device));
  EXPECT_FALSE(try_cached_master_key(keyring, device));
  EXPECT_TRUE(clear_cached_master_key(keyring, device));
}

}  // namespace
}  // namespace quillmere::crypto
