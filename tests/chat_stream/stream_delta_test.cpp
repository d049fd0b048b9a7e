/*
 * Checks the written form of stream deltas and the sinks that carry them, from plain encoding up
 * to delivery on an app channel. One table of deltas with their exact texts serves both the
 * encoder test and the channel test. The mute tests wrap a recording sink, or a real channel sink,
 * in a muting one whose copies share a flag, then compare what arrived before and after the mute.
 * Threaded tests join their senders before reading the results.
 */
#include "chat_stream/stream_delta.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include <thread>
#include <vector>

#include "app/headless_app_handle.h"

namespace quillmere::chat_stream {
namespace {

// Each kind with its written form: "kind" first, then the kind's fields in order, all present.
struct WrittenForm {
  StreamDelta delta;
  const char* text;
};
// The table is built once and handed out by reference, so the channel test can match its records
// to these entries by index.
const std::vector<WrittenForm>& written_forms() {
  static const std::vector<WrittenForm> cases = {
      {TextDelta{"Hi \"x\""}, R"({"kind":"text","content":"Hi \"x\""})"},
      {ThinkingDelta{"hm"}, R"({"kind":"thinking","content":"hm"})"},
      {ToolCallStart{"c1", "read_file"}, R"({"kind":"tool_call_start","id":"c1","name":"read_file"})"},
      {ToolCallDelta{"c1", "{\"p"}, R"({"kind":"tool_call_delta","id":"c1","args_delta":"{\"p"})"},
      {ToolCallEnd{"c1"}, R"({"kind":"tool_call_end","id":"c1"})"},
      {UsageDelta{120, 100}, R"({"kind":"usage","prompt":120,"completion":100})"},
      {UsageDelta{UINT64_MAX, 0}, R"({"kind":"usage","prompt":18446744073709551615,"completion":0})"},
      {TurnDone{}, R"({"kind":"turn_done"})"},
      {aborted_delta(), R"({"kind":"error","code":"aborted","message":"User aborted"})"},
      {LanePhase{"local", "prefilling", 3, 4000},
       R"({"kind":"lane_phase","lane":"local","phase":"prefilling","progress":3,"n_tokens":4000})"},
      {LanePhase{"local", "prefilling", std::nullopt, 0},
       R"({"kind":"lane_phase","lane":"local","phase":"prefilling","progress":null,"n_tokens":0})"},
      {LanePhase{"local", "prefilling", std::nullopt, std::nullopt},
       R"({"kind":"lane_phase","lane":"local","phase":"prefilling","progress":null,"n_tokens":null})"},
      {RetryWait{2, 10000, "rate_limited", 4},
       R"({"kind":"retry_wait","attempt":2,"delay_ms":10000,"reason":"rate_limited","max_attempts":4})"},
  };
  return cases;
}

TEST(StreamDelta, EveryKindIsWrittenWithKindFirstAndEveryField) {
  for (const auto& c : written_forms()) {
    EXPECT_EQ(delta_text(c.delta), c.text);
    // The text reads back as the same delta.
    auto back = codec::decode_text<StreamDelta>(c.text);
    // Stops here on a failed decode, because the next line dereferences the result.
    ASSERT_TRUE(back) << back.error();
    // Deltas are compared through their text, so a field lost in decoding shows up as a different
    // string.
    EXPECT_EQ(delta_text(*back), c.text);
  }
}

// Records what reaches it; can be told to fail like a channel whose page has gone.
class RecordingSink : public StreamSink {
 public:
  SendResult send(StreamDelta delta) override {
    std::lock_guard lock(mutex);
    // A failing send returns before recording, so got holds only deltas that were accepted.
    if (fail) return std::unexpected(std::string("channel closed"));
    got.push_back(delta_text(delta));
    return {};
  }
  // Guards got during sends; the tests read got directly, which needs every sending thread to have
  // been joined.
  std::mutex mutex;
  bool fail = false;
  std::vector<std::string> got;
};

TEST(MutedSink, PassesUntilMutedThenDropsOnEveryCopyAndSucceeds) {
  auto inner = std::make_shared<RecordingSink>();
  auto flag = make_mute_flag();
  MutedSink a(inner, flag);
  MutedSink b = a;
  EXPECT_TRUE(a.send(TextDelta{"one"}));
  EXPECT_TRUE(b.send(TextDelta{"two"}));
  flag->store(true);
  // A dropped delta still reports success, so a sender cannot tell from the result that it was
  // muted.
  EXPECT_TRUE(a.send(TextDelta{"three"}));
  EXPECT_TRUE(b.send(TurnDone{}));
  EXPECT_EQ(inner->got, (std::vector<std::string>{R"({"kind":"text","content":"one"})",
                                                  R"({"kind":"text","content":"two"})"}));
}

TEST(MutedSink, InnerFailureIsReturnedUntilMutedAndNeverAfter) {
  auto inner = std::make_shared<RecordingSink>();
  inner->fail = true;
  auto flag = make_mute_flag();
  MutedSink sink(inner, flag);
  auto r = sink.send(TextDelta{"x"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "channel closed");
  // The inner sink still fails from here on, so the success below shows that a muted send does not
  // reach it.
  flag->store(true);
  EXPECT_TRUE(sink.send(TextDelta{"x"}));
}

// The owner's last delta and the mute are one step: a sender busy on another thread (a copy of the
// sink, as the turn holds) gets nothing in after the last delta, and a second mute sends nothing.
TEST(MutedSink, NoSendOfAnotherThreadFollowsTheLastDeltaBeforeTheMute) {
  const std::string last = delta_text(aborted_delta());
  // The outcome depends on thread timing, so the race is repeated with fresh sinks each round.
  for (int round = 0; round < 100; ++round) {
    auto inner = std::make_shared<RecordingSink>();
    MutedSink owner(inner, make_mute_flag());
    MutedSink turn = owner;
    std::atomic<bool> sending{false};
    std::thread sender([&] {
      for (int i = 0; i < 2000; ++i) {
        (void)turn.send(TextDelta{"x"});
        // Set only after a send has returned, so the owner's mute comes after at least one
        // recorded delta and usually lands amid the rest.
        sending = true;
      }
    });
    while (!sending) std::this_thread::yield();
    owner.mute_after(aborted_delta());
    owner.mute_after(aborted_delta());
    sender.join();
    ASSERT_FALSE(inner->got.empty());
    EXPECT_EQ(inner->got.back(), last) << "round " << round;
    EXPECT_EQ(std::count(inner->got.begin(), inner->got.end(), last), 1) << "round " << round;
    EXPECT_TRUE(turn.muted());
  }
}

// The page's channel gets every delta in exactly its written form: the keys keep their order.
TEST(ChannelSink, EveryKindReachesTheChannelInItsWrittenForm) {
  auto handle = std::make_shared<app::HeadlessAppHandle>();
  ChannelSink sink(app::Channel(handle, app::ChannelRef{1, 3}));
  for (const auto& c : written_forms()) ASSERT_TRUE(sink.send(c.delta));
  const auto records = handle->records();
  ASSERT_EQ(records.size(), written_forms().size());
  // Comparing dumped text makes key order count, which comparing parsed JSON objects would not.
  for (std::size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i].message.dump(), written_forms()[i].text);
}

TEST(ChannelSink, DeliversInOrderFromSeveralThreadsAndNothingAfterTheMute) {
  auto handle = std::make_shared<app::HeadlessAppHandle>();
  app::Channel channel(handle, app::ChannelRef{1, 7});
  auto flag = make_mute_flag();
  MutedSink sink(std::make_shared<ChannelSink>(channel), flag);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // The value carries both thread and position: thread 2's eighth delta is 2007, which splits
      // below into 2007 / 1000 = 2 and 2007 % 1000 = 7.
      for (int i = 0; i < 50; ++i) sink.send(TextDelta{std::to_string(t * 1000 + i)});
    });
  for (auto& t : threads) t.join();
  // The owner's abort delta goes straight to the channel, then the run is muted.
  ChannelSink(channel).send(aborted_delta());
  flag->store(true);
  sink.send(TurnDone{});

  // Starts at -1 so that each thread's first value, 0, counts as an increase.
  std::vector<int> last(4, -1);
  std::size_t count = 0;
  nlohmann::json final_message;
  for (const auto& r : handle->records()) {
    ASSERT_EQ(r.channel, 7u);
    ++count;
    final_message = r.payload;
    // The abort delta has no content to parse, so it is counted and kept as the final message but
    // skips the order check.
    if (r.payload["kind"] != "text") continue;
    int v = std::stoi(r.payload["content"].get<std::string>());
    EXPECT_GT(v % 1000, last[v / 1000]) << "a thread's deltas arrived out of order";
    last[v / 1000] = v % 1000;
  }
  // Four threads with 50 deltas each give 200, plus the abort delta; a turn_done that slipped past
  // the mute would make it 202.
  EXPECT_EQ(count, 201u);
  EXPECT_EQ(final_message, nlohmann::json::parse(R"({"kind":"error","code":"aborted","message":"User aborted"})"));
}

}  // namespace
}  // namespace quillmere::chat_stream
