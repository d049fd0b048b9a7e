#include "chat_stream_mock/mock_streams.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "app/headless_app_handle.h"
#include "cancel_session/commands.h"
#include "program/modules.h"
#include "support/command_driver.h"

namespace quillmere::chat_stream_mock {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// Calls the commands through their glue as the window does, on a headless handle, and waits a
// bounded time for answers that come later.
class MockStreams : public ::testing::Test {
 protected:
  void SetUp() override {
    program::register_module_commands(table_, "chat_stream_mock");
    program::register_module_commands(table_, "cancel_session");
  }

  std::future<app::CommandAnswer> start(const std::string& name, Json args) {
    return quillmere::testing::start_command(table_, handle_, name, args);
  }
  static app::CommandAnswer wait(std::future<app::CommandAnswer>& f, std::chrono::seconds limit = 10s) {
    if (f.wait_for(limit) != std::future_status::ready) return {false, "no answer in time"};
    return f.get();
  }
  // The messages of channel `id`, in arrival order.
  std::vector<Json> messages(app::ChannelId id) const {
    std::vector<Json> out;
    for (const auto& r : handle_->records())
      if (r.channel == id) out.push_back(r.payload);
    return out;
  }

  app::CommandTable table_;
  std::shared_ptr<app::HeadlessAppHandle> handle_ = std::make_shared<app::HeadlessAppHandle>();
};

TEST_F(MockStreams, TheMockStreamPlaysTheWholeAnswer) {
  auto f = start("dev_chat_stream_mock", {{"targetRate", 5000}, {"onStream", "__CHANNEL__:1"}});
  auto a = wait(f);
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(a.value, nullptr);
  const auto got = messages(1);
  ASSERT_EQ(got.size(), 1u + 100u + 4u + 2u);
  EXPECT_EQ(got[0], Json({{"kind", "thinking"}, {"content", "Let me think about this carefully. "}}));
  EXPECT_EQ(got[1], Json({{"kind", "text"}, {"content", "Lorem"}}));
  EXPECT_EQ(got[2], Json({{"kind", "text"}, {"content", " ipsum"}}));
  // After the 20th text delta the second sentence.
  EXPECT_EQ(got[21], Json({{"kind", "thinking"}, {"content", "I should break the task down into smaller steps. "}}));
  std::string text;
  int thinking = 0;
  for (const auto& m : got) {
    if (m["kind"] == "text") text += m["content"].get<std::string>();
    if (m["kind"] == "thinking") ++thinking;
  }
  EXPECT_EQ(thinking, 5);
  EXPECT_TRUE(text.starts_with("Lorem ipsum dolor sit amet,"));
  EXPECT_TRUE(text.ends_with("dicta sunt explicabo"));
  EXPECT_EQ(got[got.size() - 2], Json({{"kind", "usage"}, {"prompt", 120}, {"completion", 100}}));
  EXPECT_EQ(got.back(), Json({{"kind", "turn_done"}}));
}

TEST_F(MockStreams, TheRateIsClampedAndSetsThePause) {
  // Rate 3: 333 ms between deltas; the first delta comes at once and the second after the pause.
  // The clock starts before the command, so a test thread that is slow to get going again after
  // the call cannot make the pause look shorter than it was.
  const auto t0 = std::chrono::steady_clock::now();
  auto f = start("dev_chat_stream_mock", {{"targetRate", 3}, {"onStream", "__CHANNEL__:2"}});
  while (messages(2).size() < 2 && std::chrono::steady_clock::now() - t0 < 5s) std::this_thread::sleep_for(5ms);
  const auto gap = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(gap, 300ms);
  EXPECT_LT(gap, 3s);
  EXPECT_FALSE(wait(f, 0s).ok) << "answered before the stream ended";
}

TEST_F(MockStreams, AStallWithoutTimeSendsItsErrorAndTurnDoneAtOnce) {
  auto f = start("dev_chat_stream_mock_stall", {{"deathMs", 0}, {"onStream", "__CHANNEL__:3"}});
  auto a = wait(f);
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(messages(3), (std::vector<Json>{
                             {{"kind", "error"}, {"code", "provider_error"},
                              {"message", "the connection died before the model answered"}},
                             {{"kind", "turn_done"}}}));
}

TEST_F(MockStreams, ACancelledStallAnswersAtOnceWithOneAbortDeltaAndNothingAfter) {
  const std::size_t others = running_mock_streams();  // streams of earlier tests still playing
  auto f = start("dev_chat_stream_mock_stall",
                 {{"requestId", "stall-1"}, {"deathMs", 400}, {"onStream", "__CHANNEL__:4"}});
  auto c = start("cancel_chat_session", {{"requestId", "stall-1"}});
  ASSERT_TRUE(wait(c).ok);
  ASSERT_EQ(f.wait_for(0s), std::future_status::ready) << "the cancel did not answer the stall at once";
  EXPECT_TRUE(f.get().ok);
  // The worker sleeps out its stall time and then ends without sending.
  const auto t0 = std::chrono::steady_clock::now();
  while (running_mock_streams() > others && std::chrono::steady_clock::now() - t0 < 5s)
    std::this_thread::sleep_for(5ms);
  ASSERT_LE(running_mock_streams(), others);
  EXPECT_EQ(messages(4),
            (std::vector<Json>{{{"kind", "error"}, {"code", "aborted"}, {"message", "User aborted"}}}));
  EXPECT_TRUE(cancel_session::abort_registry().no_chat_run_active());
}

// A second stall under the same id ends the first as cancelled; the first's release leaves the
// second registered, so the second runs on and can still be cancelled itself.
TEST_F(MockStreams, ASecondStallUnderTheSameIdEndsOnlyTheFirst) {
  auto first = start("dev_chat_stream_mock_stall",
                     {{"requestId", "stall-2"}, {"deathMs", 5000}, {"onStream", "__CHANNEL__:5"}});
  auto second = start("dev_chat_stream_mock_stall",
                      {{"requestId", "stall-2"}, {"deathMs", 5000}, {"onStream", "__CHANNEL__:6"}});
  ASSERT_TRUE(wait(first, 1s).ok);
  EXPECT_EQ(messages(5).size(), 1u);
  EXPECT_EQ(second.wait_for(100ms), std::future_status::timeout) << "the second stall was ended too";
  ASSERT_TRUE(wait(*std::make_unique<std::future<app::CommandAnswer>>(
                       start("cancel_chat_session", {{"requestId", "stall-2"}})))
                  .ok);
  ASSERT_TRUE(wait(second, 1s).ok);
  EXPECT_EQ(messages(6),
            (std::vector<Json>{{{"kind", "error"}, {"code", "aborted"}, {"message", "User aborted"}}}));
}

}  // namespace
}  // namespace quillmere::chat_stream_mock
