/*
 * Stores which agent owns each mail thread as one JSON object on disk, read afresh for a lookup or
 * claim. A claim loads the map, looks for an owner and, finding none, adds the agent and saves the
 * whole map, all under one process-wide lock. Lookups take no lock and keep nothing in memory
 * between calls.
 */
#include "mail_duty/thread_claims.h"

#include <exception>
#include <mutex>

#include <fmt/format.h>

#include "agents/agent_folders.h"
#include "app/log.h"
#include "codec/codec.h"
#include "fsio/file_io.h"
#include "utils/text.h"
#include "utils/utf8.h"

namespace quillmere::mail_duty {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view kLogTarget = "quillmere_engine::mail_duty";
// A function-local static, so the mutex is built once, on first use, and the same one serves every
// data directory.
std::mutex& claim_lock() {
  static std::mutex lock;
  return lock;
}
}  // namespace

std::string ClaimError::text() const { return fmt::format("another agent took this thread: '{}'", owner); }

fs::path threads_path(const layout::DataDir& data) { return data / "thunderbird" / "DUTY_THREADS.json"; }

ThreadOwners load_threads(const layout::DataDir& data) {
  std::error_code ec;
  const fs::path path = threads_path(data);
  if (!fs::is_regular_file(path, ec)) return {};
  Result<std::string> text = fsio::read_file(path);
  if (!text || !utils::is_valid_utf8(*text)) return {};
  Result<ThreadOwners> owners = codec::decode_text<ThreadOwners>(*text);
  return owners ? std::move(*owners) : ThreadOwners{};
}

Status save_threads(const layout::DataDir& data, const ThreadOwners& owners) {
  const fs::path path = threads_path(data);
  if (std::error_code ec = fsio::create_private_dirs(path.parent_path()))
    return fail(fmt::format("cannot create {}: {}", path.parent_path().string(), ec.message()));
  // The whole map is checked before the file is touched, so one bad key or agent refuses the save
  // and leaves the file as it was.
  for (const auto& [root, agent] : owners) {
    if (utils::trim_whitespace(root).empty() || root.size() > 998)
      return fail(std::string("invalid thread root Message-ID (empty or over the 998-char RFC limit)."));
    if (Result<std::string> ok = agents::validate_agent_reference(agent); !ok) return fail(ok.error());
  }
  std::string text;
  try {
    text = codec::write_pretty(owners);
  } catch (const std::exception& e) {
    return fail(fmt::format("duty-threads serialization failed: {}", e.what()));
  }
  if (Status st = fsio::atomic_replace(path, text); !st)
    return fail(fmt::format("cannot write {}: {}", path.string(), st.error()));
  return {};
}

std::expected<void, ClaimError> claim_thread(const layout::DataDir& data, std::string_view thread_root,
                                             const std::string& agent) {
  const std::string root(utils::trim_whitespace(thread_root));
  if (root.empty()) return {};
  // Held from the load to the end of the save: otherwise two claims could both find the thread
  // free, and the later write would drop the earlier owner.
  std::lock_guard guard(claim_lock());
  ThreadOwners owners = load_threads(data);
  if (auto found = owners.find(root); found != owners.end()) {
    if (found->second == agent) return {};
    return std::unexpected(ClaimError{found->second});
  }
  owners.emplace(root, agent);
  if (Status st = save_threads(data, owners); !st)
    app::log_warn(kLogTarget, "[497-D] thread claim write failed (the send proceeds unclaimed): {}", st.error());
  return {};
}

std::optional<std::string> thread_owner(const layout::DataDir& data, std::string_view thread_root) {
  const std::string root(utils::trim_whitespace(thread_root));
  if (root.empty()) return std::nullopt;
  ThreadOwners owners = load_threads(data);
  if (auto found = owners.find(root); found != owners.end()) return found->second;
  return std::nullopt;
}

std::optional<std::string> thread_owner(const layout::DataDir& data, std::span<const std::string> ids) {
  std::optional<ThreadOwners> owners;
  for (const std::string& id : ids) {
    const std::string given(utils::trim_whitespace(id));
    std::string bare = given;
    if (bare.size() >= 2 && bare.front() == '<' && bare.back() == '>')
      bare = std::string(utils::trim_whitespace(std::string_view(bare).substr(1, bare.size() - 2)));
    // 998 bytes is also the longest key save_threads accepts.
    if (bare.empty() || bare.size() > 998 || bare.starts_with("tb:")) continue;
    // Loaded at the first usable id and then kept, so a list without one reads no file and the
    // other ids are compared with the same state of the map.
    if (!owners) owners = load_threads(data);
    // A claim is stored as its caller gave it, apart from trimming, so a bare a@b must also be
    // tried in brackets, and a bracketed id also bare.
    for (const std::string& key : {given, bare, "<" + bare + ">"})
      if (auto found = owners->find(key); found != owners->end()) return found->second;
  }
  return std::nullopt;
}

}  // namespace quillmere::mail_duty
