// The journal that makes a password change all-or-nothing across a crash.
//
// A change first writes the journal in state "prepared" with the list of files it will
// replace, then writes each file's new contents beside it as "<file>.qmrekey" (synced), then
// atomically rewrites the journal as "committed": that rewrite is the commit point. Then each
// staged file is renamed over its target (the account file last) and the journal is removed.
//
// Recovery, run before the account is read: a "prepared" journal means the change never
// committed, so its staged files are deleted (old password); a "committed" one is rolled
// forward by renaming the staged files that are still there (new password). Both are
// idempotent, so a crash during recovery is recovered again.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "utils/result.h"

namespace quillmere::crypto {

enum class RekeyJournalState { kPrepared, kCommitted };

std::filesystem::path rekey_journal_path(const std::filesystem::path& data_dir);
std::filesystem::path rekey_staged_path(const std::filesystem::path& target);

// Writes the journal atomically; targets are stored relative to the data directory.
Status write_rekey_journal(const std::filesystem::path& data_dir, RekeyJournalState state,
                           const std::vector<std::filesystem::path>& targets);

struct RekeyJournal {
  RekeyJournalState state;
  std::vector<std::filesystem::path> targets;  // absolute
};

// The journal on disk: nothing when there is none, an error when it cannot be read.
Result<std::optional<RekeyJournal>> read_rekey_journal(const std::filesystem::path& data_dir);

// Undoes staged files and removes the journal (journal first, so a crash never leaves a
// committed journal with part of its staged files).
Status roll_back_rekey(const std::filesystem::path& data_dir, const std::vector<std::filesystem::path>& targets);

// Renames every staged file still present over its target, then removes the journal.
Status roll_forward_rekey(const std::filesystem::path& data_dir, const std::vector<std::filesystem::path>& targets);

// Finishes or undoes an interrupted password change. Does nothing when there is no journal, or
// when called from inside sealed I/O on this thread (it is then left for the next reader of
// the account). Failures are logged and returned; the journal then stays for a later attempt.
Status recover_interrupted_rekey(const std::filesystem::path& data_dir);

// True while a committed password change is not yet applied on disk (or its journal cannot be
// read): some files are then under the new key and some still under the old one, so no key may
// be installed until the change is finished — whatever is sealed meanwhile would be replaced by
// the staged copies when it is.
bool committed_rekey_pending(const std::filesystem::path& data_dir);

}  // namespace quillmere::crypto
