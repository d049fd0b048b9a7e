// The stored records of workspaces, in the key order of their files, with their reading rules:
//
//   WorkspaceMarker        <folder>/.quillmere/workspace.json     plain, pretty
//   MembersFile            <folder>/.quillmere/members.json       plain, pretty
//   PermissionFile         <folder>/.quillmere/permissions.json   plain, pretty
//   V1DisplayPreferences   <folder>/.quillmere/display_preferences.json
//   RecentWorkspacesFile   <data>/recent_workspaces.json          compact, sealed when unlocked
//   AgentWorkspaceIndex    <data>/agent_workspace_index.json      compact, sealed when unlocked
//
// Keys are matched exactly; unknown keys are skipped (and gone at the next write); a key given
// twice, a null or a wrong type for a non-optional key rejects the record. Each record is also
// read from an array of its values in key order.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "codec/record.h"

namespace quillmere::workspace_v1 {

inline constexpr std::string_view kTypeGeneric = "generic";
inline constexpr std::string_view kTypeHome = "home";

std::string default_generic();

struct WorkspaceMarker {
  uint32_t version = 1;
  std::string workspace_id;
  std::string type;  // "generic" when the key is missing (readers append into members, so no initialiser)
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::string> template_;  // key "template"
  std::string created_at;
  std::optional<std::string> parent_workspace_id;  // written only when present
  std::vector<std::string> granted_paths;          // written only when not empty

  bool operator==(const WorkspaceMarker&) const = default;
};

struct RecentWorkspaceEntry {
  std::string workspace_id;
  std::string last_known_path;
  std::optional<std::string> name;
  std::optional<std::string> type;
  std::string last_accessed;
  std::optional<std::string> parent_workspace_id;  // written only when present

  bool operator==(const RecentWorkspaceEntry&) const = default;
};

struct RecentWorkspacesFile {
  uint32_t version = 1;
  std::vector<RecentWorkspaceEntry> entries;
};

struct AgentWorkspaceIndex {
  uint32_t version = 1;
  std::map<std::string, std::vector<std::string>> by_agent;
};

enum class MemberAccess { ReadWrite, Read };

// "read_write" / "read".
std::string_view as_str(MemberAccess access);
// Trimmed, then exactly "read_write" or "read"; otherwise
// "Invalid access level '{trimmed}'. Must be 'read' or 'read_write'."
Result<MemberAccess> parse_member_access(std::string_view text);

// Written as {"agentname", "access"}; read from a bare name (access "read_write") or from an
// object with `agentname` and an optional `access` (null or missing: "read_write").
struct MemberRecord {
  std::string agentname;
  MemberAccess access = MemberAccess::ReadWrite;
  bool operator==(const MemberRecord&) const = default;
};

struct MembersFile {
  uint32_t version = 1;
  std::vector<MemberRecord> members;
};

struct PermissionRuleEntry {
  std::string pattern;
  std::string action;
  bool operator==(const PermissionRuleEntry&) const = default;
};

struct PermissionEntry {
  std::optional<std::string> file_access;
  std::vector<PermissionRuleEntry> tool_rules;
  std::optional<bool> auto_approve;
  bool operator==(const PermissionEntry&) const = default;
};

struct PermissionFile {
  uint32_t version = 0;
  std::map<std::string, PermissionEntry> entries;
};

struct V1DisplayPreferences {
  bool show_user_surname = false;
  bool show_agent_surname = true;
};

// The interface forms (compact JSON objects, same keys and null/omission rules as the files).
nlohmann::json to_ui_json(const WorkspaceMarker& marker);
nlohmann::json to_ui_json(const RecentWorkspaceEntry& entry);

}  // namespace quillmere::workspace_v1

namespace quillmere::codec {

template <>
struct RecordTraits<workspace_v1::WorkspaceMarker> {
  using M = workspace_v1::WorkspaceMarker;
  static constexpr std::string_view name = "WorkspaceMarker";
  static constexpr auto fields = std::tuple{
      field("version", &M::version),
      field("workspace_id", &M::workspace_id),
      field("type", &M::type).defaulted(&workspace_v1::default_generic),
      field("name", &M::name).optional(),
      field("description", &M::description).optional(),
      field("template", &M::template_).optional(),
      field("created_at", &M::created_at).defaulted(),
      field("parent_workspace_id", &M::parent_workspace_id).optional().omit_when_absent(),
      field("granted_paths", &M::granted_paths).defaulted().omit_if([](const std::vector<std::string>& v) {
        return v.empty();
      }),
  };
};

template <>
struct RecordTraits<workspace_v1::RecentWorkspaceEntry> {
  using M = workspace_v1::RecentWorkspaceEntry;
  static constexpr std::string_view name = "RecentWorkspaceEntry";
  static constexpr auto fields = std::tuple{
      field("workspace_id", &M::workspace_id),
      field("last_known_path", &M::last_known_path),
      field("name", &M::name).optional(),
      field("type", &M::type).optional(),
      field("last_accessed", &M::last_accessed),
      field("parent_workspace_id", &M::parent_workspace_id).optional().omit_when_absent(),
  };
};

template <>
struct RecordTraits<workspace_v1::RecentWorkspacesFile> {
  using M = workspace_v1::RecentWorkspacesFile;
  static constexpr std::string_view name = "RecentWorkspacesFile";
  static constexpr auto fields = std::tuple{
      field("version", &M::version).defaulted(),
      field("entries", &M::entries).defaulted(),
  };
};

template <>
struct RecordTraits<workspace_v1::AgentWorkspaceIndex> {
  using M = workspace_v1::AgentWorkspaceIndex;
  static constexpr std::string_view name = "AgentWorkspaceIndex";
  static constexpr auto fields = std::tuple{
      field("version", &M::version).defaulted(),
      field("by_agent", &M::by_agent).defaulted(),
  };
};

template <>
struct Codec<workspace_v1::MemberAccess> {
  static Status read(TextReader& r, workspace_v1::MemberAccess& out);
  static Status from_value(const Value& v, workspace_v1::MemberAccess& out, const ValueSource&);
  template <class W>
  static void write(W& w, workspace_v1::MemberAccess a) {
    w.string(std::string(workspace_v1::as_str(a)));
  }
};

// The object form of a member record, one of the two forms a member is read from.
struct MemberRecordObject {
  std::string agentname;
  std::optional<workspace_v1::MemberAccess> access;
};

template <>
struct RecordTraits<MemberRecordObject> {
  static constexpr std::string_view name = "MemberRecordObject";
  static constexpr auto fields = std::tuple{
      field("agentname", &MemberRecordObject::agentname),
      field("access", &MemberRecordObject::access).optional(),
  };
};

template <>
struct Codec<workspace_v1::MemberRecord> {
  static Status read(TextReader& r, workspace_v1::MemberRecord& out);
  static Status from_value(const Value& v, workspace_v1::MemberRecord& out, const ValueSource&);
  template <class W>
  static void write(W& w, const workspace_v1::MemberRecord& m) {
    MemberRecordObject o{m.agentname, m.access};
    Codec<MemberRecordObject>::write(w, o);
  }
};

template <>
struct RecordTraits<workspace_v1::MembersFile> {
  using M = workspace_v1::MembersFile;
  static constexpr std::string_view name = "MembersFile";
  static constexpr auto fields = std::tuple{
      field("version", &M::version),
      field("members", &M::members).defaulted(),
  };
};

template <>
struct RecordTraits<workspace_v1::PermissionRuleEntry> {
  using M = workspace_v1::PermissionRuleEntry;
  static constexpr std::string_view name = "PermissionRuleEntry";
  static constexpr auto fields = std::tuple{
      field("pattern", &M::pattern),
      field("action", &M::action),
  };
};

template <>
struct RecordTraits<workspace_v1::PermissionEntry> {
  using M = workspace_v1::PermissionEntry;
  static constexpr std::string_view name = "PermissionEntry";
  static constexpr auto fields = std::tuple{
      field("file_access", &M::file_access).optional(),
      field("tool_rules", &M::tool_rules).defaulted(),
      field("auto_approve", &M::auto_approve).optional(),
  };
};

template <>
struct RecordTraits<workspace_v1::PermissionFile> {
  using M = workspace_v1::PermissionFile;
  static constexpr std::string_view name = "PermissionFile";
  static constexpr auto fields = std::tuple{
      field("version", &M::version),
      field("entries", &M::entries).defaulted(),
  };
};

template <>
struct RecordTraits<workspace_v1::V1DisplayPreferences> {
  using M = workspace_v1::V1DisplayPreferences;
  static constexpr std::string_view name = "V1DisplayPreferences";
  static constexpr auto fields = std::tuple{
      field("show_user_surname", &M::show_user_surname).defaulted(),
      field("show_agent_surname", &M::show_agent_surname).defaulted(),
  };
};

}  // namespace quillmere::codec
