/*
 * Reads a session's stored handoff for two uses: the reply to a UI request, and the text that
 * continues a conversation. The request path reports bad input and failed reads as errors and a
 * missing or blank handoff as null. The continuation path turns each of these cases into none, so
 * the caller goes on without a handoff. sanitize_continuation_seed then chooses between a supplied
 * seed and the session's own handoff.
 */
#include "compaction/handoff_read.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "chat_store/command_support.h"
#include "chat_store/session_files.h"
#include "chat_store/session_paths.h"
#include "compaction/handoff_text.h"
#include "layout/data_folders.h"
#include "utils/data_dir.h"
#include "utils/log.h"
#include "utils/text.h"
#include "utils/utf8.h"

namespace quillmere::compaction {

namespace fs = std::filesystem;
using utils::ApiResponse;
using utils::Json;

// Finds the data directory and leaves the rest to read_session_handoff_in, which takes the
// directory as a parameter and so can run on a chosen one.
ApiResponse read_session_handoff(ivra_chat::ReadSessionHandoffRequest request) {
  return chat_store::guarded([&]() -> ApiResponse {
    auto data = layout::DataDir::find();
    if (!data) return chat_store::internal_error(utils::kDataDirNotFound);
    return read_session_handoff_in(*data, request);
  });
}

ApiResponse read_session_handoff_in(const layout::DataDir& data, const ivra_chat::ReadSessionHandoffRequest& request) {
  const std::string id(utils::trim_whitespace(request.session_id));
  if (id.empty()) return chat_store::validation_error("session_id cannot be empty.", "session_id");
  auto dir = chat_store::resolve_session_dir(data, id);
  std::error_code ec;
  // An id that does not resolve and a folder that does not exist get the same answer.
  if (!dir || !fs::exists(*dir, ec)) return chat_store::validation_error(fmt::format("Session '{}' not found.", id), "session_id");
  const std::string agent(utils::trim_whitespace(request.agentname.value_or("")));
  if (!agent.empty()) {
    auto manifest = chat_store::load_manifest(*dir);
    // A manifest that cannot be loaded counts as not being a member, so the reply is FORBIDDEN and
    // not INTERNAL.
    const bool member = manifest && std::find(manifest->agent_members.begin(), manifest->agent_members.end(), agent) !=
                                        manifest->agent_members.end();
    if (!member) {
      return utils::api_error("FORBIDDEN", fmt::format("Agent '{}' is not a member of session '{}'.", agent, id),
                              Json{{"session_id", id}, {"agentname", agent}});
    }
  }
  const fs::path path = handoff_path(*dir);
  if (!fs::exists(path, ec)) return utils::api_ok(Json{{"session_id", id}, {"handoff", nullptr}});
  auto read = layout::read_record_text(sealed_document(path));
  if (!read) {
    return utils::api_error("INTERNAL", fmt::format("Failed to read handoff: {}", read.error()), Json{{"session_id", id}});
  }
  // The outer result reports a failed read; an empty inner optional means there is no text, which
  // is answered like a missing file.
  if (!*read) return utils::api_ok(Json{{"session_id", id}, {"handoff", nullptr}});
  const std::string* bytes = &**read;
  // Checked before the text goes into the JSON reply, as nlohmann's dump throws on invalid UTF-8
  // by default.
  if (!utils::is_valid_utf8(*bytes)) {
    return utils::api_error("INTERNAL", "Failed to decode handoff: invalid utf-8 sequence", Json{{"session_id", id}});
  }
  const std::string_view text = utils::trim_whitespace(*bytes);
  if (text.empty()) return utils::api_ok(Json{{"session_id", id}, {"handoff", nullptr}});
  return utils::api_ok(Json{{"session_id", id}, {"handoff", std::string(text)}});
}

std::optional<std::string> continuation_handoff_for(const fs::path& session,
                                                    const std::optional<std::string>& last_message_ts) {
  const fs::path path = handoff_path(session);
  std::error_code ec;
  // A stale handoff is treated like a missing one, before the file is read.
  if (!fs::exists(path, ec) || is_handoff_stale(path, last_message_ts)) return std::nullopt;
  auto read = layout::read_record_text(sealed_document(path));
  if (!read) {
    utils::log_warn("quillmere_engine::ivra_chat", "[qm-trace][chat][612] handoff read failed (no injection): {}",
                    read.error());
    return std::nullopt;
  }
  if (!*read) return std::nullopt;
  const std::string* bytes = &**read;
  if (!utils::is_valid_utf8(*bytes)) return std::nullopt;
  const std::string_view text = utils::trim_whitespace(*bytes);
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

// A seed over the limit is replaced as a whole, not shortened. A seed that is present but empty is
// returned as it is.
std::optional<std::string> sanitize_continuation_seed(const std::optional<std::string>& seed,
                                                      const std::optional<std::string>& own_handoff) {
  if (!seed) return own_handoff;
  const std::size_t chars = utils::utf8_char_count(*seed);
  // The limit counts characters, not bytes, and a seed of exactly that length is accepted.
  if (chars <= kContinuationSeedCap) return seed;
  utils::log_warn("quillmere_engine::ivra_chat",
                  "[qm-trace][613] continuation seed rejected: {} chars exceeds the {} cap — falling back to the "
                  "session's own handoff",
                  chars, kContinuationSeedCap);
  return own_handoff;
}

}  // namespace quillmere::compaction
