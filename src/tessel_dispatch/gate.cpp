/*
 * Decides, before a tool call goes to a companion app, whether the files it names are within the
 * agent's grants, and rewrites declared and wrapper-step paths to their resolved form.
 * pre_dispatch_check finds the profile, the grants and the session mode, has check_arguments
 * examine a copy of the arguments, and last asks whether the tool needs approval. check_arguments
 * takes the first route that fits: declared parameters, wrapper steps, exempt free text, or a scan
 * of all texts. Each route compares link-resolved paths with a whitelist whose own links are
 * resolved too, and a missing id or grant refuses the call.
 */
#include "tessel_dispatch/gate.h"

#include <algorithm>
#include <ranges>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "chat_store/session_commands.h"
#include "mcp_host/live_link.h"
#include "security/whitelist_build.h"
#include "tessel_dispatch/contracts.h"
#include "tessel_dispatch/tools.h"
#include "utils/data_dir.h"
#include "utils/utf8.h"
#include "workspace_v1/registry.h"

namespace quillmere::tessel_dispatch {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using mcp_host::McpError;
using mcp_host::McpResult;
using mcp_host::TesselProfile;

// Link hops followed by hand (dangling links) before a path counts as unresolvable.
constexpr int kMaxLinkHops = 40;

McpError refusal(std::string text) { return McpError::protocol("[MCP host] refused: " + text); }

// An empty HOME counts as unset. Otherwise "~/x" would expand to a relative path and the Flatpak
// roots would become relative as well.
std::optional<fs::path> home_dir() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::nullopt;
  return fs::path(home);
}

security::AccessMode mode_of(Access access) {
  return access == Access::Read ? security::AccessMode::Read : security::AccessMode::Write;
}

// The path as the kernel will open it: the links of its existing part followed (resolve_for_check),
// and a link that is left in the result (one whose target does not exist yet) followed by hand,
// since writing through it creates its target. None when it cannot be resolved.
std::optional<fs::path> resolve_links(fs::path path) {
  // Each round resolves the whole path again, because the target of a followed link may itself run
  // through links. With /w/a linking to a missing /x/new, the path /w/a/f.txt becomes /x/new/f.txt
  // in the first round and is returned in the second if no link is left.
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    std::optional<fs::path> resolved = security::resolve_for_check(path);
    if (!resolved) return std::nullopt;
    fs::path prefix;
    bool followed = false;
    for (auto it = resolved->begin(); it != resolved->end(); ++it) {
      prefix /= *it;
      std::error_code ec;
      // The status of the link itself is asked for, not that of its target, so a dangling link is
      // still seen. A component that does not exist is no link and is passed over.
      if (!fs::is_symlink(fs::symlink_status(prefix, ec))) continue;
      fs::path target = fs::read_symlink(prefix, ec);
      if (ec) return std::nullopt;
      // A relative target counts from the folder that holds the link, not from the process's
      // working folder.
      fs::path next = target.is_absolute() ? target : prefix.parent_path() / target;
      // What followed the link in the path is carried over behind its target; without it the check
      // would judge the target folder instead of the file meant.
      for (auto rest = std::next(it); rest != resolved->end(); ++rest) next /= *rest;
      path = normalize_lexical(next);
      followed = true;
      break;
    }
    // A full pass without a link means the path is final.
    if (!followed) return resolved;
  }
  // Links that lead back to each other end here, once the hop limit is used up.
  return std::nullopt;
}

// `path` must be resolved already. The two roots are resolved as well, so a Documents folder that
// is a link to another disk still matches the files in it. Without a home folder there are no
// roots, and the caller refuses the write.
bool inside_flatpak_write_roots(const fs::path& path) {
  const auto home = home_dir();
  if (!home) return false;
  security::Whitelist roots;
  for (const char* folder : {"Documents", "Pictures"}) {
    const fs::path root = normalize_lexical(*home / folder);
    roots.entries.push_back({resolve_links(root).value_or(root), security::AccessMode::ReadWrite});
  }
  return roots.allows(path, security::AccessMode::Write);
}

// Walks one object member per segment: "graphic.image" finds args["graphic"]["image"]. Null when a
// segment is missing or the value reached is not an object; arrays are not entered.
const json* find_dotted(const json& value, std::string_view dotted) {
  const json* at = &value;
  for (auto segment : std::views::split(dotted, '.')) {
    if (!at->is_object()) return nullptr;
    auto it = at->find(std::string(segment.begin(), segment.end()));
    if (it == at->end()) return nullptr;
    at = &*it;
  }
  return at;
}

// Casting the const away is allowed because the argument itself is not const; this keeps one walk
// for both forms.
json* find_dotted(json& value, std::string_view dotted) {
  return const_cast<json*>(find_dotted(static_cast<const json&>(value), dotted));
}

McpError approval_refusal(const TesselProfile& profile, std::string_view what) {
  return refusal(fmt::format("{} '{}' reaches outside the agent's folders, so it runs only after the user approved "
                             "this call on its card. Ask the user to approve it.",
                             profile.display_name, what));
}

// Which text a Flatpak write refusal ends with: a declared parameter says what to do instead.
enum class FlatpakText { Declared, Step };

// Checks the arguments of a single call. It keeps references to the profile, the grants and the
// contract, so these must outlive it; check_arguments builds it and drops it within one call. Its
// checks change the json they are given and may stop halfway with a refusal, so they work on a
// copy that is discarded then.
class Checker {
 public:
  Checker(const TesselProfile& profile, SessionMode mode, const AgentGrants& grants, const AppFileContract& contract)
      : profile_(profile),
        mode_(mode),
        grants_(grants),
        contract_(contract),
        allowed_(security::resolved_whitelist(grants.whitelist)) {}

  // Declared path parameters of `tool`, checked and replaced by their checked form; whether any
  // rule names the tool.
  McpResult<bool> check_declared(std::string_view tool, json& args) const {
    // Set as soon as a rule names the tool, even when none of its parameters is present: the
    // tool's file parameters are known, so check_arguments does not go on to scan its other texts.
    bool matched = false;
    // The loop does not stop at the first match, because one tool may have a read rule and a write
    // rule: doc_combine's "paths" and "out" are checked in separate rounds.
    for (const PathParamRule& rule : contract_.rules) {
      if (rule.tool != tool) continue;
      matched = true;
      for (std::string_view param : rule.params) {
        json* value = find_dotted(args, param);
        if (!value) continue;
        if (value->is_string()) {
          auto checked = check(value->get<std::string>(), rule.access, param, FlatpakText::Declared);
          if (!checked) return std::unexpected(checked.error());
          *value = *checked;
        } else if (value->is_array()) {
          // The array is rebuilt from its checked texts, so an element that is no string does not
          // reach the app: ["/w/a.pdf", 5] becomes ["/w/a.pdf"].
          json texts = json::array();
          for (const json& element : *value) {
            if (!element.is_string()) continue;
            auto checked = check(element.get<std::string>(), rule.access, param, FlatpakText::Declared);
            if (!checked) return std::unexpected(checked.error());
            texts.push_back(*checked);
          }
          *value = std::move(texts);
        }
      }
    }
    return matched;
  }

  // Every step of a wrapper tool: each must name its command; a command that runs a tool asking
  // for approval needs it; the files it names are checked for the access of its command (a
  // command in neither list may do anything, so it is checked as a write) and replaced by their
  // checked form.
  McpResult<void> check_wrapper(std::string_view tool, json& args, bool approved) const {
    // Pointers into `args`, so that walk_step can replace the paths where they stand. They stay
    // valid because no step is added or removed while they are in use.
    std::vector<json*> steps;
    if (tool == "batch" || tool == "command_batch") {
      if (args.is_object()) {
        if (auto it = args.find("steps"); it != args.end() && it->is_array())
          for (json& element : *it) steps.push_back(&element);
      }
    } else {
      steps.push_back(&args);
    }
    const std::string key(contract_.step_id_key);
    const std::vector<std::string_view> path_names = path_member_names(contract_);
    const std::vector<std::string_view> content_names = content_members(tool);
    for (std::size_t n = 0; n < steps.size(); ++n) {
      json& step = *steps[n];
      // The test for an object comes first, since indexing any other kind of json value with a key
      // throws.
      const json* id = step.is_object() && step.contains(key) ? &step[key] : nullptr;
      if (!id || !id->is_string())
        return std::unexpected(refusal(fmt::format("step {} of '{}' names no command under '{}'", n + 1, tool, key)));
      const std::string command = id->get<std::string>();
      const std::string label = command + "()";
      // The page asks the user only for the tool itself, so the step cannot be approved here.
      if (needs_approval(profile_.app_id, command) && !approved)
        return std::unexpected(refusal(fmt::format(
            "{} '{}' inside '{}' runs only after the user approved it on its card: call {}_{} itself instead", profile_.display_name,
            label, tool, profile_.app_id, command)));
      // The write list is asked first, so a command in both lists is checked as a write. In
      // pdftessel "doc_export_text" is a write through "doc_export_*", "doc_open" is a read, and
      // "text_edit", in neither list, is a write.
      const Access access = id_matches(contract_.write_ids, command)  ? Access::Write
                            : id_matches(contract_.read_ids, command) ? Access::Read
                                                                      : Access::Write;
      // The step is known to be an object here, because its command id was found in it.
      auto params = step.find("params");
      if (params == step.end()) continue;
      // The walk starts without a member name, so "params" that is itself a bare text is checked
      // only if it looks like a path.
      auto walked = walk_step(*params, {}, access, label, path_names, content_names);
      if (!walked) return walked;
    }
    return {};
  }

  // A tool without declared paths: a text that looks like a path is refused when the whitelist
  // does not grant reading it and it exists, or when the tool writes (it may create it).
  McpResult<void> scan(std::string_view tool, const json& value, bool tool_writes) const {
    // Only judges and never rewrites: no rule says that these texts are files, so they reach the
    // app as they were sent.
    if (value.is_string()) {
      const std::string raw = value.get<std::string>();
      if (!looks_like_path(raw)) return {};
      const fs::path lexical = expand(raw);
      // A path that cannot be resolved is judged in its lexical form instead of being refused
      // outright, since the text may not be a path at all.
      const fs::path resolved = resolve_links(lexical).value_or(lexical);
      // Read access is enough here even when the tool writes, because nothing tells which access
      // the tool needs on this text.
      if (allowed_.allows(resolved, security::AccessMode::Read)) return {};
      std::error_code ec;
      // The link itself is looked at, so a link whose target is missing counts as existing. A path
      // that does not exist passes for a tool that only reads: it may be plain text that happens
      // to begin with a slash.
      if (fs::exists(fs::symlink_status(resolved, ec)))
        return std::unexpected(
            refusal(fmt::format("tool '{}' carries an existing path outside the agent's whitelist: {}", tool, raw)));
      if (tool_writes)
        return std::unexpected(refusal(fmt::format(
            "tool '{}' may write and carries a path outside the agent's whitelist: {}", tool, raw)));
      return {};
    }
    if (value.is_array() || value.is_object()) {
      // Iterating an object gives its values, so member names are not scanned. The first refusal
      // ends the walk.
      for (const json& element : value) {
        auto st = scan(tool, element, tool_writes);
        if (!st) return st;
      }
    }
    return {};
  }

 private:
  // With the workspace /w, "notes/../a.txt" becomes /w/a.txt. Without a home folder "~/a.txt" is
  // an ordinary relative path and lands under the workspace. With no workspace either, the result
  // stays relative, and check refuses it.
  fs::path expand(std::string_view raw) const {
    const auto home = home_dir();
    fs::path path;
    if (raw.starts_with("~/") && home) {
      path = *home / fs::path(std::string(raw.substr(2)));
    } else {
      path = fs::path(std::string(raw));
      if (path.is_relative() && grants_.workspace_root) path = *grants_.workspace_root / path;
    }
    return normalize_lexical(path);
  }

  // The text the app gets for `raw` once it passed, or the refusal.
  McpResult<std::string> check(std::string_view raw, Access access, std::string_view label, FlatpakText text) const {
    // The steps depend on their order: the path is made absolute, then its links are resolved, and
    // only then is it compared with the whitelist. A link inside the workspace that points outside
    // it is thus judged by its target.
    const fs::path lexical = expand(raw);
    // A relative path with no workspace to take it in would be opened in the app's own folder.
    if (!lexical.is_absolute()) return std::unexpected(refused(label, lexical, access));
    const std::optional<fs::path> resolved = resolve_links(lexical);
    if (!resolved) return std::unexpected(refused(label, lexical, access));
    if (!allowed_.allows(*resolved, mode_of(access))) return std::unexpected(refused(label, *resolved, access));
    // Asked last, for writes the whitelist already grants: a grant does not help when the app's
    // sandbox does not mount the folder.
    if (access == Access::Write && mode_ == SessionMode::Flatpak && !inside_flatpak_write_roots(*resolved)) {
      if (text == FlatpakText::Declared)
        return std::unexpected(refusal(fmt::format(
            "the {} Flatpak sandbox would silently lose a write to {} — only ~/Documents and ~/Pictures are mounted "
            "in the bundle (probe T5); use a .deb install or a mounted path",
            profile_.display_name, resolved->string())));
      return std::unexpected(refusal(fmt::format("the {} Flatpak sandbox would silently lose a write to {} (probe T5)",
                                                 profile_.display_name, resolved->string())));
    }
    // The resolved path is returned, not the text that was sent, so the app is given the very path
    // that was compared. Json texts must be valid UTF-8, which file names need not be, hence the
    // conversion.
    return utils::utf8_lossy(resolved->string());
  }

  // Serves three cases with one wording: a path that stayed relative, links that could not be
  // resolved, and a missing grant. In the first two, `path` is the lexical form.
  McpError refused(std::string_view param, const fs::path& path, Access access) const {
    std::string_view reason = "the agent's whitelist grants no READ on it";
    if (access == Access::Write)
      reason = mode_ == SessionMode::Live
                   ? "the agent's whitelist grants no WRITE on it (live mode has no upstream roots — layer 1 is the "
                     "barrier)"
                   : "the agent's whitelist grants no WRITE on it";
    return refusal(fmt::format("{} param '{}' → {} — {}", profile_.display_name, param, path.string(), reason));
  }

  // The member names of the wrapper tool's content parameters (free text, never a path).
  std::vector<std::string_view> content_members(std::string_view tool) const {
    // Only the last segment is kept, because walk_step compares single member names:
    // "steps.params.text" of wordtessel's batch becomes "text". A wrapper without content entries,
    // such as command_run, gives an empty list, so nothing is skipped.
    std::vector<std::string_view> names;
    for (const auto& [content_tool, params] : contract_.content_tools) {
      if (content_tool != tool) continue;
      for (std::string_view dotted : params) {
        const auto dot = dotted.rfind('.');
        names.push_back(dot == std::string_view::npos ? dotted : dotted.substr(dot + 1));
      }
    }
    return names;
  }

  // `member` is the name of the nearest enclosing object member. Arrays hand it on unchanged, so
  // in {"paths": ["a.pdf"]} the text "a.pdf" is still known to stand under "paths". Checked texts
  // are replaced in place.
  McpResult<void> walk_step(json& value, std::string_view member, Access access, const std::string& label,
                            const std::vector<std::string_view>& path_names,
                            const std::vector<std::string_view>& content_names) const {
    if (value.is_string()) {
      const std::string raw = value.get<std::string>();
      // The name decides before the look of the text: "out.pdf" under "path" is checked although
      // it begins with neither "/" nor "~/". Under a name that is not declared, only the look
      // counts.
      const bool named_path = std::ranges::find(path_names, member) != path_names.end();
      if (!named_path && !looks_like_path(raw)) return {};
      auto checked = check(raw, access, label, FlatpakText::Step);
      if (!checked) return std::unexpected(checked.error());
      value = *checked;
    } else if (value.is_array()) {
      for (json& element : value) {
        auto st = walk_step(element, member, access, label, path_names, content_names);
        if (!st) return st;
      }
    } else if (value.is_object()) {
      for (auto& [key, element] : value.items()) {
        // Skips the member with everything below it, so a paragraph that begins with "/" is
        // neither refused nor rewritten as a path.
        if (std::ranges::find(content_names, key) != content_names.end()) continue;
        auto st = walk_step(element, key, access, label, path_names, content_names);
        if (!st) return st;
      }
    }
    return {};
  }

  const TesselProfile& profile_;
  SessionMode mode_;
  const AgentGrants& grants_;
  const AppFileContract& contract_;
  security::Whitelist allowed_;  // the grants with their own links resolved
};

// A tool with declared path rules is not exempt, even if it also carries content. The exemption
// covers the whole call, not just the listed parameters: wordtessel's type_text may type
// "/usr/bin" without a refusal.
bool is_content_exempt(const AppFileContract& contract, std::string_view tool) {
  const bool listed = std::ranges::any_of(contract.content_tools,
                                          [&](const auto& entry) { return entry.first == tool && !entry.second.empty(); });
  const bool ruled = std::ranges::any_of(contract.rules, [&](const PathParamRule& r) { return r.tool == tool; });
  return listed && !ruled;
}

// A tool missing from the app's list counts as writing, which makes scan the stricter for it. So
// does any category other than Read.
bool tool_writes(std::string_view app_id, std::string_view tool) {
  for (const TesselTool& t : tools_of(app_id)) {
    if (t.name == tool) return t.category != plugins::ToolCategory::Read;
  }
  return true;
}

}  // namespace

// Works on the text alone and never asks the disk. "/w/./a/../b/" becomes "/w/b": the dot and the
// empty last part are dropped, and ".." removes the part before it. A relative "../a" keeps its
// "..", as there is nothing to remove yet.
fs::path normalize_lexical(const fs::path& path) {
  std::vector<fs::path> parts;
  fs::path root = path.root_path();
  fs::path relative = path.relative_path();
  for (const fs::path& part : relative) {
    if (part.empty() || part == ".") continue;
    if (part == ".." && !parts.empty() && parts.back() != "..") {
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  fs::path out = root;
  for (const fs::path& part : parts) out /= part;
  return out;
}

// Deliberately narrow: "a/b.txt" does not count, since ordinary prose and formulas contain slashes
// too. Relative paths are caught only where a parameter or member name says that a file is meant.
bool looks_like_path(std::string_view text) { return text.starts_with('/') || text.starts_with("~/"); }

McpResult<json> check_arguments(const TesselProfile& profile, SessionMode mode, std::string_view tool,
                                const json& args, const AgentGrants& grants, bool approved) {
  const AppFileContract* contract = contract_for(profile.app_id);
  if (!contract) return args;
  const Checker checker(profile, mode, grants, *contract);
  // The checks write resolved paths into this copy; the caller's arguments stay as they were.
  json out = args;
  auto matched = checker.check_declared(tool, out);
  if (!matched) return std::unexpected(matched.error());
  // A tool with declared parameters ends here, before the wrapper and scan routes.
  if (*matched) return out;
  if (std::ranges::find(contract->wrapper_tools, tool) != contract->wrapper_tools.end()) {
    auto st = checker.check_wrapper(tool, out, approved);
    if (!st) return std::unexpected(st.error());
    return out;
  }
  // Comes after the wrapper route on purpose: execute and batch have content entries too, and
  // would otherwise be exempt before their steps were checked.
  if (is_content_exempt(*contract, tool)) return out;
  auto st = checker.scan(tool, args, tool_writes(profile.app_id, tool));
  if (!st) return std::unexpected(st.error());
  return out;
}

McpResult<json> pre_dispatch_check(const GrantsLookup& grants_lookup, const ModeLookup& mode_lookup,
                                   std::string_view plugin_id, const std::optional<std::string>& agent_id,
                                   const std::optional<std::string>& session_id, std::string_view tool_name,
                                   const json& parameters, const std::optional<utils::ApprovalProof>& approval) {
  // A plugin that is not a companion app is not this gate's concern, so its parameters pass
  // unchanged and no ids are required.
  const TesselProfile* profile = mcp_host::profile_by_app_id(plugin_id);
  if (!profile) return parameters;
  if (!agent_id) return std::unexpected(refusal("the tool call carries no agent id (D4 fail-closed)"));
  if (!session_id) return std::unexpected(refusal("the tool call carries no session id (D4 fail-closed)"));
  std::optional<AgentGrants> grants = grants_lookup(*agent_id, *session_id);
  if (!grants)
    return std::unexpected(refusal(fmt::format("no filesystem grants for agent '{}' in session '{}' (D4 fail-closed)",
                                               *agent_id, *session_id)));
  // The contracts and the approval list use the app's own tool names, so the name is translated
  // first; one without a translation is used as it came.
  const std::string native = native_tool_name(plugin_id, tool_name).value_or(std::string(tool_name));
  const bool approved = utils::validate_approval(approval).has_value();
  // Runs before the approval question, so a call with a forbidden path is refused for that path
  // and the user is not asked to approve something that would fail anyway. An approval does not
  // lift the path checks; within them it matters only for wrapper steps.
  auto checked = check_arguments(*profile, mode_lookup(*profile), native, parameters, *grants, approved);
  if (!checked) return checked;
  if (needs_approval(plugin_id, native) && !approved)
    return std::unexpected(approval_refusal(*profile, native));
  return checked;
}

// The same check with the real lookups: grants from the stored session binding, mode from the
// app's current state.
McpResult<json> pre_dispatch_check(std::string_view plugin_id, const std::optional<std::string>& agent_id,
                                   const std::optional<std::string>& session_id, std::string_view tool_name,
                                   const json& parameters, const std::optional<utils::ApprovalProof>& approval) {
  return pre_dispatch_check(&session_grants_lookup, &session_mode_for, plugin_id, agent_id, session_id, tool_name,
                            parameters, approval);
}

// None when there is no data folder or the session has no binding; pre_dispatch_check turns that
// into a refusal.
std::optional<AgentGrants> session_grants_lookup(const std::string& agent_id, const std::string& session_id) {
  const auto data = layout::DataDir::find();
  if (!data) return std::nullopt;
  const auto binding = chat_store::session_workspace_binding(*data, agent_id, session_id);
  if (!binding) return std::nullopt;
  AgentGrants grants;
  // A whitelist that cannot be resolved becomes one without entries. The session still counts as
  // bound, and its paths are then judged against that empty list.
  grants.whitelist = security::resolve_agent_whitelist(*data, agent_id, binding->workspace_id,
                                                       binding->ephemeral_folder_path)
                         .value_or(security::Whitelist{});
  // The bound workspace's folder comes first. The ephemeral folder is used when there is no
  // workspace id or when its path cannot be resolved. With neither, the root stays unset and
  // relative file parameters are refused.
  std::optional<std::string> root;
  if (binding->workspace_id) root = workspace_v1::resolve_workspace_path_sync(*data, *binding->workspace_id);
  if (!root) root = binding->ephemeral_folder_path;
  if (root) grants.workspace_root = fs::path(*root);
  return grants;
}

// Attachment is asked first, so an attached app is Live however it was installed, and the Flatpak
// write roots are then not applied to it.
SessionMode session_mode_for(const TesselProfile& profile) {
  if (mcp_host::is_attached(profile.app_id)) return SessionMode::Live;
  return mcp_host::resolve(profile).format == mcp_host::InstallFormat::Flatpak ? SessionMode::Flatpak
                                                                                : SessionMode::Native;
}

}  // namespace quillmere::tessel_dispatch
