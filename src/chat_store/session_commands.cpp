/*
 * Carries out the commands on chat sessions: creating, loading, paging, renaming, archiving,
 * moving and binding them, and keeping their settings, usage figures and generated-file lists. A
 * command checks its input, finds the session's folder, works on the files in it and answers with
 * a value object or an error. A change to a stored manifest is a load, change and save under the
 * SessionLock of that folder; renaming, archiving, moving and binding then write the user-side
 * index again from the saved manifest. The commands that only read take no lock here, and message
 * loads report their timings through the thread's frame counters. The price lookup is state shared
 * by the whole process and has a mutex of its own.
 */
#include "chat_store/session_commands.h"

#include "chat_store/command_answers.h"
#include "chat_store/command_support.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <mutex>

#include <fmt/format.h>

#include "agents/agent_folders.h"
#include "app/event_catalog.h"
#include "chat_store/messages_file.h"
#include "chat_store/session_files.h"
#include "chat_store/session_paths.h"
#include "codec/codec.h"
#include "crypto/encrypted_file.h"
#include "fsio/file_io.h"
#include "fsio/tree_ops.h"
#include "layout/record_file.h"
#include "utils/data_dir.h"
#include "utils/log.h"
#include "utils/text.h"
#include "utils/utf8.h"
#include "workspace_v1/members.h"
#include "workspace_v1/registry.h"

namespace quillmere::chat_store {

namespace fs = std::filesystem;
using codec::Value;
using ivra_chat::ChatMessage;
using agents::SessionManifest;
using utils::api_error;
using utils::api_ok;

namespace {

// An absent text becomes null while an empty one stays a string, so the reader of the answer can
// tell the two apart.
Value text_or_null(const std::optional<std::string>& s) { return s ? Value(*s) : Value(); }

// The static inside the function is built on first use, so the lookup can be set even while other
// static objects are still being initialized. The reference may be touched only while
// price_lookup_mutex() is held.
PriceLookup& price_lookup() {
  static PriceLookup lookup;
  return lookup;
}
std::mutex& price_lookup_mutex() {
  static std::mutex m;
  return m;
}

// The names come in directory order, which is unspecified. A missing or unreadable folder gives an
// empty list, and an error midway ends the listing with the names gathered so far. The type check
// follows links, so a link to a regular file is listed too.
std::vector<std::string> attachment_names(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(dir / "attachments", ec), end;
  if (ec) return names;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code tec;
    if (!it->is_regular_file(tec) || tec) continue;
    // The conversion is lossy because the answer is text and a file name need not be valid UTF-8;
    // such a name may differ from the one on disk.
    names.push_back(utils::utf8_lossy(it->path().filename().native()));
  }
  return names;
}

Value messages_value(const std::vector<ChatMessage>& messages) {
  Value::Array list;
  list.reserve(messages.size());
  for (const ChatMessage& m : messages) list.push_back(codec::to_value(m));
  return Value(std::move(list));
}

// A clock set before the epoch gives a negative count, which the unsigned cast would turn into a
// huge time, so it reads as 0.
std::uint64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return since.count() < 0 ? 0
                           : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

}  // namespace

// A later call replaces the earlier lookup, and an empty function switches pricing off:
// lookup_prices then finds no prices and cost estimates become 0.
void set_price_lookup(PriceLookup lookup) {
  std::lock_guard lock(price_lookup_mutex());
  price_lookup() = std::move(lookup);
}

std::optional<ivra_chat::TokenPrices> lookup_prices(std::string_view provider_id, std::string_view model) {
  PriceLookup lookup;
  {
    // The function is copied under the mutex and called after its release, so a slow lookup does
    // not hold up other threads, and one that itself calls set_price_lookup does not deadlock.
    std::lock_guard lock(price_lookup_mutex());
    lookup = price_lookup();
  }
  if (!lookup) return std::nullopt;
  return lookup(provider_id, model);
}

// All usage is priced at the manifest's present provider and model, whichever model wrote a
// message. With 200,000 prompt tokens at 2.5 per million and 10,000 completion tokens at 10 per
// million, the result is 0.5 + 0.1 = 0.6. Without prices it is 0, the same as for a session
// without usage.
double estimate_session_cost_from_messages(const std::vector<ChatMessage>& messages, const SessionManifest& manifest) {
  auto prices = lookup_prices(manifest.provider_id, manifest.model);
  if (!prices) return 0;
  std::uint64_t p = 0, c = 0;
  for (const ChatMessage& m : messages) {
    if (!m.usage) continue;
    p = saturating_add(p, m.usage->prompt_tokens);
    c = saturating_add(c, m.usage->completion_tokens);
  }
  // A rate that is not known counts as 0, so a model with only one of the two prices still gets a
  // partial estimate.
  return static_cast<double>(p) * prices->input_per_1m_tokens.value_or(0) / 1'000'000.0 +
         static_cast<double>(c) * prices->output_per_1m_tokens.value_or(0) / 1'000'000.0;
}

// Keeps an id only while the registry lists it. An absent, blank or unregistered id gives none,
// and a padded one comes back trimmed: " ws-1 " gives "ws-1" when that entry exists.
std::optional<std::string> registry_workspace_id_or_none(const layout::DataDir& data, const std::optional<std::string>& id) {
  if (!id) return std::nullopt;
  const std::string trimmed(utils::trim_whitespace(*id));
  if (trimmed.empty()) return std::nullopt;
  const auto entries = workspace_v1::read_recent(data);
  if (!workspace_v1::find_entry(entries, trimmed)) return std::nullopt;
  return trimmed;
}

namespace {
// The manifest of the session at session_dir(data, agent, id), once both ids passed the path checks.
Result<SessionManifest> manifest_of(const layout::DataDir& data, std::string_view agent, std::string_view id) {
  // Both ids become parts of a path, so they are checked before session_dir joins them, and the
  // path uses the checked form of the agent instead of the raw argument.
  if (!is_plain_session_id(id)) return fail("session_id must be a single plain path component.");
  auto checked = agents::validate_agent_reference(agent);
  if (!checked) return fail(checked.error());
  const fs::path dir = session_dir(data, *checked, id);
  if (auto st = check_session_folder(data, dir); !st) return std::unexpected(st.error());
  return load_manifest(dir);
}
}  // namespace

// None means that the manifest could not be had, for whatever reason. A session that is bound to
// nothing still gives a binding, with both of its fields empty.
std::optional<WorkspaceBinding> session_workspace_binding(const layout::DataDir& data, std::string_view agent,
                                                          std::string_view session_id) {
  auto manifest = manifest_of(data, agent, session_id);
  if (!manifest) return std::nullopt;
  return WorkspaceBinding{manifest->workspace_id, manifest->ephemeral_folder_path};
}

// The workspace in the manifest wins. The fallback scope counts when no session is given, its
// manifest does not load or it names no workspace. If the manifest names "a" and the fallback is
// "b", only "a" is tried: should its folder be gone, the result is none and not the folder of "b".
std::optional<fs::path> bound_workspace_folder(const layout::DataDir& data, std::string_view agent,
                                               const std::optional<std::string>& session_id,
                                               const std::optional<std::string>& fallback_scope) {
  std::optional<std::string> id;
  if (session_id) {
    if (auto manifest = manifest_of(data, agent, *session_id)) id = manifest->workspace_id;
  }
  if (!id && fallback_scope) {
    std::string scope(utils::trim_whitespace(*fallback_scope));
    if (!scope.empty()) id = std::move(scope);
  }
  if (!id) return std::nullopt;
  auto folder = workspace_v1::resolve_workspace_folder(data, *id);
  if (!folder) return std::nullopt;
  std::error_code ec;
  // A registered folder can have been deleted or unmounted since, so it must be a directory right
  // now. The error code form turns a failed check into none instead of an exception.
  if (!fs::is_directory(*folder, ec)) return std::nullopt;
  return *folder;
}

// ---- creation and loading ----

ApiResponse ensure_chat_session(ivra_chat::EnsureChatSessionRequest req) {
  // Calling this again for the same session is harmless. The cases are tried in order: the id
  // already resolves, the folder holds a manifest but the id does not resolve, and only then a new
  // session is written.
  return guarded([&]() -> ApiResponse {
    auto data = layout::DataDir::find();
    if (!data) return internal(utils::kDataDirNotFound);
    std::string id(utils::trim_whitespace(req.session_id));
    if (id.empty()) return invalid("session_id cannot be empty.", "session_id");
    if (!is_plain_session_id(id)) return invalid("session_id must be a single plain path component.", "session_id");
    auto agent = agents::validate_agent_reference(req.agentname);
    if (!agent) return invalid(agent.error(), "agentname");
    const fs::path dir = session_dir(*data, *agent, id);
    // The lock comes before the checks for an existing session; otherwise two calls for the same
    // agent and id could both find nothing and both write a new record.
    SessionLock lock(dir);
    const Value existed = object({{"session_id", id}, {"created", false}, {"existed", true}});
    // The lookup takes the id without the agent, so an id that is already in use answers "existed"
    // whichever agent the request names.
    if (resolve_session_dir(*data, id)) return ok(existed);
    if (auto st = check_session_folder(*data, dir); !st) return internal(st.error());
    std::error_code ec;
    // The folder is there but its index entry is not (lost, or never written): the session keeps
    // its manifest, and the entry is written again from it so the session is found by id.
    if (fs::exists(fs::symlink_status(manifest_path(dir), ec))) {
      // The check above does not follow links, so whatever sits at the manifest path, even a
      // dangling link, is left for this load to judge and is not replaced by a fresh record.
      auto kept = load_manifest(dir);
      if (!kept) return internal(kept.error());
      // The index entry must carry the id that was asked for, since later lookups go by it. Only
      // the copy in memory is changed; the manifest file is not saved here.
      kept->session_id = id;
      if (auto st = write_user_side_index(*data, *kept); !st) return internal(st.error());
      return ok(existed);
    }
    ec = fsio::create_private_dirs(dir);
    if (ec) return internal(fmt::format("Failed to create dir {}: {}", dir.string(), ec.message()));
    std::string label(utils::trim_whitespace(req.label.value_or("")));
    // A label of white space only has been trimmed to nothing by now, so it gets the default just
    // like an absent one.
    if (label.empty()) label = "Phone call";
    // A session whose files could not be written is reported as a failure, not as created.
    if (auto st = bootstrap_new_session_record(*data, dir, id, *agent, std::move(label), req.workspace_scope,
                                               registry_workspace_id_or_none(*data, req.workspace_scope));
        !st)
      return internal(st.error());
    return ok(object({{"session_id", id}, {"created", true}, {"existed", false}}));
  });
}

namespace {
// The steady clock does not run backwards, so the difference is not negative and the unsigned cast
// keeps its value. Parts of a millisecond are dropped: 1,999 microseconds give 1.
std::uint64_t ms_since(std::chrono::steady_clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

// The thread's load timings of one view: read, scan, decrypt and parse, the frames it gave and
// the whole time.
void log_view_timings(std::string_view tag, std::size_t frames, std::uint64_t total_ms) {
  // The counters belong to the calling thread, so this must run on the thread that read the
  // window, after the read and before the next reset.
  const auto& c = frame_read_counters();
  utils::log_info("quillmere_engine::ivra_chat", "[557B] {} read={}ms scan={}ms decrypt={}ms parse={}ms frames={} total={}ms",
                  tag, c.stage_ms(LoadStage::read), c.stage_ms(LoadStage::scan), c.stage_ms(LoadStage::decrypt),
                  c.stage_ms(LoadStage::parse), frames, total_ms);
}
}  // namespace

// Answers the manifest's fields together with the newest window of messages; older ones are
// fetched through load_chat_session_page. The manifest is read before the messages and without a
// lock, so a message appended in between can appear in the window while the token totals do not
// count it yet.
ApiResponse load_chat_session(ivra_chat::LoadChatSessionRequest req) {
  return guarded([&]() -> ApiResponse {
    constexpr std::string_view kTarget = "quillmere_engine::ivra_chat";
    const auto start = std::chrono::steady_clock::now();
    utils::log_info(kTarget, "[SPEC_275] load_chat_session enter: session={}", req.session_id);
    // The callback only logs which step failed and after how long; the caller's answer is the
    // error that find_session returns.
    auto found = find_session(req.session_id, "session_id", [&](NotFound why, std::string_view id) {
      switch (why) {
        case NotFound::no_data_dir:
          utils::log_info(kTarget, "[SPEC_275] load_chat_session fail (no data dir): elapsed={}ms", ms_since(start));
          break;
        case NotFound::empty_id:
          utils::log_info(kTarget, "[SPEC_275] load_chat_session fail (empty id): elapsed={}ms", ms_since(start));
          break;
        case NotFound::not_resolved:
          utils::log_info(kTarget, "[SPEC_275] load_chat_session fail (resolve): session={} elapsed={}ms", id,
                          ms_since(start));
          break;
        case NotFound::missing_dir:
          utils::log_info(kTarget, "[SPEC_275] load_chat_session fail (missing dir): session={} elapsed={}ms", id,
                          ms_since(start));
          break;
      }
    });
    if (!found) return found.error();
    const Session& s = *found;
    auto manifest = load_manifest(s.path());
    if (!manifest) return internal(manifest.error());
    // Taken before the messages are read, so the log can tell the time for resolving and the
    // manifest from the time for the window.
    const std::uint64_t manifest_mark = ms_since(start);
    const auto after_manifest = std::chrono::steady_clock::now();
    // The counters are the thread's: reset here, what they hold below is this load's alone.
    frame_read_counters() = {};
    auto window = read_tail_window(s.path(), ivra_chat::kMaxPageLimit);
    if (!window) return internal(window.error());
    const std::uint64_t end = window->start + window->messages.size();
    log_view_timings("view:", window->messages.size(), ms_since(after_manifest));
    utils::log_info(kTarget,
                    "[554B] load_chat_session sub-marks: manifest_and_resolve={}ms messages_view_and_window={}ms (frames={})",
                    manifest_mark, ms_since(after_manifest), window->messages.size());
    Value::Array attachments;
    for (auto& name : attachment_names(s.path())) attachments.emplace_back(std::move(name));
    const auto counters = frame_read_counters();
    utils::log_info(kTarget, "[565A] decrypt dist: frames={} sum_us={} max_us={} avg_us={} cacheHit={} cacheMiss={}",
                    counters.decrypted, counters.decrypt_sum_us, counters.decrypt_max_us, counters.decrypt_avg_us(),
                    counters.hits, counters.misses);
    const std::uint64_t elapsed = ms_since(start);
    utils::log_info(kTarget, "[SPEC_275] load_chat_session done: session={} messages={} total={} window=[{}..{}] elapsed={}ms",
                    s.id(), window->messages.size(), window->total, window->start, end, elapsed);
    // The workspace scope is answered as stored, but the workspace id passes through the registry
    // first. A session whose workspace is no longer registered therefore shows a null id beside
    // its old scope.
    Value data = object({
        {"session_id", manifest->session_id},
        {"agentname", manifest->agentname},
        {"provider_id", manifest->provider_id},
        {"model", manifest->model},
        {"label", manifest->label},
        {"workspace_scope", text_or_null(manifest->workspace_scope)},
        {"workspace_id", text_or_null(registry_workspace_id_or_none(s.data(), manifest->workspace_id))},
        {"messages", messages_value(window->messages)},
        {"total_messages", static_cast<std::uint64_t>(window->total)},
        {"window_start", static_cast<std::uint64_t>(window->start)},
        {"window_end", end},
        {"has_older", window->start > 0},
        {"has_newer", end < window->total},
        {"attachments", Value(std::move(attachments))},
        {"generated_files", Value(load_generated_files(s.path()))},
        {"total_prompt_tokens", manifest->total_prompt_tokens},
        {"total_completion_tokens", manifest->total_completion_tokens},
        {"total_estimated_cost", manifest->total_estimated_cost},
        {"elevated_access", manifest->elevated_access.value_or(Value())},
        {"backend_elapsed_ms", elapsed},
        {"served_at_ms", now_ms()},
    });
    return ok(data);
  });
}

ApiResponse load_chat_session_page(ivra_chat::LoadChatSessionPageRequest req) {
  // Started before the session is resolved, so the times logged below include that lookup and not
  // just the reading of frames.
  const auto start = std::chrono::steady_clock::now();
  return on_session(req.session_id, "session_id", [&](const Session& s) -> ApiResponse {
    // A limit of 0 becomes 1 and one above the maximum is cut to it, so an odd limit narrows the
    // page instead of failing the request.
    const std::uint64_t limit = std::clamp<std::uint64_t>(req.limit, 1, ivra_chat::kMaxPageLimit);
    // Only the load timings are this command's; the decrypt spread keeps accumulating.
    frame_read_counters().stage_us = {};
    // A tail request counts back from the newest frame and ignores the offset, so a caller can ask
    // for the latest page without knowing the total.
    auto window = req.tail ? read_tail_window(s.path(), limit) : read_window(s.path(), req.offset, limit);
    if (!window) return internal(window.error());
    const std::uint64_t end = window->start + window->messages.size();
    log_view_timings("page view:", window->messages.size(), ms_since(start));
    utils::log_info("quillmere_engine::ivra_chat",
                    "[qm-trace][perf] load_chat_session_page: session={} window=[{}..{}] total={} elapsed={}ms", s.id(),
                    window->start, end, window->total, ms_since(start));
    // The messages are moved into the page here, so whatever needs their number, such as the end
    // of the window and the log lines, has to be worked out before this.
    const auto page =
        ivra_chat::make_page(std::move(window->messages), window->total, ivra_chat::PageWindow{window->start, 0});
    return ok(codec::to_value(page));
  });
}

// Reads the manifest of each folder under user/SESSIONS and keeps the one bound to the workspace
// with the latest update time. Finding none is not an error: the answer then has a null session_id
// and an empty agent list.
ApiResponse get_chat_session_for_workspace(ivra_chat::GetChatSessionForWorkspaceRequest req) {
  return guarded([&]() -> ApiResponse {
    auto data = layout::DataDir::find();
    if (!data) return internal(utils::kDataDirNotFound);
    const std::string workspace(utils::trim_whitespace(req.workspace_id));
    if (workspace.empty()) return invalid("workspace_id cannot be empty.", "workspace_id");
    std::optional<std::string> best_id;
    std::string best_updated;
    Value::Array best_agents;
    std::error_code ec;
    fs::directory_iterator it(*data / "user" / "SESSIONS", ec), end;
    // A missing SESSIONS folder sets the error code at once, so the loop does not run. An error
    // midway ends the scan, and the best match so far is answered.
    for (; !ec && it != end; it.increment(ec)) {
      const fs::path file = it->path() / "manifest.json";
      std::error_code fec;
      // Entries reached through a link below the data folder are passed over, so the scan keeps to
      // manifests that really lie inside it.
      if (fsio::first_link_below(*data, file) || !fs::is_regular_file(file, fec)) continue;
      // An entry that cannot be read, opened or parsed is skipped, so that one bad manifest does
      // not hide the other sessions of the workspace.
      auto bytes = crypto::read_encrypted_file(file);
      if (!bytes) continue;
      auto v = codec::parse(*bytes);
      if (!v || !v->is_object()) continue;
      auto text = [&](std::string_view key) {
        const Value* f = v->find(key);
        return f && f->is_string() ? f->as_string() : std::string();
      };
      const Value* ws = v->find("workspace_id");
      if (!ws || !ws->is_string() || ws->as_string() != workspace) continue;
      const std::string sid = text("session_id");
      if (sid.empty()) continue;
      const std::string updated = text("updated_at");
      // The times are compared as text, which gives their order as long as they share one
      // fixed-width format and time zone. On a tie the entry found first stays. A missing time
      // reads as empty: it can be taken as the first match but loses to an entry that has one.
      if (best_id && !(updated > best_updated)) continue;
      best_id = sid;
      best_updated = updated;
      best_agents.clear();
      if (const Value* members = v->find("agent_members"); members && members->is_array())
        for (const Value& m : members->as_array())
          if (m.is_string()) best_agents.push_back(m);
      // A manifest without a member list, or with one that holds no strings, is answered with its
      // single agentname instead.
      if (best_agents.empty())
        if (const Value* a = v->find("agentname"); a && a->is_string()) best_agents.push_back(*a);
    }
    return ok(object({{"session_id", text_or_null(best_id)}, {"agentnames", Value(std::move(best_agents))}}));
  });
}

// ---- renaming, archiving, moving ----

namespace {

// Loads the manifest, applies `change` (which may refuse), saves it and rewrites the index.
template <class Change>
ApiResponse change_manifest(const Session& s, Change&& change) {
  // The lock is held from the load to the save, so a change made by another holder in between
  // cannot be lost. A refusal returns before the save, so nothing that `change` has already set
  // reaches the disk.
  SessionLock lock(s.path());
  auto manifest = load_manifest(s.path());
  if (!manifest) return internal(manifest.error());
  if (auto refused = change(*manifest)) return *refused;
  // The manifest is saved first because it is the record that counts. A failed index write after
  // it is ignored: ensure_chat_session can write a lost entry again from the manifest.
  if (auto st = save_manifest(s.path(), *manifest); !st) return internal(st.error());
  (void)write_user_side_index(s.data(), *manifest);
  return api_ok(nullptr);
}

// Whether `agent` is a member of the registered workspace `scope`; the refusal otherwise.
std::optional<ApiResponse> check_workspace_member(const layout::DataDir& data, const std::string& scope,
                                                  const std::string& agent, std::string_view field) {
  // None means that the move or binding may go ahead. The workspace is looked up first, so an
  // unknown scope is reported as not found and not as a denied membership.
  auto folder = workspace_v1::resolve_workspace_folder(data, scope);
  if (!folder)
    return api_error("WORKSPACE_NOT_FOUND", fmt::format("Workspace '{}' does not exist.", scope),
                     utils::Json{{"field", field}, {"scope", scope}});
  const auto members = workspace_v1::read_members(*folder);
  // A member list that cannot be read counts as having no members, so in doubt the check refuses.
  const bool member = members && std::any_of(members->members.begin(), members->members.end(),
                                             [&](const auto& m) { return m.agentname == agent; });
  if (!member)
    return api_error("MEMBERSHIP_DENIED",
                     fmt::format("Agent '{}' is not a member of workspace '{}'.", agent, scope),
                     utils::Json{{"agent", agent}, {"field", field}, {"scope", scope}});
  return std::nullopt;
}

}  // namespace

ApiResponse rename_chat_session(ivra_chat::RenameSessionRequest req) {
  return guarded([&]() -> ApiResponse {
    auto data = layout::DataDir::find();
    if (!data) return internal(utils::kDataDirNotFound);
    // Checked ahead of the title, so when both are blank the error names session_id.
    if (utils::trim_whitespace(req.session_id).empty()) return invalid("session_id cannot be empty.", "session_id");
    const std::string title(utils::trim_whitespace(req.new_title));
    if (title.empty()) return invalid("new_title cannot be empty.", "new_title");
    auto found = find_session(req.session_id);
    if (!found) return found.error();
    const Session& s = *found;
    auto r = change_manifest(s, [&](SessionManifest& m) -> std::optional<ApiResponse> {
      m.label = title;
      // Set in the same save as the label, so the stored title and the note of where it came from
      // cannot disagree.
      m.label_source = "user";
      return std::nullopt;
    });
    if (!r.ok) return r;
    return ok(object({{"session_id", s.id()}, {"label", title}}));
  });
}

// Archiving only sets a flag in the manifest and leaves the session's files where they are; the
// same command with false brings the session back.
ApiResponse archive_chat_session(ivra_chat::ArchiveSessionRequest req) {
  return on_session(req.session_id, "session_id", [&](const Session& s) -> ApiResponse {
    auto r = change_manifest(s, [&](SessionManifest& m) -> std::optional<ApiResponse> {
      m.archived = req.archived;
      return std::nullopt;
    });
    if (!r.ok) return r;
    return ok(object({{"session_id", s.id()}, {"archived", req.archived}}));
  });
}

ApiResponse move_chat_session(ivra_chat::MoveChatSessionRequest req) {
  return guarded([&]() -> ApiResponse {
    auto data = layout::DataDir::find();
    if (!data) return internal(utils::kDataDirNotFound);
    if (utils::trim_whitespace(req.session_id).empty()) return invalid("session_id cannot be empty.", "session_id");
    const std::string scope(utils::trim_whitespace(req.new_workspace_scope));
    if (scope.empty()) return invalid("new_workspace_scope cannot be empty.", "new_workspace_scope");
    auto found = find_session(req.session_id);
    if (!found) return found.error();
    const Session& s = *found;
    auto r = change_manifest(s, [&](SessionManifest& m) -> std::optional<ApiResponse> {
      // The check runs inside the change because the agent's name comes from the manifest that was
      // just loaded under the lock. A refusal here leaves the stored scope as it was.
      if (auto refused = check_workspace_member(s.data(), scope, m.agentname, "new_workspace_scope")) return refused;
      m.workspace_scope = scope;
      m.workspace_id = scope;
      return std::nullopt;
    });
    if (!r.ok) return r;
    return ok(object({{"session_id", s.id()}, {"workspace_scope", scope}}));
  });
}

// ---- settings, elevated access, usage, generated files ----

ApiResponse get_session_settings(ivra_chat::LoadChatSessionRequest req) {
  return on_session(req.session_id, "session_id", [&](const Session& s) -> ApiResponse {
    // The answer starts with its full set of keys, so the caller finds each of them even when
    // nothing or only some of them was stored.
    Value data = object({{"session_id", s.id()}, {"agent_settings", Value::object()}, {"auto_approve", Value()},
                         {"display_mode", Value()}, {"thinking_display", Value()}, {"todos_visible", Value()}});
    // No settings file (or a link to none) answers the defaults; one that does not read is an error.
    auto bytes = layout::read_record_text(
        {.path = session_settings_path(s.path()), .sealed = true, .missing = layout::MissingFile::kNoTarget});
    // Two results are nested here: the outer one tells whether the read worked, the inner one
    // whether there was a file at all.
    if (!bytes) return internal(bytes.error());
    if (*bytes) {
      auto stored = codec::parse(**bytes);
      // Text that reads but is not a JSON object leaves the defaults in place.
      if (stored && stored->is_object()) {
        // Copying by a fixed list keeps stored text from replacing session_id and from adding
        // unknown keys to the answer.
        for (const char* key : {"agent_settings", "auto_approve", "display_mode", "thinking_display", "todos_visible"})
          if (const Value* v = stored->find(key)) data.set(key, *v);
      }
    }
    return ok(data);
  });
}

ApiResponse save_session_settings(ivra_chat::SaveSessionSettingsRequest req) {
  return on_session(req.session_id, "session_id", [&](const Session& s) -> ApiResponse {
    auto flag = [](const std::optional<bool>& b) { return b ? Value(*b) : Value(); };
    // The file is replaced as a whole and not merged: a flag or text left out of the request is
    // stored as null and does not keep its former value. Callers have to send all the settings
    // they want to keep.
    const Value settings = object({{"agent_settings", req.agent_settings},
                                   {"auto_approve", flag(req.auto_approve)},
                                   {"display_mode", text_or_null(req.display_mode)},
                                   {"thinking_display", text_or_null(req.thinking_display)},
                                   {"todos_visible", flag(req.todos_visible)}});
    SessionLock lock(s.path());
    const layout::RecordFile file{.path = session_settings_path(s.path()), .sealed = true};
    if (auto st = layout::write_record_text(file, codec::write_pretty(settings)); !st)
      return internal(st.error());
    return ok(object({{"session_id", s.id()}, {"saved", true}}));
  });
}

// Sets or removes the access level of one agent in the manifest's map from agent name to level; a
// request without file_access removes it. Other agents' entries stay: adding "b" as read_only to
// {"a": "full"} keeps both.
Status set_session_elevated_access(ivra_chat::SetSessionElevatedAccessRequest req) {
  try {
    auto data = layout::DataDir::find();
    if (!data) return fail(std::string(utils::kDataDirNotFound));
    if (!is_plain_session_id(req.session_id)) return fail("session_id must be a single plain path component.");
    auto agent = agents::validate_agent_reference(req.agentname);
    // The raw name is used below both in the path and as the key of the grant, so it has to equal
    // its checked form exactly. A padded name is refused here, where other commands would trim it.
    if (!agent || *agent != req.agentname) return fail(agent ? "agentname must not carry surrounding white space." : agent.error());
    const fs::path dir = session_dir(*data, req.agentname, req.session_id);
    if (auto st = check_session_folder(*data, dir); !st) return st;
    SessionLock lock(dir);
    auto manifest = load_manifest(dir);
    if (!manifest) return fail(manifest.error());
    // The grants are edited in a copy, so an invalid level returns with the manifest unchanged. A
    // stored value that is not an object counts as no grants.
    Value grants = manifest->elevated_access && manifest->elevated_access->is_object() ? *manifest->elevated_access
                                                                                        : Value::object();
    if (!req.file_access) {
      // Removing a grant that is not there is no error; the manifest is then saved with the same
      // grants.
      std::erase_if(grants.as_object(), [&](const Value::Member& m) { return m.first == req.agentname; });
    } else {
      const std::string& level = *req.file_access;
      if (level != "read_only" && level != "read_write" && level != "full")
        return fail(fmt::format("Invalid file_access '{}'. Must be 'read_only', 'read_write', or 'full'.", level));
      grants.set(req.agentname, level);
    }
    // Having no grants is stored in one form, as an absent field. Removing "a" from {"a": "full"}
    // leaves an empty map, which resets the field.
    if (grants.as_object().empty())
      manifest->elevated_access.reset();
    else
      manifest->elevated_access = std::move(grants);
    return save_manifest(dir, *manifest);
  } catch (const std::exception& e) {
    return fail(fmt::format("Task panicked: {}", e.what()));
  }
}

// The figures are the totals kept in the manifest. The messages are not read or counted again, so
// this stays cheap for a long session.
ApiResponse get_session_usage(ivra_chat::GetSessionUsageRequest req) {
  return on_session(req.session_id, "session_id", [&](const Session& s) -> ApiResponse {
    auto m = load_manifest(s.path());
    if (!m) return internal(m.error());
    return ok(object({{"session_id", m->session_id},
                      {"total_prompt_tokens", m->total_prompt_tokens},
                      {"total_completion_tokens", m->total_completion_tokens},
                      {"total_estimated_cost", m->total_estimated_cost},
                      {"currency", "USD"},
                      {"message_count", m->message_count}}));
  });
}

// A missing or unreadable file, invalid UTF-8 and JSON other than an array all give an empty list,
// so a damaged record does not fail the loading of its session. The record is read without the
// sealed flag, and append_generated_files has to write it the same way.
std::vector<Value> load_generated_files(const fs::path& session) {
  auto bytes = layout::read_record_text(layout::RecordFile{.path = generated_files_path(session)});
  if (!bytes || !*bytes || !utils::is_valid_utf8(**bytes)) return {};
  auto v = codec::parse(**bytes);
  if (!v || !v->is_array()) return {};
  return std::move(v->as_array());
}

// The caller must hold the session lock: the whole list is read, extended and written back, so of
// two appends at once one would be lost. New entries go to the end in their given order, and
// duplicates are kept.
Status append_generated_files(const fs::path& session, const std::vector<Value>& entries) {
  std::vector<Value> list = load_generated_files(session);
  list.insert(list.end(), entries.begin(), entries.end());
  const layout::RecordFile file{.path = generated_files_path(session)};
  if (auto st = layout::write_record_text(file, codec::write_pretty(Value(std::move(list)))); !st)
    return fail("Failed to write generated_files: " + st.error());
  return {};
}

ApiResponse save_session_generated_files(ivra_chat::SaveGeneratedFilesRequest req) {
  return on_session(req.session_id, "session_id", [&](const Session& s) -> ApiResponse {
    // An empty request answers before the lock is taken and leaves the file untouched.
    if (req.files.empty()) return ok(object({{"count", std::uint64_t{0}}, {"saved", false}}));
    SessionLock lock(s.path());
    if (auto st = append_generated_files(s.path(), req.files); !st) return internal(st.error());
    // The count is what this call added, not the length of the list: adding 2 entries to 5 stored
    // ones answers 2.
    return ok(object({{"count", static_cast<std::uint64_t>(req.files.size())}, {"saved", true}}));
  });
}

// ---- workspace binding ----

Status set_chat_workspace_binding(const std::string& session_id, const std::optional<std::string>& workspace_id,
                                  const std::optional<std::string>& folder,
                                  const std::function<void(const nlohmann::json&)>& emit) {
  // The session ends up bound to a workspace, to an ephemeral folder or, when both arguments are
  // blank, to nothing. The fields for both kinds are written together, so a new binding also
  // clears one of the other kind. Exceptions come back as a failed status.
  try {
    // Trimming serves only the test for blank text; a value that passes it goes on exactly as
    // given.
    auto asked = [](const std::optional<std::string>& v) {
      return v && !utils::trim_whitespace(*v).empty() ? v : std::optional<std::string>();
    };
    const std::optional<std::string> workspace = asked(workspace_id);
    const std::optional<std::string> ephemeral = asked(folder);
    if (workspace && ephemeral)
      return fail("A chat may bind to either a workspace (workspace_id) OR an ephemeral folder, not both.");
    auto data = layout::DataDir::find();
    if (!data) return fail(std::string(utils::kDataDirNotFound));
    auto dir = resolve_session_dir(*data, session_id);
    if (!dir) return fail(fmt::format("Session not found: {}", session_id));
    // The lock lasts until the function returns, so the event further down is emitted while it is
    // still held.
    SessionLock lock(*dir);
    auto manifest = load_manifest(*dir);
    if (!manifest) return fail(manifest.error());
    if (workspace) {
      // The same checks as moving a session: a registered workspace that has the agent as member.
      if (auto refused = check_workspace_member(*data, *workspace, manifest->agentname, "workspaceId"))
        return fail(refused->error->message);
    }
    // This has to come before workspace_id is overwritten. Unbinding from "ws-1" records "ws-1" as
    // the last workspace; unbinding again finds no current workspace and keeps that record.
    // Switching straight to another workspace does not change it.
    if (!workspace && manifest->workspace_id) manifest->last_workspace_id = manifest->workspace_id;
    manifest->workspace_scope = workspace;
    manifest->workspace_id = workspace;
    manifest->ephemeral_folder_path = ephemeral;
    if (auto st = save_manifest(*dir, *manifest); !st) return st;
    (void)write_user_side_index(*data, *manifest);
    auto shown = [](const std::optional<std::string>& v) { return v ? fmt::format("Some(\"{}\")", *v) : std::string("None"); };
    utils::log_info("quillmere_engine::ivra_chat", "[495N] bind write: session={} dir={} workspace_id={} last={}",
                    session_id, dir->string(), shown(manifest->workspace_id), shown(manifest->last_workspace_id));
    // The event goes out only after the save, so a listener that loads the manifest in response
    // finds the new binding. A caller that needs no event passes an empty function.
    if (emit) emit(app::events::ChatBindChanged{session_id, manifest->workspace_id, manifest->last_workspace_id}.payload());
    return {};
  } catch (const std::exception& e) {
    return fail(fmt::format("set_chat_workspace_binding join failed: {}", e.what()));
  }
}

}  // namespace quillmere::chat_store
