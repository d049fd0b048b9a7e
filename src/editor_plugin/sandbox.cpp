/*
 * Gives the tools typed file operations that are carried out by the session's executor. A wrapper
 * builds one request, sends it through route, and lets expect pick the matching answer or turn any
 * other into text with map_err. Operations that change something first pass refuse_marker_dir, so
 * a refused change is never sent. The early read takes a split path: send_early_read sends the
 * request before the path is resolved, and EarlyRead::take later decides whether its answer may be
 * used.
 */
#include "editor_plugin/sandbox.h"

#include <fmt/format.h>

#include "utils/path_parts.h"
#include "utils/utf8.h"
#include "workspace_v1/paths.h"

namespace quillmere::editor_plugin::sandbox {

namespace op = executor::op;
namespace res = executor::res;
using executor::FsOpResult;

namespace {

FsOpResult route(const SandboxContext& ctx, executor::FsOp request) {
  return executor::route_fs_op(ctx.registry, ctx.agent_id, ctx.session_id, std::move(request), ctx.stop);
}

// The payload of the expected answer, or the error text of any other.
template <class Expected>
Result<Expected> expect(FsOpResult answer, const fs::path& path) {
  // On a match the payload is moved out rather than copied, which matters for file contents.
  // Otherwise the answer is still whole, so map_err can word it.
  if (auto* ok = std::get_if<Expected>(&answer)) return std::move(*ok);
  return fail(map_err(answer, path));
}

// Compares whole components at any depth: a folder whose name merely begins with the marker name
// does not match, while anything below the marker folder does.
bool names_marker_dir(const fs::path& path) {
  for (const std::string& part : utils::path_components(path))
    if (part == workspace_v1::kMarkerDirName) return true;
  return false;
}

// The marker folder of a workspace holds the program's own records of it; no tool changes it.
// A new path comes joined below its nearest existing folder, so the links on its way are
// followed here (a lookup, no change) and a link to the marker folder is caught as well. An
// `entry` (what a delete or a rename acts on) is the last component itself, never its target.
Status refuse_marker_dir(const fs::path& path, bool entry = false) {
  // For an entry only the parent is resolved and the last name is put back as written. If /w/link
  // points to the marker folder, removing the link is checked as /w/link and passes, whereas
  // writing to /w/link is checked at its target and is refused.
  const auto resolved =
      entry ? workspace_v1::resolve_for_check(path.parent_path()).transform([&](fs::path p) { return p / path.filename(); })
            : workspace_v1::resolve_for_check(path);
  // The path as given and the resolved one are both tested, since either may name the folder. When
  // resolving fails, the given text alone decides.
  if (names_marker_dir(path) || (resolved && names_marker_dir(*resolved)))
    return fail(fmt::format(
        "Access denied: '{}' lies in a workspace's '{}' folder, which holds the program's own records of the "
        "workspace (its marker, members and permissions). Agents cannot change it — the operation was not "
        "attempted. Ask the user to make the change in the workspace's settings.",
        utils::utf8_lossy(path.string()), workspace_v1::kMarkerDirName));
  return {};
}

}  // namespace

// An I/O error keeps its own message and a denial gets a sentence for its reason. Any other kind
// of answer, such as a listing where a read was expected, is reported as unexpected.
std::string map_err(const FsOpResult& result, const fs::path& path) {
  const std::string shown = utils::utf8_lossy(path.string());
  if (const auto* io = std::get_if<res::IoError>(&result)) return io->msg;
  const auto* denied = std::get_if<res::Denied>(&result);
  if (!denied) return fmt::format("unexpected sandbox result: {}", executor::describe(result));
  using R = security::DenyReason;
  // There is no default case, so a compiler can warn when a new reason is added without a decision
  // here.
  switch (denied->reason) {
    case R::AppScope:
      return fmt::format(
          "Access denied (AppScope): '{}' is outside this session's file scope — the operation was not attempted. "
          "The scope is fixed for the session (the bound workspace, the member workspaces and the Home grants). "
          "Report this to the user and name what would fix it: being added as a member of the workspace that "
          "contains this path, or the user granting the folder in the Home workspace settings.",
          shown);
    case R::KernelLandlock:
      return fmt::format(
          "Access denied by the kernel sandbox (Landlock): '{}' is not reachable from this session — the operation "
          "was not attempted. Report this to the user and name what would fix it: being added as a member of the "
          "workspace that contains this path, or the user granting the folder in the Home workspace settings.",
          shown);
    // This text names no path because the whole session lacks an executor, and another path would
    // fare no better.
    case R::NoExecutor:
      return "The workspace sandbox is not up for this session (NoExecutor) — the workspace bind did not complete or "
             "failed. Re-bind the workspace or relaunch the chat, then retry.";
    // These reasons have no advice of their own; they leave the switch for the general sentence
    // below, which gives the reason's name.
    case R::BadToken:
    case R::Expired:
    case R::SnapshotMismatch:
      break;
  }
  return fmt::format("Access denied by sandbox ({}) for '{}'", security::deny_reason_name(denied->reason), shown);
}

// `left` is the participle that completes the sentence: limit 10, root /w and "searched" give
// "Folders nested more than 10 levels below /w were not searched (the walk goes no deeper)."
std::string walk_limit_note(std::uint32_t limit, const fs::path& root, std::string_view left) {
  return fmt::format("Folders nested more than {} levels below {} were not {} (the walk goes no deeper).", limit,
                     utils::utf8_lossy(root.string()), left);
}

// A missing path can be a successful answer with `exists` false, so callers must test that field;
// an error here means that the question itself was not answered.
Result<SandboxStat> stat(const SandboxContext& ctx, const fs::path& path) {
  auto s = expect<res::Statted>(route(ctx, op::Stat{path.string()}), path);
  if (!s) return std::unexpected(s.error());
  return SandboxStat{s->exists, s->is_dir, s->is_file, s->size};
}

Result<std::string> read(const SandboxContext& ctx, const fs::path& path) {
  auto r = expect<res::Read>(route(ctx, op::Read{path.string()}), path);
  if (!r) return std::unexpected(r.error());
  return std::move(r->data);
}

// The path is known only by its text at this point, so it is kept beside the request for take to
// compare with the resolved one. Null means that nothing was sent, and the caller reads in the
// ordinary way.
std::unique_ptr<EarlyRead> send_early_read(const SandboxContext& ctx, const fs::path& path) {
  executor::FsOpRequest request{{}, op::Read{path.string()}, true};
  auto sent = executor::send_fs_op(ctx.registry, ctx.agent_id, ctx.session_id, std::move(request));
  if (!sent) return nullptr;
  return std::make_unique<EarlyRead>(std::move(sent), path);
}

// The two layers of the result differ: an empty optional tells the caller to read again, while an
// error inside it is the final answer of this read. A null `resolved` says the path was refused,
// and the answer is then collected and dropped.
std::optional<Result<std::string>> EarlyRead::take(const fs::path* resolved) {
  if (!sent_) return std::nullopt;
  // The answer is collected before anything is decided, so a read that will not be used is
  // finished too. Resetting makes the object good for one take; a second one gives none.
  FsOpResult answer = sent_->finish();
  sent_.reset();
  // The paths must agree character for character. If /w/link/a.txt was sent and resolves to
  // /w/real/a.txt, the early answer is dropped and the caller reads the resolved path. A refusal
  // because of a link is dropped likewise, leaving the ordinary read to decide.
  if (resolved == nullptr || resolved->native() != path_.native() || executor::is_link_refusal(answer))
    return std::nullopt;
  auto r = expect<res::Read>(std::move(answer), path_);
  if (!r) return Result<std::string>(std::unexpected(r.error()));
  return Result<std::string>(std::move(r->data));
}

Status write(const SandboxContext& ctx, const fs::path& path, std::string data) {
  if (Status st = refuse_marker_dir(path); !st) return std::unexpected(st.error());
  auto w = expect<res::Written>(route(ctx, op::Write{path.string(), std::move(data)}), path);
  if (!w) return std::unexpected(w.error());
  return {};
}

// Success with false means that nothing was created, so callers have to look at the value as well
// as at the error; create_dir answers in the same way.
Result<bool> create_new(const SandboxContext& ctx, const fs::path& path, std::string data) {
  if (Status st = refuse_marker_dir(path); !st) return std::unexpected(st.error());
  auto c = expect<res::CreatedNew>(route(ctx, op::CreateNew{path.string(), std::move(data)}), path);
  if (!c) return std::unexpected(c.error());
  return c->created;
}

Result<std::vector<executor::DirEntry>> list(const SandboxContext& ctx, const fs::path& path) {
  auto l = expect<res::Listed>(route(ctx, op::List{path.string()}), path);
  if (!l) return std::unexpected(l.error());
  return std::move(l->entries);
}

Result<bool> create_dir(const SandboxContext& ctx, const fs::path& path) {
  if (Status st = refuse_marker_dir(path); !st) return std::unexpected(st.error());
  auto c = expect<res::CreatedDir>(route(ctx, op::CreateDir{path.string()}), path);
  if (!c) return std::unexpected(c.error());
  return c->created;
}

Status remove(const SandboxContext& ctx, const fs::path& path) {
  // Checked as an entry, because a delete acts on the link itself and not on its target.
  if (Status st = refuse_marker_dir(path, true); !st) return std::unexpected(st.error());
  auto d = expect<res::Deleted>(route(ctx, op::Delete{path.string()}), path);
  if (!d) return std::unexpected(d.error());
  return {};
}

Status rename(const SandboxContext& ctx, const fs::path& from, const fs::path& to) {
  // Both ends are checked before the request goes out, so nothing can be moved out of the marker
  // folder or into it.
  for (const fs::path* p : {&from, &to})
    if (Status st = refuse_marker_dir(*p, true); !st) return st;
  // The error text names `from`, even when the executor's objection concerns the destination.
  auto r = expect<res::Renamed>(route(ctx, op::Rename{from.string(), to.string()}), from);
  if (!r) return std::unexpected(r.error());
  return {};
}

Result<std::vector<executor::SearchMatch>> search(const SandboxContext& ctx, const fs::path& root, std::string query,
                                                  bool case_sensitive, bool fixed_strings,
                                                  std::vector<std::string> includes, std::uint64_t max_results,
                                                  std::uint32_t* depth_limit) {
  auto s = expect<res::Searched>(route(ctx, op::Search{root.string(), std::move(query), case_sensitive, fixed_strings,
                                                       std::move(includes), max_results}),
                                 root);
  if (!s) return std::unexpected(s.error());
  // Written only on success and only if the caller passed a pointer; after an error the caller's
  // variable keeps its old value. The same holds in find.
  if (depth_limit) *depth_limit = s->depth_limit;
  return std::move(s->matches);
}

Result<std::vector<executor::FoundEntry>> find(const SandboxContext& ctx, const fs::path& root, std::string pattern,
                                               std::string file_type, std::optional<std::uint64_t> max_depth,
                                               std::uint64_t max_results, std::uint32_t* depth_limit) {
  // An empty `max_depth` is passed on as it is, so the choice of a depth is left to the executor,
  // and the limit it reports comes back through `depth_limit`.
  auto f = expect<res::Found>(
      route(ctx, op::Find{root.string(), std::move(pattern), std::move(file_type), max_depth, max_results}), root);
  if (!f) return std::unexpected(f.error());
  if (depth_limit) *depth_limit = f->depth_limit;
  return std::move(f->entries);
}

}  // namespace quillmere::editor_plugin::sandbox
