#include "dev_server_registry/dev_server_registry.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>
#include <mutex>

namespace quillmere::dev_server_registry {

namespace {

struct Registry {
  std::mutex mutex;
  std::map<std::uint32_t, DevServerInfo> entries;
  std::mutex handle_mutex;
  app::AppHandlePtr handle;
};

Registry& registry() {
  static Registry* r = new Registry();
  return *r;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The host of a URL: after "://", up to the first '/', then the bracketed literal or up to ':'.
std::optional<std::string_view> host_of(std::string_view url) {
  auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::nullopt;
  std::string_view rest = url.substr(scheme + 3);
  rest = rest.substr(0, rest.find('/'));
  if (rest.starts_with('[')) {
    auto close = rest.find(']');
    return close == std::string_view::npos ? rest : rest.substr(0, close + 1);
  }
  return rest.substr(0, rest.find(':'));
}

bool private_ipv4(std::string_view host) {
  int parts[4];
  int n = 0;
  std::size_t i = 0;
  while (n < 4) {
    std::size_t dot = host.find('.', i);
    std::string_view part = host.substr(i, dot == std::string_view::npos ? std::string_view::npos : dot - i);
    if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), ::isdigit)) return false;
    std::from_chars(part.data(), part.data() + part.size(), parts[n]);
    if (parts[n] > 255) return false;
    ++n;
    if (dot == std::string_view::npos) break;
    i = dot + 1;
  }
  if (n != 4 || host.find('.', i) != std::string_view::npos) return false;
  return parts[0] == 0 || parts[0] == 127 || parts[0] == 10 || (parts[0] == 172 && parts[1] >= 16 && parts[1] <= 31) ||
         (parts[0] == 192 && parts[1] == 168);
}

constexpr std::string_view kStops = "\"'()<>[]`{}";

void emit_changed() {
  app::AppHandlePtr handle;
  {
    std::lock_guard lock(registry().handle_mutex);
    handle = registry().handle;
  }
  if (!handle) return;
  nlohmann::json list = list_dev_servers();
  handle->emit("dev-servers-changed", list);
}

}  // namespace

nlohmann::ordered_json to_json(const DevServerInfo& info) {
  return {{"pty_id", info.pty_id},
          {"url", info.url},
          {"cwd", info.cwd ? nlohmann::ordered_json(*info.cwd) : nlohmann::ordered_json(nullptr)},
          {"command", info.command},
          {"spawned_by", info.spawned_by}};
}

bool is_dev_server_host(std::string_view host) {
  const std::string h = lower(host);
  if (h == "localhost" || h.ends_with(".localhost") || h == "[::1]" || h == "::1" || h.ends_with(".local")) return true;
  return private_ipv4(h);
}

bool is_loopback_url(std::string_view url) {
  auto host = host_of(url);
  if (!host) return false;
  const std::string h = lower(*host);
  return h == "localhost" || h == "[::1]" || h == "::1" || h.ends_with(".localhost") || h.starts_with("127.");
}

std::optional<std::string> normalize_candidate(std::string_view raw) {
  while (!raw.empty() && std::isspace(static_cast<unsigned char>(raw.front()))) raw.remove_prefix(1);
  while (!raw.empty() && std::isspace(static_cast<unsigned char>(raw.back()))) raw.remove_suffix(1);
  auto host = host_of(raw);
  if (raw.empty() || !host || host->empty() || !is_dev_server_host(*host)) return std::nullopt;
  return std::string(raw);
}

std::optional<std::string> scan_dev_server_url(std::string_view chunk) {
  std::vector<std::string> kept;
  std::size_t i = 0;
  while (kept.size() < 8) {
    // Only a place that starts "http" can start an address.
    i = chunk.find("http", i);
    if (i == std::string_view::npos || i + 8 > chunk.size()) break;
    std::string_view at = chunk.substr(i);
    if (at.starts_with("http://") || at.starts_with("https://")) {
      std::size_t end = i;
      while (end < chunk.size()) {
        const char c = chunk[end];
        if (std::isspace(static_cast<unsigned char>(c)) || kStops.find(c) != std::string_view::npos) break;
        ++end;
      }
      if (auto url = normalize_candidate(chunk.substr(i, end - i))) kept.push_back(std::move(*url));
      i = std::max(end, i + 1);
    } else {
      ++i;
    }
  }
  for (const std::string& url : kept)
    if (is_loopback_url(url)) return url;
  if (!kept.empty()) return kept.front();
  return std::nullopt;
}

void register_dev_server(DevServerInfo info) {
  bool changed = false;
  {
    std::lock_guard lock(registry().mutex);
    auto [it, inserted] = registry().entries.try_emplace(info.pty_id, info);
    if (inserted) {
      changed = true;
    } else if (it->second.url != info.url) {
      it->second.url = std::move(info.url);
      changed = true;
    }
  }
  if (changed) emit_changed();
}

void unregister_dev_server(std::uint32_t pty_id) {
  bool removed;
  {
    std::lock_guard lock(registry().mutex);
    removed = registry().entries.erase(pty_id) > 0;
  }
  if (removed) emit_changed();
}

std::vector<DevServerInfo> list_dev_servers_inner() {
  std::lock_guard lock(registry().mutex);
  std::vector<DevServerInfo> out;
  for (const auto& [id, info] : registry().entries) out.push_back(info);  // the map is ordered by id
  return out;
}

nlohmann::ordered_json list_dev_servers() {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const DevServerInfo& info : list_dev_servers_inner()) list.push_back(to_json(info));
  return list;
}

void note_app_handle(app::AppHandlePtr handle) {
  std::lock_guard lock(registry().handle_mutex);
  if (!registry().handle) registry().handle = std::move(handle);
}

}  // namespace quillmere::dev_server_registry
