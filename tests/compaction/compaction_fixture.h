// A data directory with an unlocked vault, a chat session "s1" of agent "ava" and a custom
// OpenAI-compatible provider served by a loopback stand-in whose answers the test scripts.
#pragma once

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agents/test_vault.h"
#include "chat_store/session_commands.h"
#include "chat_store/session_paths.h"
#include "chat_store/store_hooks.h"
#include "providers/custom_commands.h"
#include "support/fake_providers.h"
#include "support/temp_dir.h"

namespace quillmere::compaction::testing {

// Puts a test's own function behind a local HTTP provider and prepares a session for the command
// under test. SetUp starts the server, registers its address as a provider and creates the
// session, so provider_id_ and session_ are empty before it. Requests then run the function set by
// answer_with, while persist fills the session.
class ProviderSessionTest : public ::testing::Test {
 public:
  // What the model answers, by the request's position (0 = first call of the test).
  using Answer = std::function<quillmere::testing::Reply(int call, const nlohmann::json& body)>;

 protected:
  void SetUp() override {
    chat_store::install_store_hooks();
    fake_ = std::make_unique<quillmere::testing::FakeProvider>(
        quillmere::testing::FakeDialect::kOpenAi, "sk-test",
        [this](const nlohmann::json& body, const quillmere::testing::RecordedRequest&) {
          int call;
          Answer answer;
          {
            // The lock covers only taking the number and copying the function. The answer runs
            // outside it, so a slow one does not block answer_with.
            std::lock_guard lock(mutex_);
            call = calls_++;
            answer = answer_;
          }
          return answer(call, body);
        });
    auto made = providers::create_custom_provider({"Loop", fake_->base_url(), "openai", "sk-test", {}, {}});
    ASSERT_TRUE(made) << made.error();
    provider_id_ = made->provider_id;
    ASSERT_TRUE(chat_store::ensure_chat_session({.session_id = "s1", .agentname = "ava", .label = "Plan"}).ok);
    session_ = chat_store::session_dir(dir_.located(), "ava", "s1");
  }

  // Takes effect from the next request. The call number is not reset, so it keeps counting from
  // the start of the test.
  void answer_with(Answer answer) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
  }
  static quillmere::testing::Reply text(const std::string& content) {
    return quillmere::testing::FakeProvider::openai_answer({{"role", "assistant"}, {"content", content}});
  }
  // `n` messages alternating user and assistant, with ids m0, m1, ...
  void persist(int n, const std::string& prefix = "message") {
    for (int i = 0; i < n; ++i) {
      const std::string content = prefix + " " + std::to_string(i);
      // Ids run on across calls while the text and the roles start over: persist(5) then
      // persist(1) stores m5 as a user message reading "message 0".
      const std::string id = "m" + std::to_string(next_id_++);
      auto r = i % 2 == 0 ? chat_store::persist_user_message({.session_id = "s1", .content = content, .id = id})
                          : chat_store::persist_assistant_message({.session_id = "s1", .content = content, .id = id});
      ASSERT_TRUE(r.ok);
    }
  }
  const std::filesystem::path& data() const { return dir_.data(); }

  quillmere::testing::TempDataDir dir_;
  agents::testing::TestVault vault_{9};
  std::unique_ptr<quillmere::testing::FakeProvider> fake_;
  std::string provider_id_;
  std::filesystem::path session_;
  std::mutex mutex_;
  // Gives an unscripted request a recognisable reply; calling an empty std::function would throw.
  Answer answer_ = [](int, const nlohmann::json&) { return text("unset"); };
  int calls_ = 0;
  int next_id_ = 0;
};

}  // namespace quillmere::compaction::testing
