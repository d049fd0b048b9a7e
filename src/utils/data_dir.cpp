#include "utils/data_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "utils/path_probe.h"
#include "utils/utf8.h"

namespace quillmere::utils {

namespace fs = std::filesystem;

namespace {

// A candidate whose canonical form cannot be produced is kept as built, never dropped.
fs::path canonical_or_as_is(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  return ec ? p : c;
}

std::optional<fs::path> home_directory() {
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
  // Without HOME, fall back to the password database entry of the current user.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* result = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_dir &&
      *result->pw_dir) {
    return fs::path(result->pw_dir);
  }
  return std::nullopt;
}

fs::path agent_dir(const fs::path& data, std::string_view agent) {
  fs::path p = agents_root_path(data);
  size_t start = 0;
  while (start <= agent.size()) {
    size_t end = agent.find('/', start);
    if (end == std::string_view::npos) end = agent.size();
    if (end > start) p /= std::string(agent.substr(start, end - start));
    start = end + 1;
  }
  return p;
}

// The lookup itself, by the rules of find_quillmere_data_dir.
// `from_env` tells a folder named by the variable's absolute value from one found otherwise.
std::optional<fs::path> resolve_data_dir(bool& from_env) {
  from_env = false;
  if (const char* env = std::getenv(std::string(kDataDirEnv).c_str()); env && *env && is_valid_utf8(env)) {
    fs::path p(env);
    if (exists_following_links(p)) {
      // A relative value names a folder of the working folder, which the lookup then depends on.
      from_env = p.is_absolute();
      return canonical_or_as_is(p);
    }
  }

  std::vector<fs::path> candidates;
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (!ec && !cwd.empty()) {
    candidates.push_back(cwd / kDataDirName);
    candidates.push_back(cwd / ".." / ".." / ".." / kDataDirName);
  }
  if (auto home = home_directory()) candidates.push_back(*home / kDataDirName);

  for (const auto& c : candidates) {
    if (exists_following_links(c)) return canonical_or_as_is(c);
  }
  return std::nullopt;
}

// What a resolved folder depends on: the variable, the home folder and the working folder.
struct LookupInputs {
  std::optional<std::string> env;
  std::optional<std::string> home;
  std::string cwd;
  bool operator==(const LookupInputs&) const = default;
};

std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

LookupInputs current_inputs() {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  return {env_value(std::string(kDataDirEnv).c_str()), env_value("HOME"), ec ? std::string() : cwd.string()};
}

// The folder found last and what it was found from.
struct DataDirCache {
  std::mutex mutex;
  std::optional<LookupInputs> inputs;
  fs::path found;
  bool from_env = false;  // `found` is the folder the variable names
};

DataDirCache& data_dir_cache() {
  static auto* cache = new DataDirCache();
  return *cache;
}

// The kept folder when what it was found from is unchanged (the caller holds the cache's lock);
// `inputs` is set when they had to be read.
std::optional<fs::path> kept_folder(DataDirCache& cache, bool check_exists, std::optional<LookupInputs>& inputs) {
  // A folder the variable names by an absolute path wins over every candidate while it exists:
  // then neither the working folder nor HOME needs asking (the program exports the variable at
  // start, and a tool call looks the folder up on every call).
  if (cache.inputs && cache.from_env && cache.inputs->env == env_value(std::string(kDataDirEnv).c_str()) &&
      (!check_exists || exists_following_links(cache.found)))
    return cache.found;
  inputs = current_inputs();
  if (cache.inputs == inputs && (!check_exists || exists_following_links(cache.found))) return cache.found;
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> kept_quillmere_data_dir() {
  DataDirCache& cache = data_dir_cache();
  std::lock_guard lock(cache.mutex);
  std::optional<LookupInputs> inputs;
  return kept_folder(cache, false, inputs);
}

std::optional<fs::path> find_quillmere_data_dir() {
  DataDirCache& cache = data_dir_cache();
  std::lock_guard lock(cache.mutex);
  std::optional<LookupInputs> read;
  if (auto kept = kept_folder(cache, true, read)) return kept;
  LookupInputs inputs = read ? std::move(*read) : current_inputs();
  bool from_env = false;
  std::optional<fs::path> found = resolve_data_dir(from_env);
  if (found) {
    cache.inputs = std::move(inputs);
    cache.found = *found;
    cache.from_env = from_env;
  } else {
    cache.inputs.reset();
  }
  return found;
}

Result<fs::path> require_quillmere_data_dir(std::string_view missing_text) {
  if (auto data = find_quillmere_data_dir()) return *data;
  return fail(std::string(missing_text));
}

fs::path agents_root_path(const fs::path& data) { return data / "agents"; }

fs::path agent_config_path(const fs::path& data, std::string_view agent) {
  return agent_dir(data, agent) / "config.json";
}

fs::path agent_plugin_bindings_path(const fs::path& data, std::string_view agent) {
  return agent_dir(data, agent) / "plugin_bindings.json";
}

fs::path user_config_path(const fs::path& data) { return data / "user" / "settings" / "user_config.json"; }

fs::path file_associations_path(const fs::path& data) {
  return data / "user" / "settings" / "file_associations.json";
}

fs::path user_profile_md_path(const fs::path& data) { return data / "user" / "USER" / "PROFILE_DEFAULT.md"; }

std::optional<fs::path> chat_cache_path(const fs::path& data, std::string_view session_id) {
  if (session_id.empty() || session_id.size() > 128) return std::nullopt;
  for (char c : session_id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return std::nullopt;
  }
  return data / "instance" / "chats_cache" / (std::string(session_id) + ".json");
}

fs::path sessions_root_path(const fs::path& data) { return data / "user" / "SESSIONS"; }

}  // namespace quillmere::utils
