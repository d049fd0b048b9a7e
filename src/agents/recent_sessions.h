// The list of recent chat sessions in user/SESSIONS and the one-line conversation preview.
//
// list_recent_sessions_sync: every folder or plain file of the sessions root (links skipped),
//   summarised from its manifest when one can be read (else from its name and modification
//   time), filtered, sorted by updated_at (numeric, newest first; non-numbers as 0), then label
//   (lower case), then session id. A process-wide cache keyed by entry path keeps summaries while
//   the entry's stamp (mtime, size of manifest.json, else of the entry) is unchanged. Summaries
//   whose manifest exists but could not be read are never cached, and the cache is emptied when
//   the vault's lock state changes (clear_session_index_cache does it on demand), so no decrypted
//   label outlives a logout and no failed read outlives a login.
// list_recent_sessions: the page (limit defaults to 50, clamped to 1..50).
// get_conversation_preview: the session asked for, or the newest; a snippet from its newest
//   json/jsonl/txt/md/log file (last 64 KiB only), cut to 240 characters; null without sessions.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "codec/record.h"
#include "codec/value.h"
#include "utils/result.h"

namespace quillmere::agents {

struct RecentSessionSummary {
  std::string session_id;
  std::string label;
  std::optional<std::string> updated_at;
  std::string source_path;
  std::optional<std::string> workspace_scope;
  std::optional<std::string> workspace_id;
  std::optional<std::string> last_workspace_id;
  std::optional<std::string> ephemeral_folder_path;
  std::optional<std::string> agentname;
  std::optional<std::string> created_at;
  std::optional<std::uint64_t> message_count;
  bool archived = false;
  std::vector<std::string> agent_members;
  friend bool operator==(const RecentSessionSummary&, const RecentSessionSummary&) = default;
};

struct RecentSessionList {
  std::vector<RecentSessionSummary> sessions;
  std::uint64_t total = 0;
  bool has_more = false;
};

struct ConversationPreview {
  std::string session_id;
  std::string label;
  std::string snippet;
  std::optional<std::string> updated_at;
  std::string source_path;
};

struct SessionFilters {
  std::optional<std::string> workspace_scope;
  std::optional<bool> archived;
  std::optional<std::string> search;
  std::optional<std::string> member;
};

std::size_t effective_page_limit(std::optional<std::uint64_t> limit);
bool session_matches_filters(const RecentSessionSummary& s, const SessionFilters& f);
RecentSessionList paginate_recent_sessions(std::vector<RecentSessionSummary> sorted, std::uint64_t offset,
                                           std::size_t limit);

Result<std::vector<RecentSessionSummary>> list_recent_sessions_sync(const SessionFilters& filters);
Result<RecentSessionList> list_recent_sessions(std::optional<std::string> workspace_scope,
                                               std::optional<bool> archived, std::optional<std::uint64_t> offset,
                                               std::optional<std::uint64_t> limit, std::optional<std::string> search,
                                               std::optional<std::string> member);
Result<std::optional<ConversationPreview>> get_conversation_preview(std::optional<std::string> session_id);

std::optional<std::string> read_preview_from_session_path(const std::filesystem::path& path);
std::optional<std::string> read_preview_from_file(const std::filesystem::path& path);
std::optional<std::string> extract_json_snippet(const codec::Value& value);

void clear_session_index_cache();
// Entries the cache holds now (for checks of its pruning).
std::size_t session_index_cache_size();

}  // namespace quillmere::agents

namespace quillmere::codec {

template <>
struct RecordTraits<agents::RecentSessionSummary> {
  using T = agents::RecentSessionSummary;
  static constexpr std::string_view name = "RecentSessionSummary";
  static constexpr auto fields = std::tuple{
      field("session_id", &T::session_id),
      field("label", &T::label),
      field("updated_at", &T::updated_at).optional(),
      field("source_path", &T::source_path),
      field("workspace_scope", &T::workspace_scope).optional().omit_when_absent(),
      field("workspace_id", &T::workspace_id).optional().omit_when_absent(),
      field("last_workspace_id", &T::last_workspace_id).optional().omit_when_absent(),
      field("ephemeral_folder_path", &T::ephemeral_folder_path).optional().omit_when_absent(),
      field("agentname", &T::agentname).optional().omit_when_absent(),
      field("created_at", &T::created_at).optional().omit_when_absent(),
      field("message_count", &T::message_count).optional().omit_when_absent(),
      field("archived", &T::archived),
      field("agent_members", &T::agent_members),
  };
};

template <>
struct RecordTraits<agents::RecentSessionList> {
  using T = agents::RecentSessionList;
  static constexpr std::string_view name = "RecentSessionList";
  static constexpr auto fields = std::tuple{
      field("sessions", &T::sessions),
      field("total", &T::total),
      field("has_more", &T::has_more),
  };
};

template <>
struct RecordTraits<agents::ConversationPreview> {
  using T = agents::ConversationPreview;
  static constexpr std::string_view name = "ConversationPreview";
  static constexpr auto fields = std::tuple{
      field("session_id", &T::session_id),
      field("label", &T::label),
      field("snippet", &T::snippet),
      field("updated_at", &T::updated_at).optional(),
      field("source_path", &T::source_path),
  };
};

}  // namespace quillmere::codec
