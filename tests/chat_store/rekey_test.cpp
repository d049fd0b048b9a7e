// A password change over a session of many messages keeps every frame readable.
#include <gtest/gtest.h>

#include "chat_store/action_log.h"
#include "chat_store/messages_file.h"
#include "chat_store/session_files.h"
#include "codec/codec.h"
#include "crypto/auth_store.h"
#include "crypto/key_cache.h"
#include "crypto/keyring.h"
#include "crypto/password.h"
#include "crypto/rekey.h"
#include "store_fixture.h"
#include "support/independent_open.h"

namespace quillmere::chat_store {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::read_file;

// The salt is read from the auth store on disk at the time of the call, so the key depends on when
// this runs as well as on the password. Both results are dereferenced unchecked: write_auth must
// have stored a readable salt first.
crypto::MasterKey key_of(const fs::path& data, const char* password) {
  auto auth = crypto::read_auth(data);
  auto salt = crypto::decode_salt(auth->key_salt);
  return std::move(*crypto::derive_master_key(password, *salt));
}

class PasswordChange : public testing::StoreTest {};

TEST_F(PasswordChange, EveryMessageOfALongSessionReadsBackUnderTheNewPassword) {
  constexpr const char* kNew = "new password";
  const crypto::Salt salt = crypto::random_salt();
  // The salt stored here is the one used for the unlock below. With two different salts, key_of
  // would derive a key that does not fit the files written by this test.
  crypto::AuthStore auth{1, *crypto::hash_password(testing::kPassword), crypto::encode_salt(salt), true,
                         std::nullopt, std::nullopt, "ana", "Ana"};
  ASSERT_TRUE(crypto::write_auth(data(), auth));
  vault_->unlock(std::move(*crypto::derive_master_key(testing::kPassword, salt)));
  ASSERT_TRUE(crypto::write_key_check(data(), key_of(data(), testing::kPassword).view()));

  constexpr int kMessages = 400;
  agents::SessionManifest manifest;
  manifest.session_id = "chat-1";
  manifest.agentname = "ava";
  manifest.label = "L";
  manifest.created_at = "1";
  manifest.updated_at = "2";
  ASSERT_TRUE(save_manifest(session_, manifest));
  ASSERT_TRUE(write_user_side_index(located(), manifest));
  for (int i = 0; i < kMessages; ++i) ASSERT_TRUE(append_message(session_, message(i)));
  std::vector<ActionLogEvent> events;
  for (int i = 0; i < 20; ++i)
    events.push_back(FileChangeResolved{.key = "f" + std::to_string(i), .reverted_on_disk = i % 2 == 0});
  append_action_log_events(session_, events);
  // A torn tail survives the change as it was (the next append cuts it).
  quillmere::testing::write_file(messages_path(session_), read_file(messages_path(session_)) + "\x05");

  // Derived before the change, while the auth store still holds the salt the old key was made
  // with. It is kept to show at the end that the old key no longer opens a frame.
  const crypto::MasterKey old_key = key_of(data(), testing::kPassword);
  crypto::InMemoryKeyring keyring;
  auto changed = crypto::change_master_key(keyring, testing::kPassword, kNew);
  ASSERT_TRUE(changed.has_value()) << changed.error();

  const crypto::MasterKey new_key = key_of(data(), kNew);
  auto all = load_messages(session_);
  ASSERT_TRUE(all.has_value()) << all.error();
  ASSERT_EQ(all->size(), static_cast<size_t>(kMessages));
  for (int i = 0; i < kMessages; ++i) EXPECT_EQ((*all)[i], message(i));
  EXPECT_TRUE(load_manifest(session_).has_value());
  EXPECT_EQ(load_action_log(session_), events);
  ASSERT_TRUE(resolve_session_dir(located(), "chat-1").has_value());

  const std::string bytes = read_file(messages_path(session_));
  const FrameLayout layout = scan_frames(bytes);
  ASSERT_EQ(layout.frames.size(), static_cast<size_t>(kMessages));
  // The one byte past complete_end is the torn "\x05" from above: it belongs to no frame, so the
  // scan still finds 400.
  EXPECT_EQ(bytes.size(), layout.complete_end + 1);
  const std::string_view last = std::string_view(bytes).substr(layout.frames.back().offset, layout.frames.back().length);
  // The last frame is opened straight from the file's bytes with an explicit key, past
  // load_messages and the unlocked vault. It must give the compact JSON of message 399 under the
  // new key and nothing under the old one.
  EXPECT_EQ(quillmere::testing::independent_open(last, new_key.view().data()), codec::write_compact(message(kMessages - 1)));
  EXPECT_EQ(quillmere::testing::independent_open(last, old_key.view().data()), std::nullopt);
  // Appending behind the torn byte must still leave a readable file: 400 messages and this one
  // make 401.
  ASSERT_TRUE(append_message(session_, message(kMessages)));
  EXPECT_EQ(load_messages(session_)->size(), static_cast<size_t>(kMessages + 1));
}

}  // namespace
}  // namespace quillmere::chat_store
