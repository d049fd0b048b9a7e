// The process's running language servers: at most one per workspace root and language, started
// the first time a document of that language under that root is used, and shut down as soon as no
// editor window uses the root any more. A failed start is remembered for 30 seconds per language,
// and so is a crash: a server that ended by itself is started again at once, but a second crash
// within 30 seconds of that restart is not restarted until the 30 seconds have passed.
//
// Locks: the map of servers is held only for map work, never across a request, a start or a
// shutdown; each server serialises its own requests. So a slow server delays only its own
// callers, and the status read never waits behind a request.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_handle.h"
#include "base/result.h"
#include "lsp/client.h"
#include "lsp/provisioner.h"
#include "lsp/types.h"

namespace quillmere::lsp {

inline constexpr std::chrono::seconds kFailureWindow{30};

struct ServerStatus {
  enum class Kind { Ready, Installing, Missing, Error };
  Kind kind = Kind::Missing;
  std::string text;  // `source` of Ready, `detail` of Missing and Error

  // "installing", {"ready": {"source": …}}, {"missing": {"detail": …}}, {"error": {"detail": …}}.
  nlohmann::json to_json() const;
  bool operator==(const ServerStatus&) const = default;
};

class LspRegistry {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit LspRegistry(std::filesystem::path base, Clock clock = &std::chrono::steady_clock::now);
  ~LspRegistry();
  // The folder `lsp` of the data directory, else of the user's data home.
  static std::filesystem::path default_base();

  void set_app_handle(app::AppHandlePtr handle);
  LspProvisioner& provisioner() { return provisioner_; }
  // Replaces a language's row of the server table (tests run stand-in servers through it).
  void set_config(LspServerConfig config);

  static std::pair<std::string, std::string> server_key(const std::string& root, const std::string& language);
  static std::string normalize_file_path(const std::string& file_path, const std::string& root);

  Status ensure_server(const std::string& language, const std::string& root);

  Status did_open(const std::string& file_path, const std::string& text, const std::string& language,
                  const std::string& root);
  Status did_change(const std::string& file_path, const std::string& text, const std::string& language,
                    std::uint32_t version, const std::string& root);
  Status did_close(const std::string& file_path, const std::string& language, const std::string& root);

  void register_window_usage(const std::string& window_label, const std::string& root);
  void unregister_window_reap(const std::string& window_label);
  void reap_unreferenced_servers();
  std::vector<std::string> shutdown_for_root(const std::string& root);
  void shutdown_all();
  // The root a window registered, if any.
  std::optional<std::string> window_root(const std::string& window_label) const;

  Status install_server(const std::string& language, const std::optional<std::string>& root);
  ServerStatus get_server_status(const std::string& language) const;
  std::vector<LspDiagnostic> get_diagnostics(const std::string& language) const;
  std::vector<LspDiagnostic> get_diagnostics_for_file(const std::string& file_path) const;

  // The requests at a position (line from 0, character in UTF-16 units).
  Result<std::optional<LspHover>> request_hover(const std::string& file_path, const std::string& text,
                                                std::uint32_t line, std::uint32_t character, const std::string& root);
  Result<std::vector<LspCompletionItem>> request_completion(const std::string& file_path, const std::string& text,
                                                            std::uint32_t line, std::uint32_t character,
                                                            const std::string& root);
  Result<std::vector<LspLocation>> request_locations(const std::string& file_path, const std::string& text,
                                                     std::uint32_t line, std::uint32_t character,
                                                     const std::string& root, bool references);
  Result<nlohmann::json> request_rename(const std::string& file_path, const std::string& text, std::uint32_t line,
                                        std::uint32_t character, const std::string& new_name,
                                        const std::string& root);
  Result<std::vector<nlohmann::json>> request_code_actions(const std::string& file_path, const std::string& text,
                                                           std::uint32_t line, std::uint32_t character,
                                                           const std::string& root);
  // Whether a code action is one a server returned in this process.
  bool returned_code_action(const nlohmann::json& action) const;

  // The running client of a key, if any (tests look at its process).
  std::shared_ptr<LspClient> client_for(const std::string& root, const std::string& language) const;

 private:
  using Key = std::pair<std::string, std::string>;

  struct Prepared {
    std::string language;
    std::string path;
    std::shared_ptr<LspClient> client;
  };
  // The common course of a request up to the capability check and the lazy open.
  Result<Prepared> prepare(const std::string& file_path, const std::string& text, const std::string& root,
                           bool normalise, const std::function<std::optional<std::string>(const ServerCapabilities&,
                                                                                          const std::string&)>& refuse);
  void set_status(const std::string& language, ServerStatus status);
  void record_failure(const std::string& language);
  std::optional<LspServerConfig> config_for(const std::string& language) const;

  mutable std::mutex clients_mutex_;
  std::map<Key, std::shared_ptr<LspClient>> clients_;
  mutable std::mutex windows_mutex_;
  std::map<std::string, std::string> window_roots_;
  mutable std::mutex configs_mutex_;
  std::vector<LspServerConfig> configs_;
  LspProvisioner provisioner_;
  mutable std::mutex statuses_mutex_;
  std::map<std::string, ServerStatus> statuses_;
  mutable std::mutex failures_mutex_;
  std::map<std::string, std::chrono::steady_clock::time_point> last_failures_;
  std::map<std::string, std::chrono::steady_clock::time_point> last_crash_restarts_;
  mutable std::mutex handle_mutex_;
  app::AppHandlePtr app_handle_;
  mutable std::mutex actions_mutex_;
  std::set<std::string> returned_actions_;
  Clock clock_;
};

// The process's registry (managed state of the desktop shell).
std::shared_ptr<LspRegistry> process_registry();

// Readers of answers.
std::optional<LspHover> parse_hover(const nlohmann::json& answer);
std::vector<LspCompletionItem> parse_completion(const nlohmann::json& answer);
std::vector<LspLocation> parse_locations(const nlohmann::json& answer);

}  // namespace quillmere::lsp
