// The five secret commands through the table on a managed vault: locked, unlocked, and their
// argument errors.
#include <gtest/gtest.h>

#include <openssl/rand.h>

#include "app/call_probe.h"
#include "app/worker_pool.h"
#include "crypto/vault.h"
#include "program/modules.h"
#include "support/temp_dir.h"

namespace quillmere::crypto {
namespace {

using app::CommandAnswer;
using app::CommandContext;
using app::CommandTable;
using app::ManagedState;
using app::WorkerPool;

using nlohmann::json;
using quillmere::testing::CallProbe;

// Dispatches commands by name through the table, with the vault handed over in the managed state.
// The vault starts locked, so a test that needs storage calls unlock first.
struct SecretsFixture : ::testing::Test {
  quillmere::testing::TempDataDir dir;
  WorkerPool runtime{"test-rt", 2};
  ManagedState state;
  CommandTable table;
  std::shared_ptr<crypto::MasterKeyVault> vault = std::make_shared<crypto::MasterKeyVault>();

  void SetUp() override {
    program::register_module_commands(table, "crypto");
    // The state shares this vault with the fixture, so an unlock made by the test is seen by the
    // commands dispatched after it.
    state.manage("vault", vault);
  }
  // A random key is enough, since a test writes and reads its secrets file under the same unlocked
  // vault.
  void unlock() {
    crypto::MasterKey key;
    RAND_bytes(key.data(), crypto::kKeySize);
    vault->unlock(std::move(key));
  }
  // Sends the arguments as JSON text and blocks until the probe has the answer. A missing answer
  // is recorded as a failure and replaced by a default CommandAnswer, so the caller's own checks
  // still run.
  CommandAnswer call(const std::string& name, const json& args) {
    CallProbe probe;
    EXPECT_TRUE(table.dispatch(probe.call(name, args.dump()), CommandContext{nullptr, &state, &runtime}));
    auto answer = probe.wait();
    EXPECT_TRUE(answer);
    return answer.value_or(CommandAnswer{});
  }
};

TEST_F(SecretsFixture, LockedVaultRefusesEveryCommand) {
  // Both members are present for all five commands, so a refusal below comes from the locked vault
  // and not from a missing argument.
  const json args = {{"key", "provider:openai"}, {"value", "sk-1"}};
  for (auto name : {"set_secret", "get_secret", "has_secret", "delete_secret", "get_masked_secret"}) {
    auto a = call(name, args);
    EXPECT_FALSE(a.ok) << name;
    EXPECT_EQ(a.value, "Instance is locked — master key not available.") << name;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.data() / "user/settings/secrets.enc"));
}

TEST_F(SecretsFixture, UnlockedVaultStoresReadsMasksAndDeletes) {
  unlock();
  EXPECT_EQ(call("get_secret", {{"key", "provider:openai"}}).value, nullptr);
  EXPECT_EQ(call("has_secret", {{"key", "provider:openai"}}).value, false);
  // A member "vault" in the payload is ignored: the vault always comes from the managed state.
  auto set = call("set_secret", {{"key", "provider:openai"}, {"value", "sk-abcdefgh"}, {"vault", "x"}});
  EXPECT_TRUE(set.ok);
  EXPECT_EQ(set.value, nullptr);
  EXPECT_TRUE(std::filesystem::exists(dir.data() / "user/settings/secrets.enc"));
  EXPECT_EQ(call("get_secret", {{"key", "provider:openai"}}).value, "sk-abcdefgh");
  EXPECT_EQ(call("has_secret", {{"key", "provider:openai"}}).value, true);
  // The value has 11 characters: the first three and the last three stay, and the five between
  // become four bullets.
  EXPECT_EQ(call("get_masked_secret", {{"key", "provider:openai"}}).value, "sk-••••fgh");
  // Delete answers whether an entry was there, so repeating it gives false.
  EXPECT_EQ(call("delete_secret", {{"key", "provider:openai"}}).value, true);
  EXPECT_EQ(call("delete_secret", {{"key", "provider:openai"}}).value, false);
  EXPECT_EQ(call("get_masked_secret", {{"key", "provider:openai"}}).value, nullptr);
}

TEST_F(SecretsFixture, ArgumentErrorsNameKeyAndCommand) {
  unlock();
  EXPECT_EQ(call("get_masked_secret", json::object()).value,
            "invalid args `key` for command `get_masked_secret`: command get_masked_secret missing required key key");
  // With a valid key the error moves on to `value`: first absent, then an integer where a string
  // is needed.
  EXPECT_EQ(call("set_secret", {{"key", "k"}}).value,
            "invalid args `value` for command `set_secret`: command set_secret missing required key value");
  EXPECT_EQ(call("set_secret", {{"key", "k"}, {"value", 5}}).value,
            "invalid args `value` for command `set_secret`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(call("has_secret", {{"key", "k"}}).value, false);  // nothing was stored by the failed set
}

TEST(SecretCommands, WithoutAManagedVaultTheStateErrorIsAnswered) {
  CommandTable table;
  program::register_module_commands(table, "crypto");
  // The command is registered but the state holds no vault, so the error comes back through the
  // probe as the answer's value.
  ManagedState empty;
  CallProbe probe;
  table.dispatch(probe.call("get_secret", R"({"key":"k"})"), CommandContext{nullptr, &empty, nullptr});
  EXPECT_TRUE(probe.wait()->value.get<std::string>().starts_with("state not managed for field `vault` on command `get_secret`"));
}

}  // namespace
}  // namespace quillmere::crypto
