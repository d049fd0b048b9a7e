/*
 * Serves one stream session to its viewers over WebSocket. start_relay opens the listener, whose
 * check accepts or rejects each upgrade; an accepted connection gets its own thread running
 * serve_viewer. That thread moves messages from the viewer's queue to the socket and passes binary
 * input back to the session. The queue's alive and overflowed flags, guarded by its mutex, decide
 * when and with what close code the viewer ends.
 */
#include "device_stream/relay.h"

#include <atomic>
#include <thread>

#include <fmt/format.h>

#include "device_stream/session.h"
#include "websocket/server.h"

namespace quillmere::device_stream {

namespace {

constexpr auto kHandshakeTimeout = std::chrono::seconds(5);
// Also bounds how long a viewer thread takes to notice that its queue was marked ended if no
// wake-up comes.
constexpr auto kPass = std::chrono::milliseconds(50);
// A viewer whose own socket queue stays full this long is cut off.
constexpr auto kSendWait = std::chrono::seconds(2);

}  // namespace

class Relay {
 public:
  std::unique_ptr<websocket::Server> server;
  std::atomic<std::size_t> viewers{0};
};

std::string ws_endpoint(std::uint16_t port, std::string_view token) {
  return fmt::format("ws://127.0.0.1:{}/{}", port, token);
}

// With the token "abc", the target "/abc?x=1" is cut to "/abc", whose length 4 is 3 + 1, and
// matches. The length is compared first, so path[0] is never read from an empty path.
bool token_ok(std::string_view target, std::string_view token) {
  std::string_view path = target.substr(0, target.find('?'));
  return path.size() == token.size() + 1 && path[0] == '/' && path.substr(1) == token;
}

namespace {

void serve_viewer(std::shared_ptr<SessionState> state, std::shared_ptr<Relay> relay,
                  std::unique_ptr<websocket::Connection> conn) {
  std::shared_ptr<ClientQueue> queue = attach_viewer(*state);
  auto send_all = [&]() -> bool {
    std::deque<std::string> batch;
    {
      std::lock_guard lock(queue->mutex);
      // The queue is emptied in one swap and sent after the lock is released, so a slow socket
      // does not hold the queue's mutex.
      batch.swap(queue->messages);
      queue->bytes = 0;
    }
    for (std::string& m : batch) {
      if (!conn->send(websocket::Message{true, std::move(m)}, kSendWait)) return false;
    }
    return true;
  };
  for (;;) {
    bool alive;
    {
      std::unique_lock lock(queue->mutex);
      alive = queue->alive;
    }
    if (!alive) {
      bool overflowed;
      {
        std::lock_guard lock(queue->mutex);
        overflowed = queue->overflowed;
      }
      // A stream that ended normally still delivers what is queued before the close. After an
      // overflow the rest is not sent, and a failed last send closes the same way as an overflow.
      if (!overflowed && send_all()) conn->close(websocket::kCloseNormal, "the stream ended");
      else conn->close(websocket::kCloseGoingAway, "the viewer fell behind the stream");
      break;
    }
    if (!send_all()) {
      std::lock_guard lock(queue->mutex);
      queue->alive = false;
      break;
    }
    // The pass waits for input until the next message for this viewer arrives (at most kPass),
    // so a picture is written as soon as the reader handed it over.
    std::stop_token woken;
    bool pending;
    {
      std::lock_guard lock(queue->mutex);
      pending = !queue->messages.empty() || !queue->alive;
      if (!pending) {
        // A stop source stays stopped once triggered, so each wait needs a fresh one. It is
        // installed under the same lock that found the queue empty, so whoever takes the lock next
        // to add a message finds the source this wait listens to.
        queue->wake = std::stop_source();
        woken = queue->wake.get_token();
      }
    }
    auto got = conn->receive(pending ? std::chrono::milliseconds(0) : kPass, woken);
    // Cancelled means the wait was woken for new data, not that the connection failed.
    if (!got && got.error().kind == websocket::Error::Kind::kCancelled) continue;
    if (!got) {
      std::lock_guard lock(queue->mutex);
      queue->alive = false;
      break;
    }
    // A wait that ran out gives no message, and text messages are ignored.
    if (*got && (*got)->binary) handle_input_frame(*state, (*got)->data);
  }
  {
    std::lock_guard lock(state->clients->mutex);
    std::erase(state->clients->clients, queue);
  }
  --relay->viewers;
}

}  // namespace

Result<std::pair<std::shared_ptr<Relay>, std::uint16_t>> start_relay(const std::shared_ptr<SessionState>& state,
                                                                      std::string token) {
  auto relay = std::make_shared<Relay>();
  // The relay owns the server and the server owns these callbacks. Strong pointers in them would
  // form a cycle and keep the relay alive for good.
  std::weak_ptr<SessionState> weak_state = state;
  std::weak_ptr<Relay> weak_relay = relay;
  websocket::ServerOptions options;
  options.handshake_timeout = kHandshakeTimeout;
  options.limits.max_message_bytes = 64 * 1024;  // input frames are at most 305 bytes
  options.check = [token, weak_relay](const websocket::UpgradeRequest& request) -> std::optional<int> {
    if (!token_ok(request.target, token)) return 403;
    auto r = weak_relay.lock();
    if (!r) return 410;
    if (r->viewers.load() >= kMaxViewers) return 503;
    return std::nullopt;
  };
  auto server = websocket::Server::listen(
      std::move(options), [weak_state, weak_relay](std::unique_ptr<websocket::Connection> conn, websocket::UpgradeRequest) {
        auto s = weak_state.lock();
        auto r = weak_relay.lock();
        if (!s || !r) return;
        ++r->viewers;
        // The viewer thread takes strong references, so session state and relay last until that
        // viewer is done.
        keep_session_thread(std::thread(
            [s = std::move(s), r = std::move(r), c = std::move(conn)]() mutable { serve_viewer(s, r, std::move(c)); }));
      });
  if (!server) return fail(fmt::format("the WS listener bind failed: {}", server.error().message));
  const std::uint16_t port = (*server)->port();
  relay->server = std::move(*server);
  return std::pair{relay, port};
}

void stop_relay(std::shared_ptr<Relay>& relay) {
  // Viewer threads may still share the relay, so dropping this pointer alone might not end the
  // listener; the server is destroyed explicitly.
  if (relay) relay->server.reset();
  relay.reset();
}

}  // namespace quillmere::device_stream
