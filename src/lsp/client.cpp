/*
 * Runs a language server as a child process and talks to it over JSON-RPC: spawn() starts it,
 * initialize() does the handshake, and document calls are refused until that has succeeded.
 * Requests go out one at a time under a mutex, while notifications bypass that mutex. Traffic from
 * the server arrives in connection callbacks, which write diagnostics, stderr lines and the exit
 * text into a mutex-guarded Shared block that the getters copy from. Diagnostics are also
 * forwarded to the app as events. shutdown(), which the destructor runs too, asks the server to
 * stop and then closes the connection.
 */
#include "lsp/client.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <spdlog/spdlog.h>

#include "lsp/text_positions.h"

namespace quillmere::lsp {

namespace fs = std::filesystem;
using json = nlohmann::json;

// What the connection's callbacks (on its reader thread) share with the client.
struct LspClient::Shared {
  std::string language;
  app::AppHandlePtr handle;
  std::atomic<bool> closed{false};         // the server's output ended
  std::atomic<bool> shutting_down{false};  // shutdown() has begun
  // Guards the three containers and strings below; the two flags above are atomic and are read
  // without it.
  mutable std::mutex mutex;
  // Keyed by the path that uri_to_path gives. A file whose last published list was empty has no
  // entry.
  std::map<std::string, std::vector<LspDiagnostic>> diagnostics;
  std::deque<std::string> stderr_lines;
  std::string exit_description;
};

namespace {

// Accepts signed values as well, since the JSON library stores a number built from a plain int as
// signed. A missing, negative or fractional value gives 0: -1 gives 0, 12 gives 12.
std::uint32_t u32_or_zero(const json& v) {
  return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0)
             ? static_cast<std::uint32_t>(v.get<std::uint64_t>())
             : 0;
}

// A missing key or a non-object gives a shared null, so lookups can be chained without checks
// between them. The result refers into `o` otherwise, so `o` must outlive it.
const json& member(const json& o, const char* key) {
  static const json kNull;
  if (!o.is_object()) return kNull;
  auto it = o.find(key);
  return it == o.end() ? kNull : *it;
}

void handle_publish(LspClient::Shared& shared, const json& params);

}  // namespace

// The group is allocated once and never deleted, so no destructor runs on it during static
// destruction while its threads may still be using it. Stopping it takes an explicit
// stop_server_threads().
app::ThreadGroup& server_threads() {
  static auto* group = new app::ThreadGroup("lsp-server");
  return *group;
}

void stop_server_threads() { server_threads().stop(); }

// A diagnostic without an object `range` holding object `start` and `end` is dropped, because it
// could not be placed in the file. Everything else has a fallback: zero for a bad position, an
// empty message, "lsp" as the source.
std::optional<LspDiagnostic> parse_diagnostic(const json& d, const std::string& file_path) {
  const json& range = member(d, "range");
  const json& start = member(range, "start");
  const json& end = member(range, "end");
  if (!range.is_object() || !start.is_object() || !end.is_object()) return std::nullopt;
  LspDiagnostic out;
  out.file_path = file_path;
  out.start_line = u32_or_zero(member(start, "line"));
  out.start_column = u32_or_zero(member(start, "character"));
  out.end_line = u32_or_zero(member(end, "line"));
  out.end_column = u32_or_zero(member(end, "character"));
  const json& sev = member(d, "severity");
  // A missing or unusable severity counts as 3, which the mapping below turns into "info"; so does
  // an unknown number. Thus 2 gives "warning", while both 3 and 7 give "info".
  std::uint64_t s = sev.is_number_unsigned() || (sev.is_number_integer() && sev.get<std::int64_t>() >= 0)
                        ? sev.get<std::uint64_t>()
                        : 3;
  out.severity = s == 1 ? "error" : s == 2 ? "warning" : s == 4 ? "hint" : "info";
  const json& message = member(d, "message");
  out.message = message.is_string() ? message.get<std::string>() : "";
  const json& source = member(d, "source");
  out.source = source.is_string() ? source.get<std::string>() : "lsp";
  return out;
}

namespace {

// Each publish replaces the whole list held for its file, as the protocol defines it, so nothing
// is merged with earlier results. The event carries the server's raw array, including entries that
// parse_diagnostic dropped from the stored list.
void handle_publish(LspClient::Shared& shared, const json& params) {
  const json& uri = member(params, "uri");
  const json& diags = member(params, "diagnostics");
  spdlog::info("LSP publishDiagnostics: {} ({} diag)", uri.is_string() ? uri.get<std::string>() : "?",
               diags.is_array() ? diags.size() : 0);
  const std::string path = uri_to_path(uri.is_string() ? uri.get<std::string>() : "");
  std::vector<LspDiagnostic> list;
  if (diags.is_array()) {
    for (const json& d : diags) {
      if (auto parsed = parse_diagnostic(d, path)) list.push_back(std::move(*parsed));
    }
  }
  {
    // The lock covers only the map update. The emit below runs without it, so a listener that
    // reads the diagnostics back does not deadlock on this mutex.
    std::lock_guard lock(shared.mutex);
    // An empty list is how a server clears a file. Erasing the entry keeps files without problems
    // out of the map.
    if (list.empty()) {
      shared.diagnostics.erase(path);
    } else {
      shared.diagnostics[path] = std::move(list);
    }
  }
  // Without an app handle the diagnostics are still stored and can be read through the getters;
  // just the event is skipped.
  if (!shared.handle) return;
  json payload = {{"language", shared.language},
                  {"file_path", uri.is_string() ? json(path) : json()},
                  {"diagnostics", diags}};
  // An exception from the emit is swallowed here, so that it does not travel up into the
  // connection's reader thread.
  try {
    shared.handle->emit("lsp-diagnostics", payload);
  } catch (const std::exception&) {
  }
}

}  // namespace

LspClient::LspClient(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

LspClient::~LspClient() { shutdown(); }

// Wires up the callbacks before the process starts, since messages can arrive as soon as it runs.
// The returned client is connected but not initialized: initialize() must follow before any
// document call.
Result<std::unique_ptr<LspClient>> LspClient::spawn(const std::string& program, const std::vector<std::string>& args,
                                                    const std::string& root, app::AppHandlePtr handle,
                                                    const std::string& language) {
  child_process::SpawnSpec launch;
  launch.program = program;
  launch.args = args;
  std::error_code ec;
  // The error_code overload makes an unreadable root count as "not a directory" instead of
  // throwing. The server is then started with no working directory set.
  if (!root.empty() && fs::is_directory(root, ec)) {
    launch.working_dir = fs::path(root);
  } else {
    spdlog::warn("LSP[{}] spawn: workspace_root not a valid dir ({:?}) — spawning without cwd", language, root);
  }
  spdlog::info("LSP[{}] spawn attempt: binary={:?} args={::?} cwd={:?}", language, program, args, root);

  auto shared = std::make_shared<Shared>();
  shared->language = language;
  shared->handle = std::move(handle);
  // The callbacks hold a weak reference, so they do not prolong the life of the shared state; one
  // that runs after it is gone does nothing.
  std::weak_ptr<Shared> weak = shared;

  json_rpc::ConnectionOptions options;
  options.framing = json_rpc::Framing::ContentLength;
  options.max_depth = 256;
  options.close_grace = std::chrono::milliseconds(500);
  // Requests made by the server must be answered or it may wait for ever, so methods without
  // special handling get a null result.
  options.on_request = [](const std::string& method, const json& params) -> std::expected<json, json_rpc::RpcError> {
    if (method == "workspace/configuration") {
      // The protocol expects one result per requested item, in order, with null for "no setting".
      // A request with three items is answered [null, null, null]; without an item array the
      // answer is [].
      json nulls = json::array();
      const json& items = member(params, "items");
      if (items.is_array()) {
        for (std::size_t i = 0; i < items.size(); ++i) nulls.push_back(nullptr);
      }
      return nulls;
    }
    return json(nullptr);
  };
  options.on_notification = [weak](const std::string& method, const json& params) {
    if (method != "textDocument/publishDiagnostics" || params.is_null()) return;
    if (auto s = weak.lock()) handle_publish(*s, params);
  };
  const std::string name = program;
  // Lines of white space alone are dropped. The others are kept untrimmed, so indentation in a
  // server's error output survives, and the oldest go first once kKeptStderrLines is exceeded.
  options.on_stderr = [weak, name](std::string_view line) {
    std::string_view trimmed = line;
    while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.front()))) trimmed.remove_prefix(1);
    while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.back()))) trimmed.remove_suffix(1);
    if (trimmed.empty()) return;
    spdlog::debug("LSP[{}] stderr: {}", name, line);
    if (auto s = weak.lock()) {
      std::lock_guard lock(s->mutex);
      s->stderr_lines.emplace_back(line);
      while (s->stderr_lines.size() > kKeptStderrLines) s->stderr_lines.pop_front();
    }
  };
  options.on_exit = [weak](const child_process::ExitEvent& event) {
    auto s = weak.lock();
    if (!s) return;
    {
      // The description is stored before `closed` is set, so a thread that sees `closed` can
      // already read why the server ended.
      std::lock_guard lock(s->mutex);
      s->exit_description = event.describe();
    }
    s->closed = true;
    if (!s->shutting_down)
      spdlog::warn("LSP[{}] server exited (stdout EOF) — connection closed ({})", s->language, event.describe());
  };

  // The client is created ahead of the connection because on_abandon below needs its address. That
  // address stays the same when the unique_ptr is moved to the caller.
  auto client = std::unique_ptr<LspClient>(new LspClient(shared));
  // A request given up is cancelled on the server's side, so its work stops there too.
  LspClient* raw = client.get();
  // During shutdown() send_notification refuses to send, so a "shutdown" request that times out is
  // not followed by a cancel message.
  options.on_abandon = [raw](const json& id, json_rpc::CallError::Kind) {
    (void)raw->send_notification("$/cancelRequest", json{{"id", id}});
  };
  auto conn = json_rpc::Connection::start(server_threads(), std::move(launch), std::move(options));
  // The client destroyed on this path has no connection yet, so its destructor's shutdown()
  // returns at once.
  if (!conn) {
    spdlog::error("LSP[{}] spawn FAILED: binary={:?} err={}", language, program, conn.error());
    return fail(fmt::format("Failed to spawn LSP server '{}': {}. Make sure the binary is installed and on your PATH.",
                            program, conn.error()));
  }
  client->connection_ = std::move(*conn);
  spdlog::info("LSP[{}] spawned: {} (cwd {})", language, program, root);
  return client;
}

Result<json> LspClient::request(const std::string& method, json params, std::stop_token stop) {
  return request_with_timeout(method, std::move(params), kRequestTimeout, std::move(stop));
}

// The mutex is held for the whole call, so one request at a time is in flight. `limit` and `stop`
// go to the call itself: with a limit of 5 s, a request that first waits 3 s for the mutex still
// gets its full 5 s.
Result<json> LspClient::request_with_timeout(const std::string& method, json params, std::chrono::milliseconds limit,
                                             std::stop_token stop) {
  std::lock_guard serial(request_mutex_);
  // Checked after the mutex is taken, so a request that queued behind another one notices a server
  // that ended in the meantime.
  if (!connection_ || shared_->closed || !connection_->alive())
    return fail(fmt::format("LSP request '{}' failed: the server connection is closed", method));
  auto answer = connection_->call(method, std::move(params), limit, std::move(stop));
  if (answer) {
    spdlog::debug("LSP request '{}' ok", method);
    return std::move(*answer);
  }
  const json_rpc::CallError& e = answer.error();
  switch (e.kind) {
    case json_rpc::CallError::Kind::Remote:
      // The compared text is the connection's placeholder for an error answer that has no error
      // object. It and an empty message both become the plain "LSP error".
      if (e.error.message.empty() || e.error.message == "an error answer without an error object")
        return fail("LSP error");
      return fail(e.error.message);
    case json_rpc::CallError::Kind::TimedOut:
      // The cast drops fractions of a second, so a limit of 1500 ms is reported as 1s.
      spdlog::warn("LSP request '{}' timed out after {}s", method,
                   std::chrono::duration_cast<std::chrono::seconds>(limit).count());
      return fail(fmt::format("LSP request '{}' timed out after {}s", method,
                              std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
    case json_rpc::CallError::Kind::Cancelled: return fail(fmt::format("LSP request '{}' was cancelled", method));
    case json_rpc::CallError::Kind::PeerGone: break;
  }
  // Reached when the peer has gone. The flag tells an intended stop from a server that ended by
  // itself.
  if (shared_->shutting_down) return fail("LSP server shutting down");
  return fail("LSP server connection closed");
}

// Does not take request_mutex_, so a cancel or a document change can go out while a request is
// waiting for its answer. Success means the message was handed over, as a notification has no
// reply.
Status LspClient::send_notification(const std::string& method, json params) {
  if (!connection_ || shut_down_) return fail("LSP server connection closed");
  if (Status st = connection_->notify(method, std::move(params)); !st) return fail("LSP server connection closed");
  return {};
}

bool LspClient::is_alive() const { return connection_ && !shut_down_ && !shared_->closed && connection_->alive(); }

// Gives -1 while there is no connection.
pid_t LspClient::pid() const { return connection_ ? connection_->pid() : -1; }

std::vector<std::string> LspClient::last_stderr_lines() const {
  std::lock_guard lock(shared_->mutex);
  return {shared_->stderr_lines.begin(), shared_->stderr_lines.end()};
}

// Empty until the connection has reported the exit.
std::string LspClient::exit_description() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->exit_description;
}

// The exchange lets just the first caller through; a later or concurrent one returns at once,
// without waiting for the first to finish. The order is the protocol's: the "shutdown" request,
// then the "exit" notification, then the close.
void LspClient::shutdown() {
  if (!connection_ || shut_down_.exchange(true)) return;
  if (!shared_->closed && connection_->alive()) {
    // Not through request(): a request waiting in another thread must not delay the shutdown.
    (void)connection_->call("shutdown", nullptr, kShutdownTimeout);
  }
  // Set once the "shutdown" request has been answered or given up, and before "exit" is sent, so
  // that the exit this causes is not logged as unexpected.
  shared_->shutting_down = true;
  (void)connection_->notify("exit", nullptr);
  connection_->close();
}

ServerCapabilities LspClient::capabilities() const {
  std::lock_guard lock(caps_mutex_);
  return caps_;
}

// --- the handshake ---

json client_capabilities() {
  json markdown_plain = json::array({"markdown", "plaintext"});
  // What is announced here has to match the rest of the client. "configuration" relies on the
  // answer in on_request, and "utf-16" means that columns count UTF-16 units: after one emoji
  // outside the basic plane, the next column is 2, not 1.
  return {
      {"textDocument",
       {{"synchronization", {{"openClose", true}, {"change", 1}, {"didSave", true}, {"dynamicRegistration", false}}},
        {"hover", {{"contentFormat", markdown_plain}}},
        {"completion",
         {{"completionItem",
           {{"snippetSupport", true},
            {"documentationFormat", markdown_plain},
            {"resolveSupport", {{"properties", json::array({"documentation", "detail", "additionalTextEdits"})}}}}},
          {"contextSupport", true}}},
        {"definition", {{"linkSupport", false}}},
        {"typeDefinition", json::object()},
        {"declaration", json::object()},
        {"references", json::object()},
        {"rename", {{"prepareSupport", true}}},
        {"codeAction",
         {{"codeActionLiteralSupport",
           {{"codeActionKind", {{"valueSet", json::array({"quickfix", "refactor", "source"})}}}}},
          {"resolveSupport", {{"properties", json::array({"kind", "diagnostics", "isPreferred", "edit"})}}}}},
        {"publishDiagnostics",
         {{"relatedInformation", true}, {"versionSupport", true}, {"tagSupport", {{"valueSet", json::array({1, 2})}}}}},
        {"formatting", json::object()},
        {"rangeFormatting", json::object()},
        {"onTypeFormatting", json::object()},
        {"signatureHelp", {{"signatureInformation", {{"documentationFormat", markdown_plain}}}}}}},
      {"workspace",
       {{"workspaceFolders", true},
        {"didChangeConfiguration", {{"dynamicRegistration", false}}},
        {"configuration", true},
        {"applyEdit", true},
        {"workspaceEdit", {{"documentChanges", true}}}}},
      {"window", {{"workDoneProgress", true}}},
      {"general", {{"positionEncodings", json::array({"utf-16"})}}},
  };
}

// With no value, initialize() leaves the "initializationOptions" key out altogether.
std::optional<json> initialization_options_for(const std::string& language) {
  if (language != "python") return std::nullopt;
  return json{{"python",
               {{"analysis",
                 {{"autoSearchPaths", true}, {"useLibraryCodeForTypes", true}, {"autoImportCompletions", true}}}}}};
}

// Walks the tree with an explicit stack, the root being depth 0. Files directly in a depth 3
// folder are still taken, so root/a/b/c/x.rs is found and root/a/b/c/d/x.rs is not. Directory
// order is unspecified, so with more than 100 candidates the choice among them is too.
std::vector<std::string> collect_detached_rust_files(const std::string& root) {
  constexpr std::size_t kMaxFiles = 100;
  constexpr int kMaxDepth = 3;
  std::vector<std::string> found;
  std::vector<std::pair<fs::path, int>> stack{{fs::path(root), 0}};
  while (!stack.empty()) {
    auto [dir, depth] = stack.back();
    stack.pop_back();
    if (depth > kMaxDepth || found.size() >= kMaxFiles) continue;
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    // A folder that cannot be opened is skipped and the walk goes on with the others.
    if (ec) continue;
    for (; it != end; it.increment(ec)) {
      if (ec) break;
      const std::string name = it->path().filename().string();
      std::error_code dec;
      // This follows symbolic links, so a link back to a parent folder is entered again; the depth
      // limit is what ends such a cycle.
      if (fs::is_directory(it->path(), dec)) {
        // Only subfolders are filtered by name. A root that is itself called "target" is still
        // searched, and a .rs file whose name starts with a dot is still taken.
        if (name.starts_with('.') || name == "target" || name == "node_modules" || name == "dist") continue;
        stack.emplace_back(it->path(), depth + 1);
      } else if (name.ends_with(".rs") && found.size() < kMaxFiles) {
        found.push_back(it->path().string());
      }
    }
  }
  return found;
}

// Must succeed before the document calls, which check initialized_. The protocol fixes the order:
// the "initialize" request, its answer, then "initialized" ahead of other notifications.
Status LspClient::initialize(const std::string& root, const std::string& language) {
  const std::string root_uri = path_to_uri(root);
  std::string trimmed = root;
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
  // The last path segment once trailing slashes are gone: "/work/app/" gives "app". A root of "/"
  // or an empty one gives an empty name.
  const std::string folder_name = trimmed.substr(trimmed.rfind('/') == std::string::npos ? 0 : trimmed.rfind('/') + 1);
  json params = {
      {"processId", static_cast<std::uint64_t>(::getpid())},
      {"rootPath", root},
      {"rootUri", root_uri},
      {"workspaceFolders", json::array({{{"uri", root_uri}, {"name", folder_name}}})},
      {"clientInfo", {{"name", "ThimraEditor"}, {"version", "0.1.0"}}},
      {"capabilities", client_capabilities()},
  };
  std::error_code ec;
  // Without a project file the server cannot find the sources by itself, so it is given an
  // explicit list. The same files seed detached_files_, which did_open() extends later.
  if (language == "rust" && !root.empty() && !fs::exists(fs::path(root) / "Cargo.toml", ec) &&
      !fs::exists(fs::path(root) / "rust-project.json", ec)) {
    std::vector<std::string> files = collect_detached_rust_files(root);
    {
      std::lock_guard lock(detached_mutex_);
      detached_files_.insert(files.begin(), files.end());
    }
    detached_mode_ = true;
    spdlog::info("LSP[rust] no Rust project in workspace — detachedFiles enabled ({} files)", files.size());
    params["initializationOptions"] = {{"detachedFiles", files}};
  } else if (auto options = initialization_options_for(language)) {
    params["initializationOptions"] = std::move(*options);
  }
  auto result = request("initialize", std::move(params));
  if (!result) return fail(result.error());
  ServerCapabilities caps;
  const json& announced = member(*result, "capabilities");
  // Absent or unparsable capabilities do not fail the handshake; the client goes on with
  // default-constructed ones.
  if (!announced.is_null()) {
    if (auto parsed = ServerCapabilities::parse(announced)) caps = std::move(*parsed);
  }
  {
    std::lock_guard lock(caps_mutex_);
    caps_ = caps;
  }
  spdlog::info("LSP initialized: hover={} completion={} definition={} references={} rename={} codeAction={}",
               caps.hover_supported(), caps.completion_supported(), caps.definition_supported(),
               caps.references_supported(), caps.rename_supported(), caps.code_action_supported());
  if (Status st = send_notification("initialized", json::object()); !st) return st;
  if (Status st = send_notification("workspace/didChangeConfiguration", json{{"settings", json::object()}}); !st)
    return st;
  // Set last, so a failure in any step above leaves the document calls refused.
  initialized_ = true;
  return {};
}

// --- documents ---

Status LspClient::did_open(const std::string& path, const std::string& text, const std::string& language) {
  if (!initialized_) return fail("LSP server not initialized");
  const std::string uri = path_to_uri(path);
  spdlog::info("LSP did_open: {} ({}, {} bytes)", uri, language, text.size());
  {
    std::lock_guard lock(open_mutex_);
    // Recorded ahead of the send and kept whatever its result, so needs_open() is false from here
    // on until did_close().
    open_files_.insert(path);
  }
  Status sent = send_notification(
      "textDocument/didOpen",
      json{{"textDocument", {{"uri", uri}, {"languageId", language}, {"version", 1}, {"text", text}}}});
  // The status returned is that of didOpen alone; the result of this extra notification is
  // ignored.
  if (detached_mode_ && path.ends_with(".rs")) {
    std::vector<std::string> all;
    bool added = false;
    {
      std::lock_guard lock(detached_mutex_);
      // insert() tells whether the path is new, so reopening a known file sends nothing. The
      // setting carries the complete list each time: with two files found at start, opening a
      // third sends all three.
      added = detached_files_.insert(path).second;
      all.assign(detached_files_.begin(), detached_files_.end());
    }
    if (added) {
      (void)send_notification("workspace/didChangeConfiguration",
                              json{{"settings", {{"rust-analyzer", {{"detachedFiles", all}}}}}});
      spdlog::info("LSP[rust] detachedFiles updated ({} files) — RA re-fetches", all.size());
    }
  }
  return sent;
}

// A change entry without a range replaces the whole document, so `text` must be the full content
// and not a delta. did_open() sends version 1 and the protocol wants versions to increase, so the
// caller's first change should use 2 or more.
Status LspClient::did_change(const std::string& path, const std::string& text, std::uint32_t version) {
  if (!initialized_) return fail("LSP server not initialized");
  return send_notification("textDocument/didChange",
                           json{{"textDocument", {{"uri", path_to_uri(path)}, {"version", version}}},
                                {"contentChanges", json::array({{{"text", text}}})}});
}

// Forgets the path, so needs_open() is true again. It stays in detached_files_, and stored
// diagnostics remain until the server publishes anew.
Status LspClient::did_close(const std::string& path) {
  if (!initialized_) return fail("LSP server not initialized");
  {
    std::lock_guard lock(open_mutex_);
    open_files_.erase(path);
  }
  return send_notification("textDocument/didClose", json{{"textDocument", {{"uri", path_to_uri(path)}}}});
}

bool LspClient::needs_open(const std::string& path) const {
  std::lock_guard lock(open_mutex_);
  return !open_files_.contains(path);
}

// Returns a copy grouped by file in path order, as the map is sorted, with each file's entries in
// the order the server sent them.
std::vector<LspDiagnostic> LspClient::get_all_diagnostics() const {
  std::lock_guard lock(shared_->mutex);
  std::vector<LspDiagnostic> all;
  for (const auto& [path, list] : shared_->diagnostics) all.insert(all.end(), list.begin(), list.end());
  return all;
}

// The path must be spelled exactly as uri_to_path gives it. An empty result covers both a file
// with no problems and one the server has not reported on.
std::vector<LspDiagnostic> LspClient::get_diagnostics_for_file(const std::string& path) const {
  std::lock_guard lock(shared_->mutex);
  auto it = shared_->diagnostics.find(path);
  return it == shared_->diagnostics.end() ? std::vector<LspDiagnostic>{} : it->second;
}

}  // namespace quillmere::lsp
