// The file operations of the editor tools. Each builds one executor request, routes it to the
// confined executor bound to the call's chat session (executor::route_fs_op: the session's
// whitelist, Landlock and the audit apply) and gives the answer's payload, or an error text for
// the agent. Nothing here reads or changes the file system of this process (a change bound for a
// workspace's marker folder is refused first, after following the links on its path), and no operation runs
// without a session: a tool call that names no agent and session gets no SandboxContext and is
// refused before its body runs (see tool_table.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "executor/protocol.h"
#include "executor/registry.h"
#include "utils/result.h"

namespace quillmere::editor_plugin {

// The road of one tool call's file operations: the process's executor registry, the call's
// agent id and session id. `stop` ends the wait for a session executor that is still starting.
struct SandboxContext {
  executor::ExecutorRegistry& registry;
  std::string agent_id;
  std::string session_id;
  std::stop_token stop;
};

namespace sandbox {

namespace fs = std::filesystem;

struct SandboxStat {
  bool exists = false;
  bool is_dir = false;
  bool is_file = false;
  std::uint64_t size = 0;
  bool operator==(const SandboxStat&) const = default;
};

// Following links; a missing path is no error (exists false).
Result<SandboxStat> stat(const SandboxContext& ctx, const fs::path& path);
// The whole file's bytes.
Result<std::string> read(const SandboxContext& ctx, const fs::path& path);
// The whole file, written to a temporary file in the target's folder and renamed over it; the
// folder must exist.
Status write(const SandboxContext& ctx, const fs::path& path, std::string data);
// A file that must not exist yet, with `data` as its content, made whole or not at all; false
// (and nothing changed) when an entry of that name exists, also one made meanwhile by another.
// The folder must exist.
Result<bool> create_new(const SandboxContext& ctx, const fs::path& path, std::string data);
// The folder's entries, unsorted, dot files included; a link is never a folder here.
Result<std::vector<executor::DirEntry>> list(const SandboxContext& ctx, const fs::path& path);
// Makes the folder and its missing parents; true when the folder was not there before.
Result<bool> create_dir(const SandboxContext& ctx, const fs::path& path);
// A folder with its contents, anything else (a link included) as a file; a link is removed
// itself, never its target.
Status remove(const SandboxContext& ctx, const fs::path& path);
Status rename(const SandboxContext& ctx, const fs::path& from, const fs::path& to);
// What an answer says when a walk over a tree left out folders nested more than `limit` levels
// below `root`; `left` tells what was not done to them ("searched", "listed", ...).
std::string walk_limit_note(std::uint32_t limit, const fs::path& root, std::string_view left);

// The two walks; `depth_limit`, when given, is set to the depth below which folders were left
// out (executor::kMaxWalkDepth), 0 when none was.
Result<std::vector<executor::SearchMatch>> search(const SandboxContext& ctx, const fs::path& root, std::string query,
                                                  bool case_sensitive, bool fixed_strings,
                                                  std::vector<std::string> includes, std::uint64_t max_results,
                                                  std::uint32_t* depth_limit = nullptr);
Result<std::vector<executor::FoundEntry>> find(const SandboxContext& ctx, const fs::path& root, std::string pattern,
                                               std::string file_type, std::optional<std::uint64_t> max_depth,
                                               std::uint64_t max_results, std::uint32_t* depth_limit = nullptr);

// A read sent before its path is resolved, so that the child reads while this process resolves
// the path: the path as written (lexically inside the root), asked with no link to be followed
// on its way. The child refuses any link (so nothing but that path is ever read), and the answer
// is the read's only when the resolution gives exactly the path sent; otherwise the caller reads
// the resolved path as usual, or gives the resolution's error. An answer not used was still the
// child's doing inside its grant: its record (an allowed read, a denial) is committed as any
// other; a refusal for a link carries none.
class EarlyRead {
 public:
  explicit EarlyRead(std::unique_ptr<executor::SentFsOp> sent, fs::path path)
      : sent_(std::move(sent)), path_(std::move(path)) {}
  // The read's bytes or error text when `resolved` (null: the resolution failed) is the path sent
  // and the child met no link; none otherwise. Once only.
  std::optional<Result<std::string>> take(const fs::path* resolved);

 private:
  std::unique_ptr<executor::SentFsOp> sent_;
  fs::path path_;
};
// None when the session's executor is not up now (the read then goes the usual way, which waits
// for one that is starting).
std::unique_ptr<EarlyRead> send_early_read(const SandboxContext& ctx, const fs::path& path);

// The agent's text for an answer that is not the one the operation expects; `path` is the
// operation's primary path (the source of a rename, the root of a search or find).
std::string map_err(const executor::FsOpResult& result, const fs::path& path);

}  // namespace sandbox
}  // namespace quillmere::editor_plugin
