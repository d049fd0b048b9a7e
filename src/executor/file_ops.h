// The executor child's decisions and file operations: the token check, the whitelist check,
// then the operation, each answer carrying its audit record.
//
// Every path is looked up inside the grant that allows it (contained_path.h): a link that leads
// outside is refused (AppScope) before anything there is looked at, `Stat` included.
//
// Writes go to a temporary file in the same folder that is then renamed over the target, so a
// failed write never leaves the target truncated; an exclusive create links its temporary file
// under the target's name, which never replaces an entry. Reads refuse what is not a regular file or a
// directory listing (a FIFO or a device would block or never end).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <re2/re2.h>

#include "executor/contained_path.h"
#include "executor/protocol.h"

namespace quillmere::executor {

struct ExecutorState {
  std::string agent_id;
  std::string session_id;
  Whitelist whitelist;
  SnapshotId snapshot{};
  // How paths are looked up inside the grant (tests choose the component walk).
  ContainedPaths::Method lookup = ContainedPaths::Method::Openat2;
  // The last token that passed the check and its expiry: the same bytes again need only the
  // clock (the parent sends one token until it refreshes it).
  mutable std::string accepted_token;
  mutable std::uint64_t accepted_exp_secs = 0;
  // The whitelist's folders, kept open for the lookups below them.
  mutable GrantDirs grants;
};

std::expected<void, DenyReason> check_token(const ExecutorState& state, std::string_view token);
FsAuditRecord allow_rec(const ExecutorState& state, FsOpKind kind, const std::string& path);
FsAuditRecord deny_rec(const ExecutorState& state, FsOpKind kind, const std::string& path, DenyReason reason);
FsOpResponse deny(const ExecutorState& state, FsOpKind kind, const std::string& path, DenyReason reason);

// Where a read may put the file's content instead of an answer's own buffer (the shared lane's
// slot): a file that fits is read straight into `data`, `used` tells how much, and the answer's
// Read carries no bytes of its own. A file that does not fit is read as usual.
struct ReadRoom {
  char* data = nullptr;
  std::size_t size = 0;
  std::optional<std::size_t> used;  // set when the content is in the room
  // The file read into the room, left open: the caller closes it once the answer is on its way,
  // so the close is not part of the time the parent waits.
  fsio::UniqueFd file{-1};
};

FsOpResponse handle_request(const ExecutorState& state, FsOpRequest request, ReadRoom* room = nullptr);

// The 15 names of documents the application keeps in its folders; never reported by the walks.
bool executor_is_reserved(std::string_view name);
bool executor_matches_glob(std::string_view name, const std::vector<std::string>& includes);
// A name pattern with "*", "?" or "/" as an anchored expression; none otherwise.
std::unique_ptr<re2::RE2> compile_path_glob_for_executor(std::string_view pattern);

// The two walks, from the folder `root_dir` opened at `root` (nothing is found when it is -1).
// The content walk enters links as far as `paths` reaches (the request's handling gives it the
// searched folder alone); the name walk never enters a link. Neither enters a folder more than
// kMaxWalkDepth levels below the root; `cut`, when given, tells whether one was left out.
std::vector<SearchMatch> executor_search_recursive(const ContainedPaths& paths, int root_dir, const std::string& root,
                                                   const std::string& query, bool case_sensitive, bool fixed_strings,
                                                   const std::vector<std::string>& includes, std::uint64_t max_results,
                                                   bool* cut = nullptr);
std::vector<FoundEntry> executor_find(int root_dir, const std::string& root, const std::string& pattern,
                                      const std::string& file_type, std::optional<std::uint64_t> max_depth,
                                      std::uint64_t max_results, bool* cut = nullptr);

}  // namespace quillmere::executor
