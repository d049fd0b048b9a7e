// One running language server, driven over its standard streams with `Content-Length` framed
// JSON-RPC (the shared connection of json_rpc/): the `initialize` handshake, full-text document
// synchronisation, the diagnostics the server publishes (cached per file and sent to the page as
// `lsp-diagnostics`), requests with time limits, and the shutdown sequence.
//
// Requests of one client are serialised by the client's own lock, never by a lock shared with
// other servers: a slow server holds up only its own callers. A request given up (its time limit,
// or its stop token) is cancelled on the server's side with "$/cancelRequest".
//
// The server runs in a process group of its own with the allow-listed environment, so provider
// keys given to the program never reach it; its working folder is the workspace root.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_handle.h"
#include "app/lanes.h"
#include "base/result.h"
#include "json_rpc/connection.h"
#include "lsp/types.h"

namespace quillmere::lsp {

inline constexpr std::chrono::seconds kRequestTimeout{120};
inline constexpr std::chrono::seconds kShutdownTimeout{5};
inline constexpr std::size_t kKeptStderrLines = 20;

class LspClient {
 public:
  // Starts `program` with `args` in `root` (when it names a folder). Errors: "Failed to spawn LSP
  // server '{program}': {why}. Make sure the binary is installed and on your PATH."
  static Result<std::unique_ptr<LspClient>> spawn(const std::string& program, const std::vector<std::string>& args,
                                                  const std::string& root, app::AppHandlePtr handle,
                                                  const std::string& language);
  ~LspClient();  // shutdown()
  LspClient(const LspClient&) = delete;
  LspClient& operator=(const LspClient&) = delete;

  // The handshake: "initialize" with this client's capabilities and the language's options, then
  // "initialized" and an empty "workspace/didChangeConfiguration". Needs to be called once.
  Status initialize(const std::string& root, const std::string& language);
  ServerCapabilities capabilities() const;
  bool initialized() const { return initialized_.load(); }

  // The result of `method`, or why there is none: the server's error message ("LSP error" without
  // one), "LSP request '{m}' timed out after {n}s", "LSP request '{m}' failed: the server
  // connection is closed" (asked after the server ended), "LSP server connection closed" (it
  // ended while the request waited), "LSP server shutting down".
  Result<nlohmann::json> request(const std::string& method, nlohmann::json params = nullptr,
                                 std::stop_token stop = {});
  Result<nlohmann::json> request_with_timeout(const std::string& method, nlohmann::json params,
                                              std::chrono::milliseconds limit, std::stop_token stop = {});
  Status send_notification(const std::string& method, nlohmann::json params = nullptr);

  Status did_open(const std::string& path, const std::string& text, const std::string& language);
  Status did_change(const std::string& path, const std::string& text, std::uint32_t version);
  Status did_close(const std::string& path);
  bool needs_open(const std::string& path) const;

  std::vector<LspDiagnostic> get_all_diagnostics() const;
  std::vector<LspDiagnostic> get_diagnostics_for_file(const std::string& path) const;

  bool is_alive() const;
  // The server's last lines on standard error and how it ended ("" while it runs).
  std::vector<std::string> last_stderr_lines() const;
  std::string exit_description() const;
  pid_t pid() const;

  // "shutdown" (5 s), "exit", then the process group is stopped. Safe to call more than once.
  void shutdown();

  struct Shared;  // what the connection's callbacks share with the client

 private:
  explicit LspClient(std::shared_ptr<Shared> shared);

  std::shared_ptr<Shared> shared_;
  std::shared_ptr<json_rpc::Connection> connection_;
  std::mutex request_mutex_;  // one request of this server at a time
  std::atomic<bool> initialized_{false};
  std::atomic<bool> shut_down_{false};
  std::atomic<bool> detached_mode_{false};
  mutable std::mutex caps_mutex_;
  ServerCapabilities caps_;
  mutable std::mutex open_mutex_;
  std::set<std::string> open_files_;
  mutable std::mutex detached_mutex_;
  std::set<std::string> detached_files_;
};

// The capability object this client announces.
nlohmann::json client_capabilities();
// The initialisation options of a language ("python" only); none for every other.
std::optional<nlohmann::json> initialization_options_for(const std::string& language);
// The Rust files of a folder that is no Cargo project, down to three levels below it, at most 100,
// skipping dot folders, target, node_modules and dist.
std::vector<std::string> collect_detached_rust_files(const std::string& root);
// One protocol Diagnostic as the program's record, or none without a range.
std::optional<LspDiagnostic> parse_diagnostic(const nlohmann::json& d, const std::string& file_path);

// The thread group of every server's reader; stopped at exit.
app::ThreadGroup& server_threads();
void stop_server_threads();

}  // namespace quillmere::lsp
