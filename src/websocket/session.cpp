/*
 * Moves messages between the owner's threads and the connection's I/O thread. Both queues, the
 * flags and the recorded end sit under one mutex, and one condition variable announces their
 * changes. Owners queue items and post work to the executor, where one read chain and one write
 * chain run, each step starting the next. The first end recorded stands: it stops new sends, wakes
 * the waiters and is returned by receive() after the messages already received.
 */
#include "websocket/session.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <fmt/format.h>

namespace quillmere::websocket::detail {

namespace {

using Clock = std::chrono::steady_clock;

Error make_error(Error::Kind kind, std::string message, std::uint16_t code = kCloseAbnormal, std::string reason = {}) {
  Error e;
  e.kind = kind;
  e.message = std::move(message);
  e.close_code = code;
  e.close_reason = std::move(reason);
  return e;
}

// Wakes a waiter on `cv` when `stop` fires; made before the caller takes the lock, so a stop
// requested already runs it at once without meeting the held mutex.
struct StopWake {
  StopWake(std::stop_token stop, std::mutex& m, std::condition_variable& cv)
      : callback(stop, [&m, &cv] {
          // Taking the mutex closes the gap between a waiter's check of the stop token and its
          // wait; a notify in that gap would be lost.
          std::lock_guard lock(m);
          cv.notify_all();
        }) {}
  std::stop_callback<std::function<void()>> callback;
};

}  // namespace

std::string describe(const beast::error_code& ec) {
  // OpenSSL packs library and reason into one number; ERR_error_string_n spells both out and cuts
  // the text to the buffer.
  if (ec.category() == asio::error::get_ssl_category()) {
    char text[256];
    ERR_error_string_n(static_cast<unsigned long>(ec.value()), text, sizeof text);
    return text;
  }
  return ec.message();
}

Outcome<void> SessionBase::send(Message message, std::chrono::milliseconds wait, std::stop_token stop) {
  // Declared before the lock so that it is destroyed after the unlock: its destructor waits for a
  // callback running on another thread, and that callback may be waiting for this mutex.
  StopWake wake(stop, mutex_, changed_);
  const auto deadline = Clock::now() + wait;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (end_) return std::unexpected(*end_);
    if (closing_) return std::unexpected(make_error(Error::Kind::kClosed, "the connection is closing", kCloseNormal));
    // Room is tested before the stop token, so a message that fits is queued even if a stop was
    // requested.
    if (to_send_.size() < limits_.send_queue) break;
    if (stop.stop_requested()) return std::unexpected(make_error(Error::Kind::kCancelled, "cancelled"));
    // A time-out counts only if the queue is still full; if room or the end came at the deadline,
    // the loop goes round and uses it. With a wait of 0 a full queue fails at once.
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && to_send_.size() >= limits_.send_queue && !end_) {
      return std::unexpected(make_error(Error::Kind::kQueueFull,
                                        fmt::format("the send queue is full ({} messages wait for the peer)", to_send_.size())));
    }
  }
  to_send_.emplace_back(std::move(message));
  // writing_ means a write chain is running or posted, and it will pick this message up. Starting
  // another would put two writes on the stream at once.
  if (!writing_) {
    writing_ = true;
    asio::post(executor_, [self = shared_from_this()] { self->write_next(); });
  }
  return {};
}

Outcome<std::optional<Message>> SessionBase::receive(std::chrono::milliseconds wait, std::stop_token stop) {
  StopWake wake(stop, mutex_, changed_);
  const auto deadline = Clock::now() + wait;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!received_.empty()) {
      Message m = std::move(received_.front());
      received_.pop_front();
      // Reading resumes as soon as one message is taken: with a limit of 64, the 64th pauses it
      // and going down to 63 restarts it. No read is outstanding while paused, so this one stays
      // the only one.
      if (reading_paused_ && !end_) {
        reading_paused_ = false;
        asio::post(executor_, [self = shared_from_this()] { self->async_read_message(); });
      }
      return m;
    }
    // The end is copied, not consumed, so later calls get it again.
    if (end_) return std::unexpected(*end_);
    if (stop.stop_requested()) return std::unexpected(make_error(Error::Kind::kCancelled, "cancelled"));
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && received_.empty() && !end_) return std::nullopt;
  }
}

// The close request ignores the send queue's limit, so a full queue cannot hold it up, and
// closing_ makes it the last item. A second call queues nothing but waits for the same end.
void SessionBase::close(std::optional<std::uint16_t> code, std::string reason) {
  std::unique_lock lock(mutex_);
  if (!end_ && !closing_) {
    closing_ = true;
    to_send_.emplace_back(CloseRequest{code, std::move(reason)});
    if (!writing_) {
      writing_ = true;
      asio::post(executor_, [self = shared_from_this()] { self->write_next(); });
    }
  }
  // One limit for the messages still queued before the frame and the peer's answer; then the
  // socket is closed, which ends the reads and writes at once.
  if (!changed_.wait_for(lock, limits_.close_timeout, [&] { return end_.has_value(); })) {
    // Unlocked because the operations that abort() ends report through end_with(), which needs the
    // mutex. The second wait lets that report arrive; at 5,000 ms each, the two waits come to at
    // most 10 s.
    lock.unlock();
    abort();
    lock.lock();
    changed_.wait_for(lock, limits_.close_timeout, [&] { return end_.has_value(); });
  }
}

// Stays true while a close is under way; only a recorded end makes it false.
bool SessionBase::open() const {
  std::lock_guard lock(mutex_);
  return !end_;
}

void SessionBase::start() { async_read_message(); }

void SessionBase::on_read(beast::error_code ec, std::string data, bool binary) {
  if (ec) {
    end_with(error_of(ec));
    return;
  }
  {
    std::lock_guard lock(mutex_);
    received_.push_back(Message{binary, std::move(data)});
    changed_.notify_all();
    if (received_.size() >= limits_.receive_queue) {
      // Set under the same lock as the push, so a receive() that takes a message afterwards sees
      // the pause and restarts reading.
      reading_paused_ = true;
      return;
    }
  }
  async_read_message();
}

void SessionBase::write_next() {
  Outgoing item;
  {
    std::lock_guard lock(mutex_);
    if (end_ || to_send_.empty()) {
      // Cleared under the lock that found the queue empty, so a concurrent send() either had its
      // message seen here or finds the flag false and posts a new chain.
      writing_ = false;
      return;
    }
    // The item leaves the queue before it is written, so with a limit of 32 up to 33 messages can
    // be unsent.
    item = std::move(to_send_.front());
    to_send_.pop_front();
    changed_.notify_all();
  }
  async_write(std::move(item));
}

void SessionBase::on_write(beast::error_code ec, bool was_close) {
  if (ec) {
    Error e = error_of(ec);
    if (!was_close && e.kind == Error::Kind::kTransport) e.message = "a write failed: " + e.message;
    // The end is recorded before abort(), because the aborted read would otherwise record its own,
    // less telling error first.
    end_with(std::move(e));
    abort();
    return;
  }
  if (was_close) {
    // The close frame went out and the peer's answer came in (or the stream's handshake
    // time-out ended the wait, which gives an error above).
    auto [code, reason] = peer_close();
    end_with(make_error(Error::Kind::kClosed, fmt::format("the connection was closed (code {})", code.value_or(kCloseNoStatus)),
                        code.value_or(kCloseNoStatus), std::move(reason)));
    abort();
    return;
  }
  write_next();
}

// Unsent items are dropped, but received_ is left alone for receive() to hand out.
void SessionBase::end_with(Error error) {
  std::lock_guard lock(mutex_);
  if (end_) return;
  end_ = std::move(error);
  to_send_.clear();
  changed_.notify_all();
}

Error SessionBase::error_of(beast::error_code ec) const {
  if (ec == ws::error::closed) {
    auto [code, reason] = peer_close();
    return make_error(Error::Kind::kClosed, fmt::format("the peer closed the connection (code {})", code.value_or(kCloseNoStatus)),
                      code.value_or(kCloseNoStatus), std::move(reason));
  }
  if (ec == ws::error::message_too_big || ec == ws::error::buffer_overflow) {
    return make_error(Error::Kind::kTooLarge, fmt::format("a message from the peer passed the limit of {} bytes", limits_.max_message_bytes),
                      kCloseTooBig);
  }
  if (ec == beast::error::timeout) {
    return make_error(Error::Kind::kIdle, fmt::format("nothing was received for {} ms", limits_.idle_timeout.count()));
  }
  // Includes the codes that closing our own socket produces, so a close() that ran out of time
  // ends as kEnded with 1006, like a peer that vanished.
  if (ec == asio::error::eof || ec == asio::error::connection_reset || ec == asio::error::broken_pipe ||
      ec == asio::ssl::error::stream_truncated || ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor ||
      ec == asio::error::not_connected) {
    return make_error(Error::Kind::kEnded, "the stream ended");
  }
  return make_error(Error::Kind::kTransport, describe(ec));
}

}  // namespace quillmere::websocket::detail
