// The sessions list of the page follows the store through "qm-chat-session-changed": each command
// that changes a session's entry says what changed, and a call that changed nothing says nothing.
#include <gtest/gtest.h>

#include "chat_store/session_events.h"
#include "program/modules.h"
#include "store_fixture.h"
#include "support/command_driver.h"

namespace quillmere::chat_store {
namespace {

using Json = nlohmann::json;
constexpr std::string_view kSessionEvent = app::events::ChatSessionChanged::kName;

class SessionEvents : public testing::StoreTest, public quillmere::testing::CommandDriver {
 protected:
  void SetUp() override {
    testing::StoreTest::SetUp();
    program::register_module_commands(table_, "chat_store");
    program::register_module_commands(table_, "agents");
  }
  // The payloads of the session events sent so far, in order.
  std::vector<Json> changes() const {
    std::vector<Json> out;
    for (const auto& r : handle_->records())
      if (r.event == kSessionEvent) out.push_back(r.payload);
    return out;
  }
  static Json req(Json body) { return Json{{"req", std::move(body)}}; }
  // The payload of one change; the values that do not belong to it are null.
  static Json change(const char* kind, Json label = nullptr, Json archived = nullptr, Json workspace = nullptr) {
    return Json{{"session_id", "chat-7"}, {"change", kind}, {"label", std::move(label)}, {"archived", std::move(archived)},
                {"workspace_id", std::move(workspace)}};
  }
};

TEST_F(SessionEvents, EachChangeOfASessionIsAnnouncedWithWhatChanged) {
  const Json new_chat = req({{"session_id", "chat-7"}, {"agentname", "ava"}, {"label", "Chat with Ava"}});
  struct Step {
    const char* command;
    Json args;
    Json payload;  // null: no event
  };
  const std::vector<Step> steps = {
      {"ensure_chat_session", new_chat, change("created")},
      // The session exists now: ensuring it again changes nothing.
      {"ensure_chat_session", new_chat, nullptr},
      {"persist_user_message", req({{"session_id", "chat-7"}, {"content", "hi"}, {"id", "u1"}}), nullptr},
      {"persist_assistant_message", req({{"session_id", "chat-7"}, {"content", "hello"}, {"id", "a1"}}),
       change("answered")},
      // The same answer stored twice is kept once, and announced once.
      {"persist_assistant_message", req({{"session_id", "chat-7"}, {"content", "hello"}, {"id", "a1"}}), nullptr},
      {"rename_chat_session", req({{"session_id", " chat-7 "}, {"new_title", "  Rome in three days "}}),
       change("renamed", "Rome in three days")},
      {"archive_chat_session", req({{"session_id", "chat-7"}, {"archived", true}}),
       change("archived", nullptr, true)},
      {"truncate_chat_session", req({{"session_id", "chat-7"}, {"before_ts", "0"}}),
       change("truncated")},
      // A failure announces nothing.
      {"rename_chat_session", req({{"session_id", "missing"}, {"new_title", "x"}}), nullptr},
      {"delete_chat_session", Json{{"sessionId", "chat-7"}}, change("deleted")},
      {"delete_chat_session", Json{{"sessionId", "chat-7"}}, nullptr},
  };
  std::size_t seen = 0;
  for (const Step& step : steps) {
    call(step.command, step.args);
    const auto now = changes();
    if (step.payload.is_null()) {
      EXPECT_EQ(now.size(), seen) << step.command << " " << step.args.dump();
    } else {
      ASSERT_EQ(now.size(), seen + 1) << step.command << " " << step.args.dump();
      EXPECT_EQ(now.back(), step.payload) << step.command;
      EXPECT_TRUE(app::payload_fits_catalog(kSessionEvent, now.back())) << step.command;
    }
    seen = now.size();
  }
}

}  // namespace
}  // namespace quillmere::chat_store
