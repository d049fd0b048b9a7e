/*
 * Carries commands to connector streams and brings their results back to the waiting callers.
 * call() registers a slot under the command id, route_or_queue() sends the command to a stream or
 * holds it in a bounded list, and deliver_result() fills the slot and wakes the caller.
 * connect_stream() hands held commands to the next stream that connects. BridgeState takes its own
 * mutexes one after another, never nested; only a channel's lock is taken inside one of them, and
 * that order must be kept.
 */
#include "office_bridge/queue.h"

#include <sys/random.h>

#include <algorithm>
#include <random>

#include <fmt/format.h>

#include "app/log.h"

namespace quillmere::office_bridge {

using nlohmann::json;

// Wall-clock time, with a clock set before 1970 clamped to 0 so the unsigned result does not wrap.
std::uint64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::string new_cmd_id() {
  std::uint64_t bits = 0;
  // A failed or short read falls back to a generator that each thread seeds once.
  if (::getrandom(&bits, sizeof bits, 0) != static_cast<ssize_t>(sizeof bits)) {
    static thread_local std::mt19937_64 fallback{std::random_device{}()};
    bits = fallback();
  }
  // Padded to a fixed 16 hex digits: 255 becomes 00000000000000ff.
  return fmt::format("{:016x}", bits);
}

std::string command_json(const BridgeCommand& command) {
  nlohmann::ordered_json wire;
  wire["cmd_id"] = command.cmd_id;
  wire["op"] = command.op;
  if (!command.params.is_null()) wire["params"] = command.params;
  try {
    return wire.dump();
  } catch (const std::exception&) {
    // Text that is not UTF-8 cannot be written as JSON; the connector still learns the id.
    return fmt::format(R"({{"cmd_id":"{}","op":"{}","params":null}})", command.cmd_id, command.op);
  }
}

// The blank line ends a server-sent event. The JSON fits on one data line because dump() without
// indentation escapes line breaks inside strings.
std::string sse_line(const BridgeCommand& command) { return "data: " + command_json(command) + "\n\n"; }

bool FrameChannel::send(std::string frame) {
  {
    std::lock_guard lock(mu_);
    if (receiver_closed_) return false;
    frames_.push_back(std::move(frame));
  }
  cv_.notify_one();
  return true;
}

// The predicate also catches a frame or a close that came before the wait began. Frames still
// queued after close_sender() are handed out first; kClosed follows once none are left.
FrameChannel::Wait FrameChannel::receive(std::string& out, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  if (!cv_.wait_for(lock, timeout, [&] { return !frames_.empty() || sender_closed_; })) return Wait::kTimeout;
  if (frames_.empty()) return Wait::kClosed;
  out = std::move(frames_.front());
  frames_.pop_front();
  return Wait::kFrame;
}

void FrameChannel::close_sender() {
  {
    std::lock_guard lock(mu_);
    sender_closed_ = true;
  }
  cv_.notify_all();
}

// Waiting frames are discarded and later send() calls return false, which route_or_queue() reports
// as StreamDead.
void FrameChannel::close_receiver() {
  std::lock_guard lock(mu_);
  receiver_closed_ = true;
  frames_.clear();
}

std::string EnqueueError::text() const {
  switch (kind) {
    case EnqueueErrorKind::QueueFull:
      return fmt::format("command queue full ({} pending)", kMaxUndelivered);
    case EnqueueErrorKind::NoStreamForDocument:
      return fmt::format("no connector stream for document '{}'", doc_id);
    case EnqueueErrorKind::StreamDead:
      return "connector stream is dead";
  }
  return {};
}

std::string EnqueueError::debug() const {
  switch (kind) {
    case EnqueueErrorKind::QueueFull:
      return "QueueFull";
    case EnqueueErrorKind::NoStreamForDocument:
      return fmt::format("NoStreamForDocument(\"{}\")", doc_id);
    case EnqueueErrorKind::StreamDead:
      return "StreamDead";
  }
  return {};
}

std::string CallError::text() const {
  switch (kind) {
    case CallErrorKind::Enqueue:
      return "enqueue failed: " + enqueue.text();
    case CallErrorKind::OpFailed:
      // The replace handler substitutes invalid UTF-8, where a plain dump() would throw while the
      // error text is being built.
      return "connector op failed: " + value.dump(-1, ' ', false, json::error_handler_t::replace);
    case CallErrorKind::ResultTimeout:
      return "connector result timeout \u2014 cmd " + cmd_id;
    case CallErrorKind::PendingDropped:
      return "pending entry dropped \u2014 cmd " + cmd_id;
  }
  return {};
}

std::pair<std::uint64_t, FrameReceiver> BridgeState::connect_stream(std::optional<std::string> doc_id) {
  auto channel = std::make_shared<FrameChannel>();
  std::uint64_t id = 0;
  {
    std::lock_guard lock(next_id_mu_);
    id = next_stream_id_++;
  }
  {
    std::lock_guard lock(undelivered_mu_);
    // The backlog goes into the channel before the stream is listed, so older commands stay ahead
    // of those routed to it afterwards. It goes to this stream whatever its document, as only
    // commands without a document id are held.
    while (!undelivered_.empty()) {
      channel->send(sse_line(undelivered_.front()));
      undelivered_.pop_front();
    }
  }
  {
    std::lock_guard lock(streams_mu_);
    streams_.push_back(StreamConn{id, std::move(doc_id), channel, now_ms()});
  }
  return {id, FrameReceiver(channel)};
}

void BridgeState::disconnect_stream(std::uint64_t id) {
  std::vector<std::shared_ptr<FrameChannel>> gone;
  {
    std::lock_guard lock(streams_mu_);
    for (auto it = streams_.begin(); it != streams_.end();) {
      if (it->id == id) {
        gone.push_back(it->sender);
        it = streams_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Closed after the list lock is released; a receiver still gets the frames already queued. An
  // unknown id changes nothing.
  for (auto& channel : gone) channel->close_sender();
}

// A command for a document goes to the first stream with that document id or fails at once; it is
// never held. Without a document id the longest-connected stream gets it, and with no streams it
// waits in the list.
std::optional<EnqueueError> BridgeState::route_or_queue(const BridgeCommand& command,
                                                        const std::optional<std::string>& doc_id) {
  const std::string frame = sse_line(command);
  {
    std::lock_guard lock(streams_mu_);
    const StreamConn* target = nullptr;
    if (doc_id) {
      for (const auto& s : streams_) {
        if (s.doc_id == *doc_id) {
          target = &s;
          break;
        }
      }
      if (!target) return EnqueueError{EnqueueErrorKind::NoStreamForDocument, *doc_id};
    } else if (!streams_.empty()) {
      target = &streams_.front();
    }
    if (target) {
      if (!target->sender->send(frame)) return EnqueueError{EnqueueErrorKind::StreamDead, {}};
      return std::nullopt;
    }
  }
  std::lock_guard lock(undelivered_mu_);
  // When the list is full the new command is refused and the older ones stay.
  if (undelivered_.size() >= kMaxUndelivered) return EnqueueError{EnqueueErrorKind::QueueFull, {}};
  undelivered_.push_back(command);
  return std::nullopt;
}

bool BridgeState::deliver_result(const std::string& cmd_id, ConnectorResult result) {
  std::shared_ptr<Slot> slot;
  {
    std::lock_guard lock(pending_mu_);
    auto it = pending_.find(cmd_id);
    if (it == pending_.end()) return false;
    slot = it->second;
    // Erased before the slot is filled, so a second result for the same id finds nothing and
    // returns false.
    pending_.erase(it);
  }
  {
    std::lock_guard lock(slot->mu);
    // The caller may have timed out after the lookup above; false then says that nobody took the
    // result.
    if (slot->waiter_gone || slot->result) return false;
    slot->result = std::move(result);
  }
  slot->cv.notify_all();
  return true;
}

std::variant<json, CallError> BridgeState::call(const std::string& op, const json& params,
                                                const std::optional<std::string>& doc_id,
                                                std::chrono::milliseconds timeout) {
  BridgeCommand command{new_cmd_id(), op, params};
  auto slot = std::make_shared<Slot>();
  {
    std::shared_ptr<Slot> replaced;
    {
      // Registered before the command is routed, because a result can arrive before
      // route_or_queue() returns. If the id was already in use, the earlier caller is woken and
      // gets PendingDropped.
      std::lock_guard lock(pending_mu_);
      auto& entry = pending_[command.cmd_id];
      replaced = std::move(entry);
      entry = slot;
    }
    if (replaced) {
      {
        std::lock_guard lock(replaced->mu);
        replaced->dropped = true;
      }
      replaced->cv.notify_all();
    }
  }
  auto remove_pending = [&] {
    std::lock_guard lock(pending_mu_);
    auto it = pending_.find(command.cmd_id);
    // Compares the slot too, so a later call that took over the same id keeps its entry.
    if (it != pending_.end() && it->second == slot) pending_.erase(it);
  };
  if (auto err = route_or_queue(command, doc_id)) {
    remove_pending();
    return CallError{CallErrorKind::Enqueue, *err, {}, {}};
  }
  std::unique_lock lock(slot->mu);
  const bool woke = slot->cv.wait_for(lock, timeout, [&] { return slot->result.has_value() || slot->dropped; });
  // Set under the slot's lock, so a result arriving from here on is refused.
  slot->waiter_gone = true;
  std::optional<ConnectorResult> result = std::move(slot->result);
  const bool dropped = slot->dropped;
  lock.unlock();
  remove_pending();
  if (result) {
    if (result->ok) return std::move(result->value);
    return CallError{CallErrorKind::OpFailed, {}, std::move(result->value), {}};
  }
  if (!woke) {
    std::lock_guard qlock(undelivered_mu_);
    // Withdraws a command that is still held, so a stream connecting later does not run it after
    // the caller gave up. A frame already sent to a channel is not recalled.
    std::erase_if(undelivered_, [&](const BridgeCommand& c) { return c.cmd_id == command.cmd_id; });
    return CallError{CallErrorKind::ResultTimeout, {}, {}, command.cmd_id};
  }
  (void)dropped;
  return CallError{CallErrorKind::PendingDropped, {}, {}, command.cmd_id};
}

// Registers no slot, so a result for this id is turned away by deliver_result(); a delivery
// failure is only logged.
void BridgeState::notify(const std::string& op, const json& params, const std::optional<std::string>& doc_id) {
  BridgeCommand command{new_cmd_id(), op, params};
  if (auto err = route_or_queue(command, doc_id)) {
    utils::log_record(app::kEngineTarget, spdlog::level::debug,
                      fmt::format("[OnlyOffice queue] notify {} not delivered: {}", op, err->debug()));
  }
}

std::size_t BridgeState::stream_count() const {
  std::lock_guard lock(streams_mu_);
  return streams_.size();
}

std::size_t BridgeState::undelivered_len() const {
  std::lock_guard lock(undelivered_mu_);
  return undelivered_.size();
}

std::vector<StreamInventoryEntry> BridgeState::stream_inventory_ms() const {
  std::lock_guard lock(streams_mu_);
  std::vector<StreamInventoryEntry> out;
  out.reserve(streams_.size());
  for (const auto& s : streams_) out.push_back({s.doc_id, s.connected_at_ms});
  return out;
}

// Never destroyed, so threads still using it while the program exits do not touch a dead object.
BridgeState& state() {
  static auto* instance = new BridgeState();
  return *instance;
}

}  // namespace quillmere::office_bridge
