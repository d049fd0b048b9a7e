/*
 * Keeps a pool of language-server clients keyed by workspace root and language, and routes
 * document notifications, position requests and diagnostics reads to them. A position request runs
 * through prepare, which picks the language from the file extension, has ensure_server find or
 * start the client, checks the capability and opens the document if needed; most JSON answers then
 * go through the parse functions at the end. Windows register the root they use, and reaping shuts
 * down servers whose root no window names. State is split over several mutexes: values are copied
 * or moved out under a lock, and starts, requests and shutdowns run after it is released.
 */
#include "lsp/registry.h"

#include <cstdlib>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "layout/data_folders.h"
#include "lsp/text_positions.h"

namespace quillmere::lsp {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Makes "/work/a//" and "/work/a" the same root. A lone "/" becomes the empty string.
std::string trim_trailing_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// JSON integers may be stored as signed or unsigned, so both forms are accepted. Negative numbers,
// fractions, strings and null give 0, and a value wider than 32 bits keeps only its low 32 bits.
std::uint32_t u32_or_zero(const json& v) {
  if (v.is_number_unsigned()) return static_cast<std::uint32_t>(v.get<std::uint64_t>());
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint32_t>(v.get<std::uint64_t>());
  return 0;
}

// Upper bound for the set of code actions kept for returned_code_action; request_code_actions
// empties the set before a batch that could take it past this.
constexpr std::size_t kRememberedActions = 4096;

}  // namespace

json ServerStatus::to_json() const {
  switch (kind) {
    case Kind::Installing: return "installing";
    case Kind::Ready: return {{"ready", {{"source", text}}}};
    case Kind::Missing: return {{"missing", {{"detail", text}}}};
    case Kind::Error: return {{"error", {{"detail", text}}}};
  }
  // Reached only if kind holds a value outside the enum, since each enumerator returns above.
  return nullptr;
}

// The server table starts as a copy of the defaults; ensure_server later compares a row with those
// defaults to see whether it was replaced.
LspRegistry::LspRegistry(fs::path base, Clock clock)
    : configs_(default_server_configs()), provisioner_(std::move(base)), clock_(std::move(clock)) {}

LspRegistry::~LspRegistry() { shutdown_all(); }

// The first usable place wins: the data directory, XDG_DATA_HOME, HOME, then the temp folder. An
// environment variable that is set but empty counts as unset. With only HOME=/home/u the result is
// /home/u/.local/share/quillmere/lsp, while the data directory case adds just "lsp".
fs::path LspRegistry::default_base() {
  if (auto data = layout::DataDir::find()) return *data / "lsp";
  fs::path home;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
    home = xdg;
  } else if (const char* h = std::getenv("HOME"); h && *h) {
    home = fs::path(h) / ".local" / "share";
  } else {
    home = fs::temp_directory_path();
  }
  return home / "quillmere" / "lsp";
}

std::shared_ptr<LspRegistry> process_registry() {
  // Built on the first call; C++ guarantees that concurrent first calls construct it once.
  static auto registry = std::make_shared<LspRegistry>(LspRegistry::default_base());
  return registry;
}

void LspRegistry::set_app_handle(app::AppHandlePtr handle) {
  std::lock_guard lock(handle_mutex_);
  // The first non-null handle stays for the registry's lifetime, and later calls change nothing.
  if (!app_handle_) app_handle_ = std::move(handle);
}

// Keeps at most one row per language beyond what the defaults hold. A server already running is
// not touched; the new row is read at the next start.
void LspRegistry::set_config(LspServerConfig config) {
  std::lock_guard lock(configs_mutex_);
  for (auto& c : configs_) {
    if (c.language == config.language) {
      c = std::move(config);
      return;
    }
  }
  configs_.push_back(std::move(config));
}

std::optional<LspServerConfig> LspRegistry::config_for(const std::string& language) const {
  std::lock_guard lock(configs_mutex_);
  for (const auto& c : configs_) {
    // Returned by copy, so the caller can go on using it while another thread replaces the row.
    if (c.language == language) return c;
  }
  return std::nullopt;
}

std::pair<std::string, std::string> LspRegistry::server_key(const std::string& root, const std::string& language) {
  return {trim_trailing_slashes(root), language};
}

// Absolute paths, and any path when the root is empty, come back unchanged. Otherwise "src/a.rs"
// under "/w/" becomes "/w/src/a.rs", with exactly one slash at the join.
std::string LspRegistry::normalize_file_path(const std::string& file_path, const std::string& root) {
  if (file_path.starts_with('/') || root.empty()) return file_path;
  return trim_trailing_slashes(root) + "/" + file_path;
}

void LspRegistry::set_status(const std::string& language, ServerStatus status) {
  std::lock_guard lock(statuses_mutex_);
  statuses_[language] = std::move(status);
}

// Starts the window in which ensure_server refuses this language. It is keyed by language alone,
// so a failure under one root also holds back a start under another.
void LspRegistry::record_failure(const std::string& language) {
  std::lock_guard lock(failures_mutex_);
  last_failures_[language] = clock_();
}

// Returns success at once if a live client exists for the key. Otherwise it clears away a dead
// client, applies the crash and failure windows, resolves the program, spawns and initializes it,
// and only then puts it in the map. Other callers therefore never get a client that is still
// initializing.
Status LspRegistry::ensure_server(const std::string& language, const std::string& root) {
  spdlog::info("ensure_server[{}] root={:?}", language, root);
  const Key key = server_key(root, language);
  std::shared_ptr<LspClient> dead;
  bool was_dead = false;
  {
    std::lock_guard lock(clients_mutex_);
    auto it = clients_.find(key);
    if (it != clients_.end()) {
      if (it->second->is_alive()) return {};
      // Taking the dead client out under the lock leaves its end to a single caller; a concurrent
      // caller finds no entry and does not count the same crash twice.
      dead = std::move(it->second);
      clients_.erase(it);
    }
  }
  if (dead) {
    was_dead = true;
    // How it ended, for the status; its shutdown runs outside every registry lock.
    dead->shutdown();  // returns once its end has been delivered, so how it ended is known
    std::string how = dead->exit_description();
    std::vector<std::string> lines = dead->last_stderr_lines();
    dead.reset();
    std::string detail = fmt::format("the {} language server crashed ({})", language, how.empty() ? "ended" : how);
    if (!lines.empty()) {
      detail += "; its last lines:";
      for (const auto& l : lines) detail += "\n" + l;
    }
    bool refuse = false;
    {
      std::lock_guard lock(failures_mutex_);
      const auto now = clock_();
      auto it = last_crash_restarts_.find(language);
      // Example: a crash handled at 0 s is noted and the server restarts. Another at 10 s is
      // within 30 s, so it is refused and recorded as a failure, which blocks starts until 40 s.
      // Had the second come at 35 s, it would restart and the noted time would move to 35 s. The
      // refusal itself leaves the noted time alone.
      if (it != last_crash_restarts_.end() && now - it->second < kFailureWindow) {
        refuse = true;
      } else {
        last_crash_restarts_[language] = now;
      }
    }
    if (refuse) {
      set_status(language, {ServerStatus::Kind::Error, detail});
      record_failure(language);
      return fail(fmt::format("LSP server provisioning failed for {}: {}", language, detail));
    }
  }
  {
    std::optional<std::chrono::steady_clock::time_point> failed_at;
    {
      std::lock_guard lock(failures_mutex_);
      // Copied out so the failures lock is free before get_server_status takes the clients and
      // statuses locks.
      if (auto it = last_failures_.find(language); it != last_failures_.end()) failed_at = it->second;
    }
    if (failed_at && clock_() - *failed_at < kFailureWindow) {
      ServerStatus st = get_server_status(language);
      // The stored reason is repeated to the caller when there is one. The status can also be
      // Ready, when another root has a live server of this language, or Installing; their text is
      // no reason for a refusal, so a general message stands in.
      std::string message = st.kind == ServerStatus::Kind::Error || st.kind == ServerStatus::Kind::Missing
                                ? st.text
                                : fmt::format("{} language server recently failed: retry shortly", language);
      return fail(fmt::format("LSP server provisioning failed for {}: {}", language, message));
    }
  }
  auto config = config_for(language);
  // An unknown language is not recorded as a failure and its status stays as it was, so a row
  // added through set_config takes effect on the next call.
  if (!config) return fail(fmt::format("No LSP server config for language: {}", language));

  std::string program = config->command;
  std::vector<std::string> args = config->args;
  std::string source;
  // A replaced row (a stand-in) is started as it stands; the managed languages otherwise go
  // through the provisioner.
  const bool managed = (language == "rust" || language == "python") && [&] {
    for (const auto& c : default_server_configs()) {
      if (c.language == language) return c.command == config->command && c.args == config->args;
    }
    return true;
  }();
  if (managed) {
    // Asking for an installed server first keeps the status from showing Installing when nothing
    // has to be fetched. The slower resolve_or_download runs only if this finds none.
    auto quick = provisioner_.installed(language);
    if (!quick) set_status(language, {ServerStatus::Kind::Installing, ""});
    auto resolved = quick ? Result<ResolvedServer>(*quick) : provisioner_.resolve_or_download(language);
    if (!resolved) {
      // No server on the search path and none installed by the program: the language has no
      // server (the window offers its install), which is not a server that failed.
      set_status(language, {ServerStatus::Kind::Missing, resolved.error()});
      record_failure(language);
      return fail(fmt::format("LSP server provisioning failed for {}: {}", language, resolved.error()));
    }
    program = resolved->binary();
    args = resolved->args;
    source = resolved->source.kind == ServerSource::Kind::Managed ? program + " (managed)" : program + " (system)";
  } else {
    source = program + " (system)";
  }
  app::AppHandlePtr handle;
  {
    // A copy is taken so that the spawn below runs without the lock.
    std::lock_guard lock(handle_mutex_);
    handle = app_handle_;
  }
  if (was_dead) spdlog::warn("LSP[{}] server was dead — respawning", language);
  auto client = LspClient::spawn(program, args, root, handle, language);
  if (!client) {
    set_status(language, {ServerStatus::Kind::Error, client.error()});
    record_failure(language);
    return fail(fmt::format("LSP server spawn failed for {}: {}", language, client.error()));
  }
  if (Status st = (*client)->initialize(root, language); !st) {
    set_status(language, {ServerStatus::Kind::Error, st.error()});
    record_failure(language);
    (*client)->shutdown();
    return fail(fmt::format("LSP initialize failed for {}: {}", language, st.error()));
  }
  set_status(language, {ServerStatus::Kind::Ready, source});
  std::shared_ptr<LspClient> replaced;
  {
    // No lock is held while a server starts, so two callers can start one for the same key. The
    // later one takes the slot, and the earlier client is moved out and shut down after the lock
    // is released, leaving one server per key.
    std::lock_guard lock(clients_mutex_);
    auto& slot = clients_[key];
    replaced = std::move(slot);
    slot = std::shared_ptr<LspClient>(std::move(*client));
  }
  if (replaced) replaced->shutdown();
  return {};
}

// Returns null if the key has no client, and does not check that the client is alive. The shared
// pointer keeps the object in existence for the caller even if the registry drops it meanwhile.
std::shared_ptr<LspClient> LspRegistry::client_for(const std::string& root, const std::string& language) const {
  std::lock_guard lock(clients_mutex_);
  auto it = clients_.find(server_key(root, language));
  return it == clients_.end() ? nullptr : it->second;
}

Status LspRegistry::did_open(const std::string& file_path, const std::string& text, const std::string& language,
                             const std::string& root) {
  // Without an absolute root there is no workspace to start a server for, so the notification is
  // dropped and reported as success.
  if (!root.starts_with('/')) return {};
  if (Status st = ensure_server(language, root); !st) return st;
  const std::string path = normalize_file_path(file_path, root);
  auto client = client_for(root, language);
  // Reaping or a shutdown on another thread can remove the client between ensure_server and the
  // lookup, so success above does not rule out null here.
  if (!client) return fail(fmt::format("No LSP server for language: {}", language));
  return client->did_open(path, text, language);
}

Status LspRegistry::did_change(const std::string& file_path, const std::string& text, const std::string& language,
                               std::uint32_t version, const std::string& root) {
  spdlog::debug("LSP did_change: {} root={:?} v{}", file_path, root, version);
  if (!root.starts_with('/')) return {};
  if (Status st = ensure_server(language, root); !st) return st;
  const std::string path = normalize_file_path(file_path, root);
  auto client = client_for(root, language);
  if (!client) return fail(fmt::format("No LSP server for language: {}", language));
  // A newly started server has not seen documents opened with its predecessor. The open must come
  // before the change, and it carries the current full text.
  if (client->needs_open(path)) {
    spdlog::info("LSP lazy re-open after respawn: {}", path);
    if (Status st = client->did_open(path, text, language); !st) return st;
  }
  return client->did_change(path, text, version);
}

// Goes to client_for rather than ensure_server, so closing a document never starts a server;
// having no client counts as success.
Status LspRegistry::did_close(const std::string& file_path, const std::string& language, const std::string& root) {
  if (!root.starts_with('/')) return {};
  auto client = client_for(root, language);
  if (!client) return {};
  return client->did_close(normalize_file_path(file_path, root));
}

// A window has one root, and registering again overwrites it. Servers of the former root keep
// running until the next reap. A root that is not absolute after trimming, including a lone "/",
// is ignored and leaves an earlier registration in place.
void LspRegistry::register_window_usage(const std::string& window_label, const std::string& root) {
  std::string trimmed = trim_trailing_slashes(root);
  if (!trimmed.starts_with('/')) return;
  std::lock_guard lock(windows_mutex_);
  window_roots_[window_label] = std::move(trimmed);
}

std::optional<std::string> LspRegistry::window_root(const std::string& window_label) const {
  std::lock_guard lock(windows_mutex_);
  auto it = window_roots_.find(window_label);
  if (it == window_roots_.end()) return std::nullopt;
  return it->second;
}

void LspRegistry::unregister_window_reap(const std::string& window_label) {
  {
    std::lock_guard lock(windows_mutex_);
    window_roots_.erase(window_label);
  }
  // Called after the scope above has ended, because reaping locks windows_mutex_ again and a
  // std::mutex cannot be locked twice by one thread.
  reap_unreferenced_servers();
}

// Works from two snapshots, the roots in use and the roots with clients, so no lock is held while
// servers shut down. With a window on /a and clients for /a rust, /b rust and /b python, both /b
// servers end and the memory of rust and python is cleared.
void LspRegistry::reap_unreferenced_servers() {
  std::set<std::string> in_use;
  {
    std::lock_guard lock(windows_mutex_);
    for (const auto& [label, root] : window_roots_) in_use.insert(root);
  }
  std::set<std::string> roots;
  {
    std::lock_guard lock(clients_mutex_);
    for (const auto& [key, client] : clients_) roots.insert(key.first);
  }
  std::set<std::string> languages;
  for (const auto& root : roots) {
    if (in_use.contains(root)) continue;
    for (auto& l : shutdown_for_root(root)) languages.insert(std::move(l));
  }
  if (languages.empty()) return;
  {
    // The one place where two registry locks are held together; code that needs both must take
    // them in this order to avoid a deadlock. The entries are per language, so they go even if
    // another root still runs that language, for which get_server_status then answers from the
    // live client.
    std::lock_guard s(statuses_mutex_);
    std::lock_guard f(failures_mutex_);
    for (const auto& l : languages) {
      statuses_.erase(l);
      last_failures_.erase(l);
      last_crash_restarts_.erase(l);
    }
  }
  if (in_use.empty()) spdlog::info("LSP all servers shut down (last ThimraEditor window closed)");
}

// The root is compared exactly with the key, so it must come without trailing slashes. Matching
// clients leave the map first and are shut down after the lock is released. Each language appears
// once in the result, since keys are unique within a root.
std::vector<std::string> LspRegistry::shutdown_for_root(const std::string& root) {
  std::vector<std::pair<std::string, std::shared_ptr<LspClient>>> taken;
  {
    std::lock_guard lock(clients_mutex_);
    for (auto it = clients_.begin(); it != clients_.end();) {
      if (it->first.first == root) {
        taken.emplace_back(it->first.second, std::move(it->second));
        it = clients_.erase(it);
      } else {
        ++it;
      }
    }
  }
  std::vector<std::string> languages;
  for (auto& [language, client] : taken) {
    client->shutdown();
    spdlog::info("LSP[{}] server shut down (root unreferenced: {})", language, root);
    languages.push_back(language);
  }
  return languages;
}

void LspRegistry::shutdown_all() {
  std::map<Key, std::shared_ptr<LspClient>> taken;
  {
    std::lock_guard lock(clients_mutex_);
    // The swap leaves an empty map, so a second call, such as the destructor's after an explicit
    // one, finds nothing to do.
    taken.swap(clients_);
  }
  for (auto& [key, client] : taken) client->shutdown();
}

Status LspRegistry::install_server(const std::string& language, const std::optional<std::string>& root) {
  {
    // An explicit install must not be refused because of an earlier failure or crash, so both
    // memories are dropped before ensure_server could consult them.
    std::lock_guard lock(failures_mutex_);
    last_failures_.erase(language);
    last_crash_restarts_.erase(language);
  }
  if (root) return ensure_server(language, *root);
  auto resolved = provisioner_.resolve_or_download(language);
  if (!resolved) {
    // No failure time is recorded on this path, so the next attempt runs without waiting.
    set_status(language, {ServerStatus::Kind::Error, resolved.error()});
    return fail(resolved.error());
  }
  // Missing is used although provisioning succeeded, because no server is running yet; the text
  // tells the two cases apart.
  set_status(language, {ServerStatus::Kind::Missing, "Provisioned: server starts on first file open."});
  return {};
}

// A live client under any root outranks the stored status, so a failed start under one root does
// not hide a working server under another. The stored status is read only when there is none.
ServerStatus LspRegistry::get_server_status(const std::string& language) const {
  {
    std::lock_guard lock(clients_mutex_);
    for (const auto& [key, client] : clients_) {
      if (key.second == language && client->is_alive())
        return {ServerStatus::Kind::Ready, fmt::format("{} language server", language)};
    }
  }
  std::lock_guard lock(statuses_mutex_);
  auto it = statuses_.find(language);
  if (it != statuses_.end()) return it->second;
  return {ServerStatus::Kind::Missing, "Language server not started yet."};
}

std::vector<LspDiagnostic> LspRegistry::get_diagnostics(const std::string& language) const {
  // The pointers are copied so that the clients are queried without the map lock. The results are
  // joined in key order, that is, sorted by root.
  std::vector<std::shared_ptr<LspClient>> of_language;
  {
    std::lock_guard lock(clients_mutex_);
    for (const auto& [key, client] : clients_) {
      if (key.second == language) of_language.push_back(client);
    }
  }
  std::vector<LspDiagnostic> all;
  for (const auto& c : of_language) {
    auto d = c->get_all_diagnostics();
    all.insert(all.end(), d.begin(), d.end());
  }
  return all;
}

std::vector<LspDiagnostic> LspRegistry::get_diagnostics_for_file(const std::string& file_path) const {
  auto language = language_from_path(file_path);
  std::vector<std::shared_ptr<LspClient>> first, rest;
  {
    std::lock_guard lock(clients_mutex_);
    for (const auto& [key, client] : clients_) {
      // Only the first client of the file's language gets priority. It also goes into rest, so it
      // is asked again if it had nothing. The first non-empty list is returned, and lists of
      // different servers are not merged.
      if (language && key.second == *language && first.empty()) {
        first.push_back(client);
      }
      rest.push_back(client);
    }
  }
  for (const auto& c : first) {
    if (auto d = c->get_diagnostics_for_file(file_path); !d.empty()) return d;
  }
  for (const auto& c : rest) {
    if (auto d = c->get_diagnostics_for_file(file_path); !d.empty()) return d;
  }
  return {};
}

// --- requests ---

Result<LspRegistry::Prepared> LspRegistry::prepare(
    const std::string& file_path, const std::string& text, const std::string& root, bool normalise,
    const std::function<std::optional<std::string>(const ServerCapabilities&, const std::string&)>& refuse) {
  // The refuse callback returns a reason to stop or nullopt to go on. It runs before the lazy
  // open, so a request the server can't answer sends it no document. The text is used only when
  // the server still needs the document opened.
  auto language = language_from_path(file_path);
  if (!language) return fail(fmt::format("No LSP language for extension '.{}'", extension_of(file_path)));
  if (Status st = ensure_server(*language, root); !st) return fail(st.error());
  Prepared p{*language, normalise ? normalize_file_path(file_path, root) : file_path, client_for(root, *language)};
  if (!p.client) return fail(fmt::format("No LSP server for language: {}", *language));
  if (auto why = refuse(p.client->capabilities(), *language)) return fail(*why);
  if (p.client->needs_open(p.path)) {
    if (Status st = p.client->did_open(p.path, text, *language); !st) return fail(st.error());
  }
  return p;
}

namespace {

json position_params(const std::string& path, std::uint32_t line, std::uint32_t character) {
  return {{"textDocument", {{"uri", path_to_uri(path)}}}, {"position", {{"line", line}, {"character", character}}}};
}

}  // namespace

Result<std::optional<LspHover>> LspRegistry::request_hover(const std::string& file_path, const std::string& text,
                                                           std::uint32_t line, std::uint32_t character,
                                                           const std::string& root) {
  auto p = prepare(file_path, text, root, true, [](const ServerCapabilities& c, const std::string& l) {
    return c.hover_supported() ? std::nullopt
                               : std::optional(fmt::format("LSP server for '{}' does not support hover", l));
  });
  if (!p) return fail(p.error());
  auto answer = p->client->request("textDocument/hover", position_params(p->path, line, character));
  // Three outcomes reach the caller: an error, an empty optional when the server has nothing to
  // show, or the hover text.
  if (!answer) return fail(answer.error());
  return parse_hover(*answer);
}

Result<std::vector<LspCompletionItem>> LspRegistry::request_completion(const std::string& file_path,
                                                                       const std::string& text, std::uint32_t line,
                                                                       std::uint32_t character,
                                                                       const std::string& root) {
  auto p = prepare(file_path, text, root, true, [](const ServerCapabilities& c, const std::string& l) {
    return c.completion_supported() ? std::nullopt
                                    : std::optional(fmt::format("LSP server for '{}' does not support completion", l));
  });
  if (!p) return fail(p.error());
  auto answer = p->client->request("textDocument/completion", position_params(p->path, line, character));
  if (!answer) return fail(answer.error());
  return parse_completion(*answer);
}

Result<std::vector<LspLocation>> LspRegistry::request_locations(const std::string& file_path, const std::string& text,
                                                                std::uint32_t line, std::uint32_t character,
                                                                const std::string& root, bool references) {
  const std::string method = references ? "textDocument/references" : "textDocument/definition";
  auto p = prepare(file_path, text, root, true, [&](const ServerCapabilities& c, const std::string& l) {
    bool ok = references ? c.references_supported() : c.definition_supported();
    return ok ? std::nullopt : std::optional(fmt::format("LSP server for '{}' does not support {}", l, method));
  });
  if (!p) return fail(p.error());
  json params = position_params(p->path, line, character);
  // Asks for the declaration to be listed along with the uses; only the references request has
  // this context field.
  if (references) params["context"] = {{"includeDeclaration", true}};
  auto answer = p->client->request(method, std::move(params));
  if (!answer) return fail(answer.error());
  return parse_locations(*answer);
}

Result<json> LspRegistry::request_rename(const std::string& file_path, const std::string& text, std::uint32_t line,
                                         std::uint32_t character, const std::string& new_name,
                                         const std::string& root) {
  // The path is used as given, without joining it to the root, so a relative path would reach the
  // URI unchanged. The server's answer is handed back unparsed.
  auto p = prepare(file_path, text, root, false, [](const ServerCapabilities& c, const std::string& l) {
    return c.rename_supported() ? std::nullopt
                                : std::optional(fmt::format("LSP server for '{}' does not support rename", l));
  });
  if (!p) return fail(p.error());
  json params = position_params(p->path, line, character);
  params["newName"] = new_name;
  return p->client->request("textDocument/rename", std::move(params));
}

Result<std::vector<json>> LspRegistry::request_code_actions(const std::string& file_path, const std::string& text,
                                                            std::uint32_t line, std::uint32_t character,
                                                            const std::string& root) {
  auto p = prepare(file_path, text, root, false, [](const ServerCapabilities& c, const std::string& l) {
    return c.code_action_supported()
               ? std::nullopt
               : std::optional(fmt::format("LSP server for '{}' does not support code actions", l));
  });
  if (!p) return fail(p.error());
  // Used for both ends of the range, which makes it an empty range at the cursor.
  json pos = {{"line", line}, {"character", character}};
  json params = {{"textDocument", {{"uri", path_to_uri(p->path)}}},
                 {"range", {{"start", pos}, {"end", pos}}},
                 {"context", {{"diagnostics", json::array()}}}};
  // The diagnostics the server published for the line travel with the request, so that servers
  // whose quick fixes answer a diagnostic (clangd's) offer them.
  json on_line = json::array();
  for (const auto& d : p->client->get_diagnostics_for_file(p->path)) {
    if (d.start_line <= line && line <= d.end_line) {
      // The client stores severities as words, and this turns them back into the protocol's
      // numbers. The lookup with at() throws for any other word, so a new severity word needs an
      // entry here.
      static const std::map<std::string, int> kSeverity = {{"error", 1}, {"warning", 2}, {"info", 3}, {"hint", 4}};
      on_line.push_back({{"range",
                          {{"start", {{"line", d.start_line}, {"character", d.start_column}}},
                           {"end", {{"line", d.end_line}, {"character", d.end_column}}}}},
                         {"severity", kSeverity.at(d.severity)},
                         {"message", d.message},
                         {"source", d.source}});
    }
  }
  params["context"]["diagnostics"] = std::move(on_line);
  auto answer = p->client->request("textDocument/codeAction", std::move(params));
  if (!answer) return fail(answer.error());
  std::vector<json> actions;
  // A null answer gives no actions, and a single value outside an array is treated as a list of
  // one.
  if (answer->is_array()) {
    for (auto& a : *answer) actions.push_back(std::move(a));
  } else if (!answer->is_null()) {
    actions.push_back(std::move(*answer));
  }
  {
    std::lock_guard lock(actions_mutex_);
    // The whole set is dropped, not just the oldest entries: with 4000 remembered and 100
    // arriving, 4100 exceeds 4096 and only the new 100 remain. Actions from earlier answers are
    // then no longer recognised. Duplicates count towards the sum.
    if (returned_actions_.size() + actions.size() > kRememberedActions) returned_actions_.clear();
    for (const auto& a : actions) returned_actions_.insert(a.dump());
  }
  return actions;
}

// Compares serialized text. The JSON library keeps object keys sorted, so key order does not
// matter, but any changed, added or removed field makes the action unknown.
bool LspRegistry::returned_code_action(const json& action) const {
  std::lock_guard lock(actions_mutex_);
  return returned_actions_.contains(action.dump());
}

// --- readers of answers ---

std::optional<LspHover> parse_hover(const json& answer) {
  if (!answer.is_object() || !answer.contains("contents")) return std::nullopt;
  // Contents can be an object with a value, a plain string, or an array mixing both. Array entries
  // of another form are skipped and the rest are joined by a blank line: ["a", {"value": "b"}, 3]
  // gives "a", a blank line, then "b".
  const json& c = answer["contents"];
  std::string text;
  if (c.is_object() && c.contains("value") && c["value"].is_string()) {
    text = c["value"].get<std::string>();
  } else if (c.is_array()) {
    std::vector<std::string> pieces;
    for (const json& e : c) {
      if (e.is_string()) {
        pieces.push_back(e.get<std::string>());
      } else if (e.is_object() && e.contains("value") && e["value"].is_string()) {
        pieces.push_back(e["value"].get<std::string>());
      }
    }
    for (std::size_t i = 0; i < pieces.size(); ++i) text += (i ? "\n\n" : "") + pieces[i];
  } else if (c.is_string()) {
    text = c.get<std::string>();
  }
  // Contents without usable text count as no hover, so callers never receive an empty one.
  if (text.empty()) return std::nullopt;
  return LspHover{std::move(text)};
}

// Takes either a bare array or an object with an items array; anything else, null included, gives
// an empty list. Entries without a string label are skipped, and a missing or non-numeric kind
// becomes 0.
std::vector<LspCompletionItem> parse_completion(const json& answer) {
  const json* items = nullptr;
  if (answer.is_array()) {
    items = &answer;
  } else if (answer.is_object() && answer.contains("items") && answer["items"].is_array()) {
    items = &answer["items"];
  }
  std::vector<LspCompletionItem> out;
  if (!items) return out;
  for (const json& c : *items) {
    if (!c.is_object() || !c.contains("label") || !c["label"].is_string()) continue;
    LspCompletionItem item;
    item.label = c["label"].get<std::string>();
    item.kind_id = c.contains("kind") ? u32_or_zero(c["kind"]) : 0;
    if (c.contains("detail") && c["detail"].is_string()) item.detail = c["detail"].get<std::string>();
    if (c.contains("insertText") && c["insertText"].is_string()) item.insert_text = c["insertText"].get<std::string>();
    out.push_back(std::move(item));
  }
  return out;
}

std::vector<LspLocation> parse_locations(const json& answer) {
  std::vector<LspLocation> out;
  if (answer.is_null()) return out;
  // Skips an entry without a string uri or without a range start, so one unusable entry does not
  // spoil the others. Only the start is kept, and a missing line or character reads as 0.
  auto take = [&](const json& c) {
    if (!c.is_object() || !c.contains("uri") || !c["uri"].is_string()) return;
    if (!c.contains("range") || !c["range"].is_object() || !c["range"].contains("start")) return;
    const json& start = c["range"]["start"];
    out.push_back({uri_to_path(c["uri"].get<std::string>()), u32_or_zero(start.value("line", json())),
                   u32_or_zero(start.value("character", json()))});
  };
  if (answer.is_array()) {
    for (const json& c : answer) take(c);
  } else {
    // A server may answer with one location instead of an array.
    take(answer);
  }
  return out;
}

}  // namespace quillmere::lsp
