// The dev-server registry: the local http(s) addresses that programs in a terminal announce
// (a front-end dev server printing its URL), one per terminal session, dropped when the session
// ends. The page lists them (list_dev_servers) and hears of each change (dev-servers-changed).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_handle.h"

namespace quillmere::dev_server_registry {

struct DevServerInfo {
  std::uint32_t pty_id = 0;
  std::string url;
  std::optional<std::string> cwd;  // the agent shell's folder; none for a user terminal
  std::string command;             // the agent shell's command, or "interactive shell"
  std::string spawned_by;          // "agent" or "user"
  bool operator==(const DevServerInfo&) const = default;
};
nlohmann::ordered_json to_json(const DevServerInfo& info);

// The first loopback address among the first eight local or private http(s) URLs of the chunk,
// else the first of them; none without one.
std::optional<std::string> scan_dev_server_url(std::string_view chunk);
std::optional<std::string> normalize_candidate(std::string_view raw);
bool is_dev_server_host(std::string_view host);
bool is_loopback_url(std::string_view url);

// A session's first address is stored; a later different one replaces only the URL.
void register_dev_server(DevServerInfo info);
void unregister_dev_server(std::uint32_t pty_id);
// Every entry, by pty_id ascending.
std::vector<DevServerInfo> list_dev_servers_inner();
nlohmann::ordered_json list_dev_servers();

// The handle that hears dev-servers-changed; the first one noted stays.
void note_app_handle(app::AppHandlePtr handle);

}  // namespace quillmere::dev_server_registry
