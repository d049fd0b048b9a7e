// The bridge's command queue: the process-wide state between the connectors' command streams and
// the callers that send them commands and wait for results.
//
// Each connector holds one event stream open (StreamConn, tagged with the document it announced).
// A command goes to the oldest stream of its document, to the oldest stream at all when it names
// no document, or into a short queue of untargeted commands when no stream is connected; the
// next stream that connects receives that queue first. A call parks under its command id until
// the connector posts the result or the call's time-out passes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillmere::office_bridge {

inline constexpr std::uint16_t kBridgePort = 47810;
inline constexpr std::size_t kMaxUndelivered = 32;

struct BridgeCommand {
  std::string cmd_id;  // 16 lower-case hex digits
  std::string op;
  nlohmann::json params;  // null leaves the key out of the wire form
};

// The wire JSON of a command: {"cmd_id","op","params"} in that order, params left out when null.
std::string command_json(const BridgeCommand& command);
// "data: " + command_json + "\n\n".
std::string sse_line(const BridgeCommand& command);
// 16 lower-case hex digits of a random 64-bit number, zero-padded.
std::string new_cmd_id();

// The frames of one stream: any number of producers, one reader. The reader waits with a time-out
// and learns when the stream's entry (the only sender) has gone.
class FrameChannel {
 public:
  // False when the reader has gone.
  bool send(std::string frame);
  enum class Wait { kFrame, kTimeout, kClosed };
  Wait receive(std::string& out, std::chrono::milliseconds timeout);
  void close_sender();
  void close_receiver();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> frames_;
  bool sender_closed_ = false;
  bool receiver_closed_ = false;
};

// The reading end handed to the HTTP handler of a stream; closes the reading side when it goes.
class FrameReceiver {
 public:
  explicit FrameReceiver(std::shared_ptr<FrameChannel> channel) : channel_(std::move(channel)) {}
  ~FrameReceiver() {
    if (channel_) channel_->close_receiver();
  }
  FrameReceiver(FrameReceiver&&) = default;
  FrameReceiver& operator=(FrameReceiver&&) = default;
  FrameChannel::Wait receive(std::string& out, std::chrono::milliseconds timeout) {
    return channel_->receive(out, timeout);
  }

 private:
  std::shared_ptr<FrameChannel> channel_;
};

enum class EnqueueErrorKind { QueueFull, NoStreamForDocument, StreamDead };
struct EnqueueError {
  EnqueueErrorKind kind;
  std::string doc_id;
  std::string text() const;   // the display text
  std::string debug() const;  // QueueFull, NoStreamForDocument("id"), StreamDead
};

enum class CallErrorKind { Enqueue, OpFailed, ResultTimeout, PendingDropped };
struct CallError {
  CallErrorKind kind;
  EnqueueError enqueue{EnqueueErrorKind::QueueFull, {}};
  nlohmann::json value;  // OpFailed
  std::string cmd_id;    // ResultTimeout, PendingDropped
  std::string text() const;
};

// A posted result: ok with the connector's value, or failed with the connector's error value.
struct ConnectorResult {
  bool ok = false;
  nlohmann::json value;
};

template <class T>
using Routed = std::variant<T, EnqueueError>;

struct StreamInventoryEntry {
  std::optional<std::string> doc_id;
  std::uint64_t connected_at_ms = 0;
};

class BridgeState {
 public:
  BridgeState() = default;

  std::pair<std::uint64_t, FrameReceiver> connect_stream(std::optional<std::string> doc_id);
  void disconnect_stream(std::uint64_t id);
  std::optional<EnqueueError> route_or_queue(const BridgeCommand& command, const std::optional<std::string>& doc_id);
  // True when a waiting caller received the result.
  bool deliver_result(const std::string& cmd_id, ConnectorResult result);
  // Blocks; the connector's value or the call's failure.
  std::variant<nlohmann::json, CallError> call(const std::string& op, const nlohmann::json& params,
                                               const std::optional<std::string>& doc_id,
                                               std::chrono::milliseconds timeout);
  void notify(const std::string& op, const nlohmann::json& params, const std::optional<std::string>& doc_id);

  std::size_t stream_count() const;
  std::size_t undelivered_len() const;
  std::vector<StreamInventoryEntry> stream_inventory_ms() const;

 private:
  struct Slot {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<ConnectorResult> result;
    bool dropped = false;
    bool waiter_gone = false;
  };
  struct StreamConn {
    std::uint64_t id = 0;
    std::optional<std::string> doc_id;
    std::shared_ptr<FrameChannel> sender;
    std::uint64_t connected_at_ms = 0;
  };

  mutable std::mutex undelivered_mu_;
  std::deque<BridgeCommand> undelivered_;
  mutable std::mutex pending_mu_;
  std::map<std::string, std::shared_ptr<Slot>> pending_;
  mutable std::mutex streams_mu_;
  std::vector<StreamConn> streams_;
  mutable std::mutex next_id_mu_;
  std::uint64_t next_stream_id_ = 1;
};

// The one state of the process, made on first use.
BridgeState& state();

// Unix milliseconds, 0 before the epoch.
std::uint64_t now_ms();

}  // namespace quillmere::office_bridge
