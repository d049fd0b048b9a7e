#include "office_bridge/queue.h"

#include <thread>

#include <gtest/gtest.h>

namespace quillmere::office_bridge {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

std::optional<json> next_frame(FrameReceiver& r, std::chrono::milliseconds wait = 2s) {
  std::string frame;
  if (r.receive(frame, wait) != FrameChannel::Wait::kFrame) return std::nullopt;
  EXPECT_TRUE(frame.starts_with("data: ") && frame.ends_with("\n\n")) << frame;
  return json::parse(frame.substr(6, frame.size() - 8));
}

TEST(BridgeQueue, WireFormOfACommand) {
  EXPECT_EQ(sse_line({"00000000000000ab", "word_get_text", json{{"max_chars", 5}}}),
            "data: {\"cmd_id\":\"00000000000000ab\",\"op\":\"word_get_text\",\"params\":{\"max_chars\":5}}\n\n");
  EXPECT_EQ(command_json({"0000000000000001", "path_state", nullptr}), R"({"cmd_id":"0000000000000001","op":"path_state"})");
  for (int i = 0; i < 200; ++i) {
    const auto id = new_cmd_id();
    ASSERT_EQ(id.size(), 16u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
  }
}

TEST(BridgeQueue, QueuedCallIsAnsweredByTheFirstStreamThatConnects) {
  BridgeState q;
  std::variant<json, CallError> outcome;
  std::thread caller([&] { outcome = q.call("word_get_text", json::object(), std::nullopt, 10s); });
  while (q.undelivered_len() == 0) std::this_thread::sleep_for(1ms);
  auto [id, receiver] = q.connect_stream("doc-1");
  auto frame = next_frame(receiver);
  ASSERT_TRUE(frame);
  EXPECT_EQ((*frame)["op"], "word_get_text");
  EXPECT_EQ(q.undelivered_len(), 0u);
  EXPECT_TRUE(q.deliver_result((*frame)["cmd_id"], {true, json{{"count", 3}}}));
  // The same result a second time finds nobody waiting.
  EXPECT_FALSE(q.deliver_result((*frame)["cmd_id"], {true, json{{"count", 3}}}));
  caller.join();
  ASSERT_TRUE(std::holds_alternative<json>(outcome));
  EXPECT_EQ(std::get<json>(outcome)["count"], 3);
}

TEST(BridgeQueue, TheUntargetedQueueHoldsThirtyTwo) {
  BridgeState q;
  for (int i = 0; i < 32; ++i) EXPECT_FALSE(q.route_or_queue({new_cmd_id(), "op", nullptr}, std::nullopt));
  auto full = q.route_or_queue({new_cmd_id(), "op", nullptr}, std::nullopt);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->text(), "command queue full (32 pending)");
  EXPECT_EQ(q.undelivered_len(), 32u);
  auto r = q.call("x", nullptr, std::nullopt, 10ms);
  ASSERT_TRUE(std::holds_alternative<CallError>(r));
  EXPECT_EQ(std::get<CallError>(r).text(), "enqueue failed: command queue full (32 pending)");
}

TEST(BridgeQueue, RoutingByDocument) {
  BridgeState q;
  auto [a, ra] = q.connect_stream(std::nullopt);
  auto [b, rb] = q.connect_stream("doc");
  auto [c, rc] = q.connect_stream("doc");
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 2u);
  EXPECT_EQ(c, 3u);
  // Targeted at a document nobody announced: refused at once and never queued.
  auto none = q.route_or_queue({"1", "op", nullptr}, "other");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->text(), "no connector stream for document 'other'");
  EXPECT_EQ(none->debug(), "NoStreamForDocument(\"other\")");
  EXPECT_EQ(q.undelivered_len(), 0u);
  // The older of two streams of one document gets its commands; an untargeted one goes to the
  // oldest stream of all, which announced no document.
  EXPECT_FALSE(q.route_or_queue({"2", "targeted", nullptr}, "doc"));
  EXPECT_FALSE(q.route_or_queue({"3", "untargeted", nullptr}, std::nullopt));
  EXPECT_EQ((*next_frame(rb))["op"], "targeted");
  EXPECT_EQ((*next_frame(ra))["op"], "untargeted");
  EXPECT_FALSE(next_frame(rc, 20ms));
  q.disconnect_stream(a);
  auto [d, rd] = q.connect_stream(std::nullopt);
  EXPECT_EQ(d, 4u);
  EXPECT_EQ(q.stream_count(), 3u);
}

TEST(BridgeQueue, AStreamWhoseReaderWentIsDead) {
  BridgeState q;
  {
    auto [id, receiver] = q.connect_stream("doc");
  }
  auto err = q.route_or_queue({"1", "op", nullptr}, "doc");
  ASSERT_TRUE(err);
  EXPECT_EQ(err->text(), "connector stream is dead");
}

TEST(BridgeQueue, ATimedOutCallLeavesTheQueue) {
  BridgeState q;
  EXPECT_FALSE(q.route_or_queue({"aaaaaaaaaaaaaaaa", "kept", nullptr}, std::nullopt));
  auto r = q.call("given_up", nullptr, std::nullopt, 30ms);
  ASSERT_TRUE(std::holds_alternative<CallError>(r));
  const auto& err = std::get<CallError>(r);
  EXPECT_EQ(err.kind, CallErrorKind::ResultTimeout);
  EXPECT_EQ(err.text(), "connector result timeout \u2014 cmd " + err.cmd_id);
  auto [id, receiver] = q.connect_stream(std::nullopt);
  EXPECT_EQ((*next_frame(receiver))["op"], "kept");
  EXPECT_FALSE(next_frame(receiver, 20ms));
  EXPECT_FALSE(q.deliver_result(err.cmd_id, {true, nullptr}));
}

TEST(BridgeQueue, AFailedResultCarriesTheConnectorsError) {
  BridgeState q;
  auto [id, receiver] = q.connect_stream("doc");
  std::variant<json, CallError> outcome;
  std::thread caller([&] { outcome = q.call("cell_add_sheet", json{{"name", "A"}}, "doc", 10s); });
  auto frame = next_frame(receiver);
  ASSERT_TRUE(frame);
  EXPECT_EQ((*frame)["params"]["name"], "A");
  EXPECT_TRUE(q.deliver_result((*frame)["cmd_id"], {false, json{{"code", "exists"}}}));
  caller.join();
  EXPECT_EQ(std::get<CallError>(outcome).text(), R"(connector op failed: {"code":"exists"})");
}

TEST(BridgeQueue, InventoryIsInConnectionOrder) {
  BridgeState q;
  auto [a, ra] = q.connect_stream("x");
  auto [b, rb] = q.connect_stream(std::nullopt);
  auto inv = q.stream_inventory_ms();
  ASSERT_EQ(inv.size(), 2u);
  EXPECT_EQ(inv[0].doc_id, "x");
  EXPECT_FALSE(inv[1].doc_id);
  EXPECT_LE(inv[0].connected_at_ms, inv[1].connected_at_ms);
  EXPECT_GT(inv[0].connected_at_ms, 0u);
}

}  // namespace
}  // namespace quillmere::office_bridge
