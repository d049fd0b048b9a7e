/*
 * Runs a child process as a JSON-RPC peer over its standard streams. A caller of call() files a
 * Pending under a new id, writes the request and waits; the child's output callback cuts the bytes
 * into messages, and handle_response completes the Pending with the same id. mutex_ guards
 * pending_ and gone_, and once gone_ is set new calls are refused and waiting ones are failed.
 * Handlers for the peer's requests and notifications run inside that output callback, so one that
 * waits in call() holds up the processing of its own answer.
 */
#include "json_rpc/connection.h"

#include <condition_variable>
#include <future>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "json_rpc/bounded_json.h"

namespace quillmere::json_rpc {

namespace {

using json = nlohmann::json;

// A line of the peer's standard error longer than this is handed on in pieces.
constexpr std::size_t kMaxStderrLine = 64 * 1024;

// The code is 0 because the error arises on this side; the message carries the whole reason.
CallError gone(std::string why) { return CallError{CallError::Kind::PeerGone, RpcError{0, std::move(why), nullptr}}; }

json error_object(const RpcError& e) {
  json o = {{"code", e.code}, {"message", e.message}};
  // The data member is optional in JSON-RPC, so a null one is left out.
  if (!e.data.is_null()) o["data"] = e.data;
  return o;
}

}  // namespace

// Shared by the waiting caller and the thread that completes it, so it outlives whichever lets go
// first. The _any condition variable is needed for waiting with a stop token.
struct Connection::Pending {
  std::mutex mutex;
  std::condition_variable_any cv;
  std::optional<CallResult> result;

  void complete(CallResult r) {
    std::lock_guard lock(mutex);
    // Only the first result counts; a later one must not replace what the caller may be reading.
    if (!result) result = std::move(r);
    cv.notify_all();
  }
};

std::string describe(const CallError& error) {
  switch (error.kind) {
    case CallError::Kind::Remote:
      return fmt::format("the peer answered with error {}: {}", error.error.code, error.error.message);
    case CallError::Kind::TimedOut:
    case CallError::Kind::Cancelled:
    case CallError::Kind::PeerGone: break;
  }
  // These kinds are made on this side with a full sentence as the message, so no code is added.
  return error.error.message;
}

Connection::Connection(Private, ConnectionOptions options)
    : options_(std::move(options)), reader_(options_.framing, options_.max_message) {}

Connection::~Connection() {
  // child_ is empty when start() could not launch the process.
  if (child_) child_->stop();
}

Result<std::shared_ptr<Connection>> Connection::start(app::ThreadGroup& threads, child_process::SpawnSpec spawn_request,
                                                      ConnectionOptions options, std::stop_token stop) {
  auto conn = std::make_shared<Connection>(Private{}, std::move(options));
  // Messages travel over these streams, so the caller's own choices for them, and for a terminal
  // or socket below, are overridden.
  spawn_request.in = spawn_request.out = spawn_request.err = child_process::Stdio::Pipe;
  spawn_request.terminal.reset();
  spawn_request.socket_fd.reset();
  // The reader may see the peer's first bytes before start() has kept the child; those wait for
  // it, since an answer to the peer is written through it.
  auto ready = std::make_shared<std::promise<void>>();
  std::shared_future<void> started = ready->get_future().share();
  child_process::ChildOptions co;
  // The connection owns the child, whose callbacks would own the connection if they held a strong
  // pointer, and neither would be freed. With a weak one, output that arrives after the last owner
  // has gone is ignored.
  std::weak_ptr<Connection> weak = conn;
  co.on_output = [weak, started](child_process::Source source, std::string_view bytes) {
    started.wait();
    if (auto c = weak.lock()) c->on_output(source, bytes);
  };
  co.on_exit = [weak, started](const child_process::ExitEvent& event) {
    started.wait();
    if (auto c = weak.lock()) c->on_child_exit(event);
  };
  auto child = child_process::Child::start(threads, std::move(spawn_request), std::move(co), std::move(stop));
  if (!child) {
    // The gate must open on failure too, so that no callback is left waiting for a child that will
    // not come.
    ready->set_value();
    return fail(child.error());
  }
  // Must come before set_value(): the future then makes child_ visible to the callbacks, which
  // read it without a lock.
  conn->child_ = std::move(*child);
  ready->set_value();
  return conn;
}

bool Connection::alive() const {
  std::lock_guard lock(mutex_);
  return !gone_;
}

pid_t Connection::pid() const { return child_ ? child_->pid() : -1; }

Status Connection::send(const json& msg) {
  // An indent of -1 gives compact text without raw line breaks, and the replace handler keeps
  // invalid UTF-8 from throwing.
  const std::string body = msg.dump(-1, ' ', false, json::error_handler_t::replace);
  return child_->write(frame(options_.framing, body));
}

CallResult Connection::call(const std::string& method, json params, std::chrono::milliseconds limit,
                            std::stop_token stop) {
  auto pending = std::make_shared<Pending>();
  std::int64_t id = 0;
  {
    // Testing gone_ and filing the call under one lock leaves no gap: fail_all() either runs first
    // and the call is refused, or runs later and finds the entry. Filing comes before sending
    // because the answer may arrive before send() returns.
    std::lock_guard lock(mutex_);
    if (gone_) return std::unexpected(gone(*gone_));
    id = next_id_++;
    pending_.emplace(id, pending);
  }
  json msg = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
  if (!params.is_null()) msg["params"] = std::move(params);
  if (Status st = send(msg); !st) {
    std::lock_guard lock(mutex_);
    pending_.erase(id);
    return std::unexpected(gone(fmt::format("the request could not be sent: {}", st.error())));
  }
  // Taken after the send, so the limit covers the wait for the answer and not the time spent
  // writing.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  {
    std::unique_lock lock(pending->mutex);
    // Returns the predicate's value, so a result that is present wins even when the stop or the
    // deadline came too.
    if (pending->cv.wait_until(lock, stop, deadline, [&] { return pending->result.has_value(); }))
      return std::move(*pending->result);
  }
  {
    std::lock_guard lock(mutex_);
    // Once the entry is gone, handle_response() drops a late answer to this id.
    pending_.erase(id);
  }
  {
    // The answer may have come in between.
    std::lock_guard lock(pending->mutex);
    if (pending->result) return std::move(*pending->result);
  }
  // When the stop and the deadline have both passed, the call counts as cancelled.
  const auto kind = stop.stop_requested() ? CallError::Kind::Cancelled : CallError::Kind::TimedOut;
  // No lock is held here, so the hook may use the connection, for instance to notify the peer that
  // the request was given up.
  if (options_.on_abandon) options_.on_abandon(json(id), kind);
  std::string why = kind == CallError::Kind::Cancelled
                        ? fmt::format("the request {} was cancelled", method)
                        : fmt::format("no answer to {} within {} ms", method, limit.count());
  return std::unexpected(CallError{kind, RpcError{0, std::move(why), nullptr}});
}

Status Connection::notify(const std::string& method, json params) {
  {
    std::lock_guard lock(mutex_);
    // The peer may still go away after this check; the status of send() then reports it.
    if (gone_) return fail(*gone_);
  }
  json msg = {{"jsonrpc", "2.0"}, {"method", method}};
  if (!params.is_null()) msg["params"] = std::move(params);
  return send(msg);
}

void Connection::fail_all(const std::string& why) {
  std::map<std::int64_t, std::shared_ptr<Pending>> waiting;
  {
    std::lock_guard lock(mutex_);
    // The first reason stays for later calls: after close(), the child's exit does not replace
    // "the connection was closed".
    if (!gone_) gone_ = why;
    // Taking the whole map out under the lock lets the calls be completed outside it, and a second
    // fail_all() finds none of them again.
    waiting.swap(pending_);
  }
  for (auto& [id, p] : waiting) p->complete(std::unexpected(gone(why)));
}

void Connection::close() {
  // Callers are released first, so none waits through the shutdown. Closing the input lets the
  // peer end by itself; only when close_grace runs out is it stopped, followed by a second,
  // bounded wait.
  fail_all("the connection was closed");
  child_->close_input();
  if (!child_->wait(options_.close_grace)) {
    child_->stop();
    child_->wait(std::chrono::minutes(5));
  }
}

void Connection::on_child_exit(const child_process::ExitEvent& event) {
  // Waiting calls fail before the exit hook runs. The hook runs after a close() as well, if the
  // connection still exists.
  fail_all(fmt::format("the peer ended before it answered ({})", event.describe()));
  if (options_.on_exit) options_.on_exit(event);
}

void Connection::on_output(child_process::Source source, std::string_view bytes) {
  if (source == child_process::Source::Err) {
    for (char c : bytes) {
      // Bytes gather across chunks until a line break or a full buffer. A line of 65,537 bytes
      // gives a piece of 65,536 when the last byte arrives, and that byte starts the next piece; a
      // line of exactly 65,536 stays whole.
      if (c != '\n' && stderr_line_.size() < kMaxStderrLine) {
        stderr_line_.push_back(c);
        continue;
      }
      if (options_.on_stderr) options_.on_stderr(stderr_line_);
      stderr_line_.clear();
      if (c != '\n') stderr_line_.push_back(c);
    }
    return;
  }
  // Output that comes after the connection was given up is ignored, including what follows a
  // framing error.
  if (!alive()) return;
  // One chunk may complete no message, one or several.
  auto messages = reader_.feed(bytes);
  if (!messages) {
    // After a framing error the start of the next message is unknown, so the connection ends
    // instead of skipping ahead.
    fail_all(fmt::format("the peer broke the message framing: {}", messages.error()));
    child_->stop();
    return;
  }
  for (const std::string& m : *messages) handle_message(m);
}

void Connection::handle_message(std::string_view text) {
  auto parsed = parse_bounded(text, options_.max_depth);
  // No id can be read from such text, so nothing is answered; if it was meant as an answer, its
  // caller waits until its limit or stop.
  if (!parsed) {
    spdlog::warn("json-rpc: a message of the peer was dropped: {}", parsed.error());
    return;
  }
  json& msg = *parsed;
  if (!msg.is_object()) {
    // Batches are not spoken here; the peer learns that its message was not taken.
    spdlog::warn("json-rpc: a message of the peer that is not an object was dropped");
    (void)send({{"jsonrpc", "2.0"}, {"id", nullptr}, {"error", error_object({kInvalidRequest, "Invalid Request", nullptr})}});
    return;
  }
  // Tested before result and error, so a message that has a method as well as a result is taken as
  // a request or notification.
  if (msg.contains("method")) {
    if (!msg["method"].is_string()) {
      if (msg.contains("id"))
        (void)send({{"jsonrpc", "2.0"}, {"id", msg["id"]}, {"error", error_object({kInvalidRequest, "Invalid Request", nullptr})}});
      return;
    }
    // The presence of the key decides: even "id": null makes it a request that gets an answer.
    if (msg.contains("id")) {
      handle_request(msg);
    } else if (options_.on_notification) {
      options_.on_notification(msg["method"].get<std::string>(), msg.value("params", json()));
    }
    return;
  }
  if (msg.contains("result") || msg.contains("error")) {
    handle_response(msg);
    return;
  }
  spdlog::warn("json-rpc: a message of the peer that is neither request, notification nor answer was dropped");
}

void Connection::handle_request(const json& msg) {
  const std::string method = msg["method"].get<std::string>();
  // This stands as the answer when no request handler is set.
  std::expected<json, RpcError> answer = std::unexpected(RpcError{kMethodNotFound, "Method not found", nullptr});
  if (options_.on_request) {
    // A handler's exception becomes an error answer, so the peer is not left waiting and the
    // exception does not escape into the output callback.
    try {
      answer = options_.on_request(method, msg.value("params", json()));
    } catch (const std::exception& e) {
      answer = std::unexpected(RpcError{kInternalError, fmt::format("Internal error: {}", e.what()), nullptr});
    }
  }
  // The id goes back just as it came, whether a number or a string.
  json reply = {{"jsonrpc", "2.0"}, {"id", msg["id"]}};
  if (answer) {
    reply["result"] = std::move(*answer);
  } else {
    reply["error"] = error_object(answer.error());
  }
  if (Status st = send(reply); !st) spdlog::warn("json-rpc: the answer to {} could not be sent: {}", method, st.error());
}

void Connection::handle_response(const json& msg) {
  const json& id = msg.contains("id") ? msg["id"] : json();
  // call() hands out integer ids only, so an answer with the string "7" does not match request 7.
  if (!id.is_number_integer()) {
    spdlog::warn("json-rpc: an answer without a known id was dropped");
    return;
  }
  std::shared_ptr<Pending> pending;
  {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(id.get<std::int64_t>());
    if (it == pending_.end()) return;  // given up already (time limit or stop), or never asked
    // Taken out under the lock and completed outside it, so a second answer with the same id finds
    // no entry.
    pending = std::move(it->second);
    pending_.erase(it);
  }
  // The error key wins when both are present, and "error": null still counts as an error answer.
  if (msg.contains("error")) {
    const json& e = msg["error"];
    RpcError err;
    if (e.is_object()) {
      // A missing or non-integer code is replaced, so the caller gets an error even from a
      // malformed error object.
      err.code = e.contains("code") && e["code"].is_number_integer() ? e["code"].get<int>() : kInternalError;
      err.message = e.contains("message") && e["message"].is_string() ? e["message"].get<std::string>() : "";
      err.data = e.value("data", json());
    } else {
      err.message = "an error answer without an error object";
    }
    pending->complete(std::unexpected(CallError{CallError::Kind::Remote, std::move(err)}));
  } else {
    // handle_message() lets through only messages with a result or an error, so the key exists
    // here; a null result is a success.
    pending->complete(msg["result"]);
  }
}

}  // namespace quillmere::json_rpc
