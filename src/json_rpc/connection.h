// A JSON-RPC 2.0 connection to a supervised child over its standard input and output: requests
// with ids, each waiting at most its time limit and ending early when its stop token fires;
// notifications both ways; requests from the peer answered by a handler. The peer's standard
// error is handed on line by line (servers log there).
//
// What the connection reads is bounded: a message above the size limit ends the connection (its
// framing can no longer be trusted); a message that is not JSON, nests too deeply or is no
// JSON-RPC message is dropped with a warning and the connection goes on. When the peer ends, or
// the connection ends, every request still waiting fails at once with an error saying so.
//
// Cancelling a request on the peer's side is the peer's own protocol (a notification naming the
// request): `on_abandon` is told of every request given up through its stop token or time limit,
// with its id, so the caller can send that notification.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include <nlohmann/json.hpp>

#include "app/lanes.h"
#include "base/result.h"
#include "child_process/supervisor.h"
#include "json_rpc/framing.h"

namespace quillmere::json_rpc {

// The standard error codes.
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;

// An error object of the protocol, as a handler returns it and as the peer answers.
struct RpcError {
  int code = kInternalError;
  std::string message;
  nlohmann::json data;  // null when absent
};

struct CallError {
  enum class Kind {
    Remote,     // the peer answered with an error (code, message, data)
    TimedOut,   // no answer within the time limit
    Cancelled,  // the call's stop token fired
    PeerGone,   // the peer ended, the connection was closed, or its stream broke
  };
  Kind kind = Kind::PeerGone;
  RpcError error;  // for Remote, the peer's; otherwise message alone says what happened
};

using CallResult = std::expected<nlohmann::json, CallError>;

struct ConnectionOptions {
  Framing framing = Framing::Lines;
  std::size_t max_message = kDefaultMaxMessage;
  std::size_t max_depth = 64;
  // Requests of the peer, answered with the result or the error (without one, every request is
  // answered "Method not found"). A method the handler does not know is answered with
  // kMethodNotFound. Runs on the reader thread: it must answer quickly and never call() this
  // connection itself (the answer could not be read meanwhile).
  std::function<std::expected<nlohmann::json, RpcError>(const std::string& method, const nlohmann::json& params)>
      on_request;
  // Notifications of the peer; on the reader thread.
  std::function<void(const std::string& method, const nlohmann::json& params)> on_notification;
  // The peer's standard error, one line at a time (without its newline); on the reader thread.
  std::function<void(std::string_view line)> on_stderr;
  // A request given up (stop token or time limit) with its id; on the thread that gave it up.
  std::function<void(const nlohmann::json& id, CallError::Kind why)> on_abandon;
  // The peer's end, after every waiting request has failed.
  std::function<void(const child_process::ExitEvent&)> on_exit;
  // How long close() waits for the peer to end by itself after its input is closed.
  std::chrono::milliseconds close_grace{2000};
};

class Connection {
 public:
  // Starts the peer (its standard input and output are the connection; its standard error is
  // piped to on_stderr) with its reader on `threads`. The connection ends when `stop` fires,
  // when the thread group stops, or at close().
  static Result<std::shared_ptr<Connection>> start(app::ThreadGroup& threads, child_process::SpawnSpec spawn_request,
                                                   ConnectionOptions options, std::stop_token stop = {});
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Sends a request and waits for its answer: the result, or why there is none.
  CallResult call(const std::string& method, nlohmann::json params, std::chrono::milliseconds limit,
                  std::stop_token stop = {});
  Status notify(const std::string& method, nlohmann::json params);

  // Closes the peer's input, gives it close_grace to end by itself, then stops it (as a group).
  // Every request still waiting fails. Returns once the peer has ended.
  void close();
  bool alive() const;
  pid_t pid() const;

 private:
  struct Private {};

 public:
  Connection(Private, ConnectionOptions options);

 private:
  struct Pending;

  void on_output(child_process::Source source, std::string_view bytes);
  void on_child_exit(const child_process::ExitEvent& event);
  void handle_message(std::string_view text);
  void handle_request(const nlohmann::json& msg);
  void handle_response(const nlohmann::json& msg);
  void fail_all(const std::string& why);
  Status send(const nlohmann::json& msg);

  ConnectionOptions options_;
  FrameReader reader_;
  std::string stderr_line_;
  std::shared_ptr<child_process::Child> child_;

  mutable std::mutex mutex_;
  std::int64_t next_id_ = 1;
  std::map<std::int64_t, std::shared_ptr<Pending>> pending_;
  std::optional<std::string> gone_;  // why the connection ended, once it has
};

// "the peer answered with error -32601: Method not found", "no answer within 5000 ms", ...
std::string describe(const CallError& error);

}  // namespace quillmere::json_rpc
