#include "plugins/bindings.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "fsio/file_io.h"
#include "layout/data_folders.h"
#include "utils/data_dir.h"

namespace quillmere::plugins {

namespace {

using Doc = std::shared_ptr<const nlohmann::json>;

// What a file was when it was read. Every write of the program replaces the file (a new inode);
// a rewrite in place moves the size or the times.
struct FileIdentity {
  std::uint64_t dev = 0, ino = 0, size = 0;
  std::int64_t mtime_ns = 0, ctime_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};

std::int64_t ns_of(const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

std::int64_t now_ns() {
  timespec t{};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return ns_of(t);
}

struct Kept {
  // Shared with the calls that stat it, so a call takes it without copying it.
  std::shared_ptr<const std::filesystem::path> path;
  FileIdentity identity;
  // Taken before the stat that gave `identity`: a change after the read has times from then on.
  std::int64_t read_at_ns = 0;
  Doc doc;  // null: not a JSON object
};

struct KeptFiles {
  std::mutex mutex;
  std::unordered_map<std::string, Kept> files;
  std::atomic<std::int64_t> settle_ns{std::chrono::nanoseconds(kBindingsSettleTime).count()};
};

KeptFiles& kept_files() {
  static KeptFiles k;
  return k;
}

// A bound on the files kept: one per agent in use, so reaching it means the agents changed.
constexpr std::size_t kMaxKeptFiles = 256;

bool agent_id_names_a_file(std::string_view id) {
  if (id.find('\0') != std::string_view::npos) return false;
  for (std::size_t start = 0; start <= id.size();) {
    std::size_t end = id.find('/', start);
    if (end == std::string_view::npos) end = id.size();
    std::string_view segment = id.substr(start, end - start);
    if (segment == "." || segment == "..") return false;
    start = end + 1;
  }
  return true;
}

// The parsed bindings file of the agent, null when it cannot be read or is no JSON object;
// `found` is set when the file is there.
Doc bindings_doc(const layout::DataDir& data, std::string_view agent_id, bool& found) {
  found = false;
  KeptFiles& kept = kept_files();
  // Kept by data directory and agent, so a call that finds its file kept builds no path. The
  // key is built in this thread's own buffer: a call allocates only for a file not kept yet.
  thread_local std::string key;
  key.assign(data.path().native());
  key.push_back('\0');
  key.append(agent_id);
  std::shared_ptr<const std::filesystem::path> path;
  {
    std::lock_guard lock(kept.mutex);
    if (auto it = kept.files.find(key); it != kept.files.end()) path = it->second.path;
  }
  if (!path) path = std::make_shared<const std::filesystem::path>(utils::agent_plugin_bindings_path(data, agent_id));
  const std::int64_t before = now_ns();
  struct stat st {};
  if (::stat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  found = true;
  const FileIdentity identity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                              static_cast<std::uint64_t>(st.st_size), ns_of(st.st_mtim), ns_of(st.st_ctim)};
  {
    std::lock_guard lock(kept.mutex);
    auto it = kept.files.find(key);
    // The kept copy is used only when the file's last change lies a settle time before the read
    // that kept it: a later change then has later times, so an equal identity is the same file.
    if (it != kept.files.end() && it->second.identity == identity &&
        std::max(identity.mtime_ns, identity.ctime_ns) + kept.settle_ns.load() <= it->second.read_at_ns) {
      return it->second.doc;
    }
  }
  auto text = fsio::read_file(*path);
  if (!text) return nullptr;
  Doc doc;
  if (nlohmann::json parsed = nlohmann::json::parse(*text, nullptr, false); !parsed.is_discarded() && parsed.is_object())
    doc = std::make_shared<const nlohmann::json>(std::move(parsed));
  std::lock_guard lock(kept.mutex);
  if (kept.files.size() >= kMaxKeptFiles && !kept.files.contains(key)) kept.files.clear();
  kept.files[key] = Kept{std::move(path), identity, before, doc};
  return doc;
}

}  // namespace

std::chrono::milliseconds set_bindings_settle_time(std::chrono::milliseconds settle) {
  const std::int64_t previous = kept_files().settle_ns.exchange(std::chrono::nanoseconds(settle).count());
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds(previous));
}

std::optional<nlohmann::json> agent_plugin_binding(const std::optional<std::string>& agent_id,
                                                   std::string_view plugin_id) {
  return agent_plugin_binding(agent_id, {plugin_id});
}

std::optional<nlohmann::json> agent_plugin_binding(const std::optional<std::string>& agent_id,
                                                   std::initializer_list<std::string_view> plugin_ids) {
  if (!agent_id) return std::nullopt;
  return agent_plugin_binding(layout::DataDir::find(), agent_id, plugin_ids);
}

namespace {

// The first binding of any of `plugin_ids` in a parsed bindings file; null when there is none.
const nlohmann::json* find_binding(const nlohmann::json& doc, std::initializer_list<std::string_view> plugin_ids) {
  auto bindings = doc.find("bindings");
  if (bindings == doc.end() || !bindings->is_array()) return nullptr;
  for (const nlohmann::json& b : *bindings) {
    if (!b.is_object()) continue;
    auto id_it = b.find("plugin_id");
    if (id_it == b.end() || !id_it->is_string()) continue;
    for (std::string_view plugin_id : plugin_ids)
      if (id_it->get_ref<const std::string&>() == plugin_id) return &b;
  }
  return nullptr;
}

std::optional<bool> tool_enabled_in(const nlohmann::json& binding, std::string_view tool_name) {
  auto overrides = binding.find("tool_overrides");
  if (overrides == binding.end() || !overrides->is_object()) return true;
  auto tool = overrides->find(tool_name);
  if (tool == overrides->end() || !tool->is_object()) return true;
  auto enabled = tool->find("enabled");
  if (enabled == tool->end() || !enabled->is_boolean()) return true;
  return enabled->get<bool>();
}

}  // namespace

std::optional<nlohmann::json> agent_plugin_binding(const std::optional<layout::DataDir>& data,
                                                   const std::optional<std::string>& agent_id,
                                                   std::initializer_list<std::string_view> plugin_ids) {
  if (!agent_id || !agent_id_names_a_file(*agent_id) || !data) return std::nullopt;
  bool found = false;
  const Doc doc = bindings_doc(*data, *agent_id, found);
  if (!doc) return std::nullopt;
  if (const nlohmann::json* b = find_binding(*doc, plugin_ids)) return *b;
  return std::nullopt;
}

std::optional<bool> agent_tool_enabled(const layout::DataDir& data, const std::string& agent_id,
                                       std::initializer_list<std::string_view> plugin_ids, std::string_view tool_name,
                                       bool& file_found) {
  file_found = false;
  if (!agent_id_names_a_file(agent_id)) return std::nullopt;
  const Doc doc = bindings_doc(data, agent_id, file_found);
  if (!doc) return std::nullopt;
  const nlohmann::json* b = find_binding(*doc, plugin_ids);
  if (!b) return std::nullopt;
  return tool_enabled_in(*b, tool_name);
}

std::optional<bool> binding_tool_enabled(const std::optional<nlohmann::json>& binding, std::string_view tool_name) {
  if (!binding) return std::nullopt;
  return tool_enabled_in(*binding, tool_name);
}

}  // namespace quillmere::plugins
