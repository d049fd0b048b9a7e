// The records a streamed chat turn reports to the page, and the sinks they are written through.
//
// A StreamDelta is written as one compact JSON object whose first key is "kind", followed by the
// kind's own fields in declared order; every field is always present (an unknown optional value as
// null):
//   {"kind":"text","content":"Hi"}   {"kind":"usage","prompt":120,"completion":100}
//   {"kind":"turn_done"}             {"kind":"lane_phase","lane":"local","phase":"prefilling","progress":null,"n_tokens":0}
//   {"kind":"retry_wait","attempt":1,"delay_ms":3000,"reason":"rate_limited","max_attempts":4}
//
// Producers ignore what send() returns: a dropped or failed delivery never stops a stream.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "app/channel.h"
#include "codec/record.h"
#include "codec/tagged.h"

namespace quillmere::chat_stream {

struct TextDelta {
  std::string content;
};
struct ThinkingDelta {
  std::string content;
};
struct ToolCallStart {
  std::string id;
  std::string name;
};
struct ToolCallDelta {
  std::string id;
  std::string args_delta;
};
struct ToolCallEnd {
  std::string id;
};
struct UsageDelta {
  std::uint64_t prompt = 0;
  std::uint64_t completion = 0;
};
struct TurnDone {};
struct ErrorDelta {
  std::string code;
  std::string message;
};
struct LanePhase {
  std::string lane;
  std::string phase;
  std::optional<std::uint8_t> progress;
  std::optional<std::uint64_t> n_tokens;
};

// The provider call failed and the turn waits `delay_ms` before it asks again; `attempt` is the
// attempt that failed (1 for the first) of `max_attempts`. `reason` says why it failed:
// "rate_limited" (HTTP 429), "server_error" (another HTTP error worth asking again),
// "unreachable" (no connection to the provider) or "interrupted" (the answer broke off before it
// began). The page shows why the turn waits, for how long, and which attempt comes next.
struct RetryWait {
  std::uint32_t attempt = 0;
  std::uint64_t delay_ms = 0;
  std::string reason;
  std::uint32_t max_attempts = 0;
};

using StreamDelta = std::variant<TextDelta, ThinkingDelta, ToolCallStart, ToolCallDelta, ToolCallEnd, UsageDelta,
                                 TurnDone, ErrorDelta, LanePhase, RetryWait>;

// The delta a run's owner sends when it has answered an abort.
inline StreamDelta aborted_delta() { return ErrorDelta{"aborted", "User aborted"}; }

// The written form described above.
std::string delta_text(const StreamDelta& delta);
// The "kind" name of a delta.
std::string_view delta_kind(const StreamDelta& delta);

using SendResult = std::expected<void, std::string>;

class StreamSink {
 public:
  virtual ~StreamSink() = default;
  virtual SendResult send(StreamDelta delta) = 0;
};
using StreamSinkPtr = std::shared_ptr<StreamSink>;

// The page's per-call channel.
class ChannelSink final : public StreamSink {
 public:
  explicit ChannelSink(app::Channel channel) : channel_(std::move(channel)) {}
  SendResult send(StreamDelta delta) override;

 private:
  app::Channel channel_;
};

// A run's mute switch shared by every copy of its sink. Only ever set, never cleared.
using MuteFlag = std::shared_ptr<std::atomic<bool>>;
inline MuteFlag make_mute_flag() { return std::make_shared<std::atomic<bool>>(false); }

// Passes deltas to the inner sink until the flag is set; from then on every send succeeds,
// delivers nothing and logs one info line naming the kind. Copies share the inner sink, the flag
// and the gate their sends pass one at a time.
class MutedSink final : public StreamSink {
 public:
  MutedSink(StreamSinkPtr inner, MuteFlag muted)
      : inner_(std::move(inner)), muted_(std::move(muted)), gate_(std::make_shared<std::mutex>()) {}
  SendResult send(StreamDelta delta) override;
  bool muted() const { return muted_->load(std::memory_order_relaxed); }

  // Sends `last` to the inner sink and mutes in one step: a send of another thread is either
  // delivered before `last` or dropped, so `last` is the final delta the inner sink gets from
  // any copy. Nothing is sent when the sink is muted already.
  void mute_after(StreamDelta last);

 private:
  StreamSinkPtr inner_;
  MuteFlag muted_;
  std::shared_ptr<std::mutex> gate_;
};

}  // namespace quillmere::chat_stream

namespace quillmere::codec {

template <>
struct RecordTraits<chat_stream::TextDelta> {
  static constexpr std::string_view name = "StreamDelta::Text";
  static constexpr auto fields = std::tuple{field("content", &chat_stream::TextDelta::content)};
};
template <>
struct RecordTraits<chat_stream::ThinkingDelta> {
  static constexpr std::string_view name = "StreamDelta::Thinking";
  static constexpr auto fields = std::tuple{field("content", &chat_stream::ThinkingDelta::content)};
};
template <>
struct RecordTraits<chat_stream::ToolCallStart> {
  static constexpr std::string_view name = "StreamDelta::ToolCallStart";
  static constexpr auto fields =
      std::tuple{field("id", &chat_stream::ToolCallStart::id), field("name", &chat_stream::ToolCallStart::name)};
};
template <>
struct RecordTraits<chat_stream::ToolCallDelta> {
  static constexpr std::string_view name = "StreamDelta::ToolCallDelta";
  static constexpr auto fields = std::tuple{field("id", &chat_stream::ToolCallDelta::id),
                                            field("args_delta", &chat_stream::ToolCallDelta::args_delta)};
};
template <>
struct RecordTraits<chat_stream::ToolCallEnd> {
  static constexpr std::string_view name = "StreamDelta::ToolCallEnd";
  static constexpr auto fields = std::tuple{field("id", &chat_stream::ToolCallEnd::id)};
};
template <>
struct RecordTraits<chat_stream::UsageDelta> {
  static constexpr std::string_view name = "StreamDelta::Usage";
  static constexpr auto fields = std::tuple{field("prompt", &chat_stream::UsageDelta::prompt),
                                            field("completion", &chat_stream::UsageDelta::completion)};
};
template <>
struct RecordTraits<chat_stream::TurnDone> {
  static constexpr std::string_view name = "StreamDelta::TurnDone";
  static constexpr auto fields = std::tuple{};
};
template <>
struct RecordTraits<chat_stream::ErrorDelta> {
  static constexpr std::string_view name = "StreamDelta::Error";
  static constexpr auto fields =
      std::tuple{field("code", &chat_stream::ErrorDelta::code), field("message", &chat_stream::ErrorDelta::message)};
};
template <>
struct RecordTraits<chat_stream::LanePhase> {
  static constexpr std::string_view name = "StreamDelta::LanePhase";
  static constexpr auto fields = std::tuple{
      field("lane", &chat_stream::LanePhase::lane), field("phase", &chat_stream::LanePhase::phase),
      field("progress", &chat_stream::LanePhase::progress).optional(),
      field("n_tokens", &chat_stream::LanePhase::n_tokens).optional()};
};
template <>
struct RecordTraits<chat_stream::RetryWait> {
  static constexpr std::string_view name = "StreamDelta::RetryWait";
  static constexpr auto fields = std::tuple{field("attempt", &chat_stream::RetryWait::attempt),
                                            field("delay_ms", &chat_stream::RetryWait::delay_ms),
                                            field("reason", &chat_stream::RetryWait::reason),
                                            field("max_attempts", &chat_stream::RetryWait::max_attempts)};
};
template <>
struct TaggedTraits<chat_stream::StreamDelta> {
  static constexpr std::string_view name = "StreamDelta";
  static constexpr std::string_view tag_key = "kind";
  static constexpr std::array<std::string_view, 10> tags = {
      "text", "thinking", "tool_call_start", "tool_call_delta", "tool_call_end", "usage", "turn_done", "error",
      "lane_phase", "retry_wait"};
};

}  // namespace quillmere::codec
