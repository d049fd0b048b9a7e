/*
 * Makes replacing many files behave as one step. The journal lists the targets and a state, and
 * each target's new contents wait beside it under the staged name. While the state is "prepared",
 * recovery drops the staged files; once it is "committed", recovery renames them over their
 * targets. Both directions can be repeated after an interruption.
 */
#include "crypto/rekey_journal.h"

#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "crypto/atomic_write.h"
#include "crypto/sealed_io_gate.h"
#include "fsio/file_io.h"

namespace quillmere::crypto {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

fs::path rekey_journal_path(const fs::path& data_dir) { return data_dir / "user" / "settings" / "rekey.journal"; }

fs::path rekey_staged_path(const fs::path& target) {
  fs::path staged = target;
  // Appends to the full name, so "secrets.enc" becomes "secrets.enc.qmrekey" in the same folder.
  staged += ".qmrekey";
  return staged;
}

Status write_rekey_journal(const fs::path& data_dir, RekeyJournalState state, const std::vector<fs::path>& targets) {
  ordered_json doc;
  doc["version"] = 1;
  doc["state"] = state == RekeyJournalState::kCommitted ? "committed" : "prepared";
  ordered_json files = ordered_json::array();
  for (const auto& t : targets) files.push_back(t.lexically_relative(data_dir).generic_string());
  doc["files"] = std::move(files);
  std::string text;
  try {
    // dump throws when a path is not valid UTF-8.
    text = doc.dump(2);
  } catch (const json::exception& e) {
    return fail(fmt::format("Failed to serialize the password-change journal: {}", e.what()));
  }
  return atomic_write_to_path(rekey_journal_path(data_dir), text);
}

Result<std::optional<RekeyJournal>> read_rekey_journal(const fs::path& data_dir) {
  const fs::path path = rekey_journal_path(data_dir);
  std::error_code ec;
  // No journal is a normal result, an empty optional; a damaged one is an error.
  if (!fs::exists(path, ec)) return std::optional<RekeyJournal>();
  auto text = fsio::read_file(path);
  if (!text) return fail(text.error());
  json doc = json::parse(*text, nullptr, /*allow_exceptions=*/false);
  const auto damaged = [&] { return fail(fmt::format("Damaged password-change journal {}", path.string())); };
  // Text that is not JSON parses to a discarded value, which is no object and so counts as
  // damaged.
  if (!doc.is_object() || !doc.contains("state") || !doc["state"].is_string() || !doc.contains("files") ||
      !doc["files"].is_array()) {
    return damaged();
  }
  RekeyJournal journal;
  const std::string state = doc["state"].get<std::string>();
  if (state == "prepared") {
    journal.state = RekeyJournalState::kPrepared;
  } else if (state == "committed") {
    journal.state = RekeyJournalState::kCommitted;
  } else {
    return damaged();
  }
  for (const auto& f : doc["files"]) {
    if (!f.is_string()) return damaged();
    // Normalizing first exposes hidden climbs: "a/../../x" becomes "../x" and is refused.
    fs::path rel = fs::path(f.get<std::string>()).lexically_normal();
    // Only paths inside the data directory are ever journaled.
    if (rel.empty() || rel.is_absolute() || *rel.begin() == "..") return damaged();
    journal.targets.push_back(data_dir / rel);
  }
  return std::optional<RekeyJournal>(std::move(journal));
}

Status roll_back_rekey(const fs::path& data_dir, const std::vector<fs::path>& targets) {
  // The journal goes first: if it cannot be removed, the staged files it refers to stay in place.
  if (auto st = fsio::remove_file(rekey_journal_path(data_dir)); !st) return st;
  Status result;
  for (const auto& target : targets) {
    // One failure does not stop the cleanup; the first error is the one returned.
    if (auto st = fsio::remove_file(rekey_staged_path(target)); !st && result) result = st;
  }
  return result;
}

Status roll_forward_rekey(const fs::path& data_dir, const std::vector<fs::path>& targets) {
  for (const auto& target : targets) {
    const fs::path staged = rekey_staged_path(target);
    std::error_code ec;
    if (!fs::exists(staged, ec)) continue;  // renamed before the interruption
    // Stopping here keeps the journal, so a later call can carry on with the files still staged.
    if (auto st = fsio::rename_replace(staged, target); !st) return st;
  }
  return fsio::remove_file(rekey_journal_path(data_dir));
}

bool committed_rekey_pending(const fs::path& data_dir) {
  std::error_code ec;
  if (!fs::exists(rekey_journal_path(data_dir), ec)) return false;
  auto journal = read_rekey_journal(data_dir);
  // A journal that exists but cannot be read counts as pending, since it may be a committed one.
  return !journal || (*journal && (*journal)->state == RekeyJournalState::kCommitted);
}

Status recover_interrupted_rekey(const fs::path& data_dir) {
  std::error_code ec;
  if (!fs::exists(rekey_journal_path(data_dir), ec)) return {};
  std::optional<RekeyGuard> guard;
  // change_master_key also calls this with the guard already held, so it is taken only when this
  // thread lacks it.
  if (!rekey_guard_held_by_this_thread()) {
    // Inside its own sealed read or write the thread cannot claim exclusive access, so it returns
    // success with the journal untouched and leaves recovery to a later call.
    if (sealed_io_held_by_this_thread()) return {};
    guard.emplace();
  }
  // Read only under the guard, because the check above ran without it and the journal may have
  // changed since.
  auto journal = read_rekey_journal(data_dir);
  if (!journal) {
    spdlog::error("crypto: cannot recover an interrupted password change: {}", journal.error());
    return fail(journal.error());
  }
  if (!*journal) return {};  // another thread finished it meanwhile
  const bool committed = (*journal)->state == RekeyJournalState::kCommitted;
  Status st = committed ? roll_forward_rekey(data_dir, (*journal)->targets)
                        : roll_back_rekey(data_dir, (*journal)->targets);
  if (!st) {
    spdlog::error("crypto: cannot {} an interrupted password change: {}", committed ? "finish" : "undo", st.error());
  } else {
    spdlog::info("crypto: {} an interrupted password change ({} files)", committed ? "finished" : "undid",
                 (*journal)->targets.size());
  }
  return st;
}

}  // namespace quillmere::crypto
