/*
 * Runs the commands that add, change or remove the stored messages of one chat session. A command
 * resolves the session, takes its SessionLock and holds it from the first read to the last write,
 * since duplicate checks and counts rest on what was read. New messages pass a check for a known
 * id and go through `persist`, which appends one frame; field updates go through `update_message`
 * and cuts choose which frames stay, and both rewrite the whole messages file. The messages file
 * is written first and the session manifest follows, so a failed message write leaves the manifest
 * as it was.
 */
#include "chat_store/message_commands.h"

#include <algorithm>
#include <set>
#include <variant>

#include <fmt/format.h>

#include "chat_store/action_log.h"
#include "chat_store/command_answers.h"
#include "chat_store/command_support.h"
#include "chat_store/messages_file.h"
#include "chat_store/session_commands.h"
#include "chat_store/session_files.h"
#include "chat_store/session_paths.h"
#include "codec/codec.h"
#include "crypto/encrypted_file.h"
#include "layout/data_folders.h"
#include "utils/data_dir.h"
#include "utils/log.h"
#include "utils/text.h"

namespace quillmere::chat_store {

namespace fs = std::filesystem;
using codec::Value;
using ivra_chat::ChatMessage;
using agents::SessionManifest;

namespace {

// The session manifest after `change`, saved, with the index entry rewritten when `index`.
// The caller holds the session lock.
void touch_manifest(const Session& s, const std::function<void(SessionManifest&)>& change, bool index) {
  // Callers come here after the messages file has been written, so trouble with the manifest does
  // not fail the command: one that does not load is left alone, and a failed save is logged.
  auto manifest = load_manifest(s.path());
  if (!manifest) return;
  change(*manifest);
  if (auto st = save_manifest(s.path(), *manifest); !st)
    utils::log_warn("quillmere_engine::ivra_chat", "session {}: {}", s.id(), st.error());
  // The index entry is built from the changed manifest in memory, so it is written even when the
  // save above failed.
  if (index) (void)write_user_side_index(s.data(), *manifest);
}

// Messages stored without an id never match. A file that does not load counts as not holding the
// id; for a framed file the append that follows checks the frames itself and refuses if one does
// not read.
bool has_message_id(const fs::path& dir, const std::string& id) {
  auto messages = load_messages(dir);
  if (!messages) return false;
  return std::any_of(messages->begin(), messages->end(), [&](const ChatMessage& m) { return m.id == id; });
}

// Appends `message` and brings the manifest and the index up to date; the caller holds the
// session lock, so no increment is lost to a concurrent update.
ApiResponse persist(const Session& s, const ChatMessage& message, Value data) {
  // The append comes before the counters, so a message that was refused is never counted.
  if (auto st = append_message(s.path(), message); !st) return internal(st.error());
  touch_manifest(
      s,
      [&](SessionManifest& m) {
        m.message_count = saturating_add(m.message_count, 1);
        // Only assistant messages add to the token totals, and only when they carry usage.
        // Additions saturate, so a total near the top of its range stays there instead of wrapping
        // to a small number.
        if (message.role == "assistant" && message.usage) {
          m.total_prompt_tokens = saturating_add(m.total_prompt_tokens, message.usage->prompt_tokens);
          m.total_completion_tokens = saturating_add(m.total_completion_tokens, message.usage->completion_tokens);
        }
        m.updated_at = ivra_chat::now_ts();
      },
      /*index=*/true);
  data.set("persisted", true);
  return ok(data);
}

// The success answer for a message that is already stored: `persisted` is false and `deduped`
// true, so a repeated request can be told from a first one without being an error.
Value deduped(const Session& s) { return object({{"session_id", s.id()}, {"persisted", false}, {"deduped", true}}); }

// Serves both to write a stop marker and to recognise one in `persist_system_message`. With a
// different mark, markers already stored would no longer be recognised there.
constexpr std::string_view kStopMark = "\u23F9";

// "⏹ Stopped by {name}" or "⏹ Interrupted by {name}": the stored user's display name, else the
// user name, else "user".
std::string stop_marker_content(const layout::DataDir& data, bool interrupted) {
  std::string name;
  if (auto bytes = crypto::read_encrypted_file(utils::user_config_path(data))) {
    if (auto config = codec::parse(*bytes); config && config->is_object()) {
      // The fallback goes by type, not by content: a `display_name` that is missing or no string
      // gives way to `username`, but one holding only white space is chosen, trims to nothing and
      // ends as "user".
      const Value* chosen = config->find("display_name");
      if (!chosen || !chosen->is_string()) chosen = config->find("username");
      if (chosen && chosen->is_string()) name = utils::trim_whitespace(chosen->as_string());
    }
  }
  if (name.empty()) name = "user";
  return fmt::format("{} {} by {}", kStopMark, interrupted ? "Interrupted" : "Stopped", name);
}

// The frames of a session for a rewrite; a frame that does not read fails the command and
// nothing is written.
std::variant<std::vector<StoredFrame>, ApiResponse> frames_for_rewrite(const Session& s) {
  auto frames = load_frames(s.path());
  if (!frames) return internal(frames.error());
  // Refusing here matters because the cutting commands drop frames that hold no message: an
  // unreadable frame let through would be taken for a blank one and lost.
  if (auto bad = first_unreadable(*frames)) return internal(*bad);
  return std::move(*frames);
}

// Sets one field of the first message whose id is `message_id`.
template <class Set>
ApiResponse update_message(std::string_view raw_session, const std::string& message_id, Set&& set,
                           std::string_view missing_dir_field = "session_id") {
  return on_session(raw_session, missing_dir_field, [&](const Session& s) -> ApiResponse {
    SessionLock lock(s.path());
    auto loaded = frames_for_rewrite(s);
    if (auto* answer = std::get_if<ApiResponse>(&loaded)) return *answer;
    auto& frames = std::get<std::vector<StoredFrame>>(loaded);
    // A frame without a message is passed over, and a message without an id never equals
    // `message_id`. If an id occurs twice, only the earliest stored one is changed.
    auto target = std::find_if(frames.begin(), frames.end(),
                               [&](const StoredFrame& f) { return f.message && f.message->id == message_id; });
    if (target == frames.end())
      return invalid(fmt::format("Message '{}' not found in session.", message_id), "message_id");
    set(*target->message);
    // `write_frames` serialises the message again only for frames marked as changed; without the
    // mark it would write the old payload and the new value would be lost.
    target->changed = true;
    if (auto st = write_frames(s.path(), frames); !st) return internal(st.error());
    // A field update leaves the number of messages and the token totals alone, so only the time of
    // change moves and the index entry is not rewritten.
    touch_manifest(s, [](SessionManifest& m) { m.updated_at = ivra_chat::now_ts(); }, /*index=*/false);
    return ok(object({{"session_id", s.id()}, {"updated", true}}));
  });
}

}  // namespace

// ---- persisting ----

ApiResponse persist_user_message(ivra_chat::PersistUserMessageRequest req) {
  return guarded([&]() -> ApiResponse {
    auto data = layout::DataDir::find();
    if (!data) return internal(utils::kDataDirNotFound);
    if (utils::trim_whitespace(req.session_id).empty()) return invalid("session_id cannot be empty.", "session_id");
    const std::string content(utils::trim_whitespace(req.content));
    // Checked before the session is looked up, so blank content is reported as such even when the
    // session does not exist.
    if (content.empty()) return invalid("content cannot be empty.", "content");
    auto found = find_session(req.session_id);
    if (!found) return found.error();
    const Session& s = *found;
    SessionLock lock(s.path());
    // The check and the append share one hold of the lock; otherwise two requests with the same id
    // could both find it absent and both store the message.
    if (req.id && has_message_id(s.path(), *req.id)) return ok(deduped(s));
    ChatMessage m;
    m.role = "user";
    m.content = content;
    m.ts = ivra_chat::now_ts();
    m.id = req.id;
    return persist(s, m, object({{"session_id", s.id()}}));
  });
}

ApiResponse persist_system_message(ivra_chat::PersistSystemMessageRequest req) {
  return on_session(req.session_id, "session_id", [&](const Session& s) -> ApiResponse {
    SessionLock lock(s.path());
    // Made before the duplicate check because that answer carries it too. Content given in the
    // request is used as it is, even when empty; the marker text is built only when none is given.
    const std::string content = req.content ? *req.content : stop_marker_content(s.data(), req.interrupted);
    if (req.id && has_message_id(s.path(), *req.id)) {
      Value d = deduped(s);
      d.set("content", content);
      return ok(d);
    }
    auto messages = load_messages(s.path());
    // A session that ends in a stop marker takes no further system message, whatever its text or
    // id. If the last message is "⏹ Stopped by user" and an interruption is reported, nothing is
    // stored and the answer returns "⏹ Stopped by user", the stored text rather than the new one.
    if (messages && !messages->empty() && messages->back().content.starts_with(kStopMark)) {
      Value d = deduped(s);
      d.set("content", messages->back().content);
      return ok(d);
    }
    ChatMessage m;
    m.role = "system";
    m.content = content;
    m.ts = ivra_chat::now_ts();
    m.id = req.id;
    return persist(s, m, object({{"session_id", s.id()}, {"content", content}}));
  });
}

ApiResponse persist_assistant_message(ivra_chat::PersistAssistantMessageRequest req) {
  return on_session(req.session_id, "session_id", [&](const Session& s) -> ApiResponse {
    SessionLock lock(s.path());
    if (req.id && has_message_id(s.path(), *req.id)) return ok(deduped(s));
    ChatMessage m;
    m.role = "assistant";
    // Fields are moved out of the request from here on, so this body can run only once per
    // request. Unlike user content, the text is neither trimmed nor refused when blank.
    m.content = std::move(req.content);
    m.ts = ivra_chat::now_ts();
    m.id = req.id;
    // Usage is recorded only when both counts are present; a single count is dropped and the
    // session totals stay as they are.
    if (req.prompt_tokens && req.completion_tokens)
      m.usage = ivra_chat::TokenUsage{*req.prompt_tokens, *req.completion_tokens, std::nullopt, std::nullopt};
    m.turn_id = std::move(req.turn_id);
    m.run_id = std::move(req.run_id);
    m.generated_files = std::move(req.generated_files);
    // This flag is what `drop_trailing_error_messages` selects by; a request that leaves it out
    // stores an ordinary message.
    m.error = req.error.value_or(false);
    m.transcript = std::move(req.transcript);
    m.ask_user = std::move(req.ask_user);
    m.workflow_proposal = std::move(req.workflow_proposal);
    m.sources = std::move(req.sources);
    m.ssh_setup = std::move(req.ssh_setup);
    m.forge_release = std::move(req.forge_release);
    m.git_identity = std::move(req.git_identity);
    m.proposal = std::move(req.proposal);
    return persist(s, m, object({{"session_id", s.id()}}));
  });
}

// ---- content and card updates ----

ApiResponse update_message_content(ivra_chat::UpdateMessageContentRequest req) {
  // The payload replaces the old text as it is, with no trimming and no check for blank text.
  return update_message(req.session_id, req.message_id, [&](ChatMessage& m) { m.content = req.payload; });
}
ApiResponse update_message_ask_user(ivra_chat::UpdateMessageAskUserRequest req) {
  return update_message(req.session_id, req.message_id, [&](ChatMessage& m) { m.ask_user = req.payload; });
}
ApiResponse update_message_proposal(ivra_chat::UpdateMessageProposalRequest req) {
  return update_message(req.session_id, req.message_id, [&](ChatMessage& m) { m.proposal = req.payload; });
}
ApiResponse update_message_ssh_setup(ivra_chat::UpdateMessageSshSetupRequest req) {
  return update_message(req.session_id, req.message_id, [&](ChatMessage& m) { m.ssh_setup = req.payload; });
}
ApiResponse update_message_git_identity(ivra_chat::UpdateMessageGitIdentityRequest req) {
  return update_message(req.session_id, req.message_id, [&](ChatMessage& m) { m.git_identity = req.payload; },
                        /*missing_dir_field=*/"");
}
ApiResponse update_message_forge_release(ivra_chat::UpdateMessageForgeReleaseRequest req) {
  return update_message(req.session_id, req.message_id, [&](ChatMessage& m) { m.forge_release = req.payload; });
}
ApiResponse update_message_generated_files(ivra_chat::UpdateMessageGeneratedFilesRequest req) {
  return update_message(req.session_id, req.message_id, [&](ChatMessage& m) { m.generated_files = req.payload; });
}
ApiResponse update_message_workflow_proposal(ivra_chat::UpdateMessageWorkflowProposalRequest req) {
  return update_message(req.session_id, req.message_id, [&](ChatMessage& m) { m.workflow_proposal = req.payload; });
}

// ---- truncation ----

ApiResponse truncate_chat_session(ivra_chat::TruncateSessionRequest req) {
  return guarded([&]() -> ApiResponse {
    auto data = layout::DataDir::find();
    if (!data) return internal(utils::kDataDirNotFound);
    if (utils::trim_whitespace(req.session_id).empty()) return invalid("session_id cannot be empty.", "session_id");
    const std::string before(utils::trim_whitespace(req.before_ts));
    // Required even when `message_id` places the cut and the time stamp plays no part in it.
    if (before.empty()) return invalid("before_ts cannot be empty.", "before_ts");
    auto found = find_session(req.session_id);
    if (!found) return found.error();
    const Session& s = *found;
    SessionLock lock(s.path());
    auto loaded = frames_for_rewrite(s);
    if (auto* answer = std::get_if<ApiResponse>(&loaded)) return *answer;
    auto& frames = std::get<std::vector<StoredFrame>>(loaded);
    std::vector<StoredFrame> kept_frames;
    std::vector<ChatMessage> kept;
    std::set<std::string> removed_turns, removed_runs;
    std::size_t removed = 0;
    // Several messages share a second, so a cut by time stamp also takes the earlier messages of
    // the same second; a named message places the cut exactly: it and everything stored after it.
    std::size_t cut_at = frames.size();
    // A cut by time stamp may keep the first messages of the cut's second (those before the one
    // the user cut at), so they stay as they were instead of being stored again afterwards.
    std::uint64_t keep_at_cut = req.message_id ? 0 : req.keep_first.value_or(0);
    // With stamps 01, 02, 02, 02 and a cut at 02, three messages are at or after the cut. A
    // `keep_first` of 1 keeps the first two messages and removes two; a `keep_first` of 3 is
    // refused, as nothing would be removed.
    if (keep_at_cut > 0) {
      const auto at_cut = std::count_if(frames.begin(), frames.end(),
                                        [&](const StoredFrame& f) { return f.message && !(f.message->ts < before); });
      if (keep_at_cut >= static_cast<std::uint64_t>(at_cut))
        return invalid(fmt::format("keep_first ({}) must be below the {} messages stored at or after before_ts.",
                                   keep_at_cut, at_cut),
                       "keep_first");
    }
    if (req.message_id) {
      const auto named = std::find_if(frames.begin(), frames.end(),
                                      [&](const StoredFrame& f) { return f.message && f.message->id == *req.message_id; });
      if (named == frames.end())
        return invalid(fmt::format("Message '{}' not found in session.", *req.message_id), "message_id");
      cut_at = static_cast<std::size_t>(named - frames.begin());
    }
    for (std::size_t i = 0; i < frames.size(); ++i) {
      StoredFrame& f = frames[i];
      if (!f.message) continue;  // blank frames go
      // Stamps are compared as text, which matches time order only while they share one format
      // that sorts that way.
      bool stays = req.message_id ? i < cut_at : f.message->ts < before;
      // Each message kept this way uses up one of the allowance, in stored order, so the kept ones
      // are the earliest at or after the cut.
      if (!stays && !req.message_id && keep_at_cut > 0) {
        --keep_at_cut;
        stays = true;
      }
      if (stays) {
        // The message must be copied before the next line moves the frame away; the copies feed
        // the count, totals and cost further down.
        kept.push_back(*f.message);
        kept_frames.push_back(std::move(f));
      } else {
        ++removed;
        // Empty ids are left out, so the action log is cut only by ids that name something.
        if (f.message->turn_id && !f.message->turn_id->empty()) removed_turns.insert(*f.message->turn_id);
        if (f.message->run_id && !f.message->run_id->empty()) removed_runs.insert(*f.message->run_id);
      }
    }
    // The action log and the manifest are touched only once the shortened file is in place, so a
    // failed write leaves all three as they were.
    if (auto st = write_frames(s.path(), kept_frames); !st) return internal("Failed to write messages file: " + st.error());
    truncate_action_log(s.path(), removed_turns, removed_runs);
    auto manifest = load_manifest(s.path());
    // The cut is already on disk here, so this error does not mean that the messages are still
    // there.
    if (!manifest) return internal(manifest.error());
    // The totals are summed anew from the kept messages instead of subtracting the removed ones,
    // so they do not depend on what the manifest held before.
    std::uint64_t prompt = 0, completion = 0;
    for (const ChatMessage& m : kept) {
      if (!m.usage) continue;
      prompt = saturating_add(prompt, m.usage->prompt_tokens);
      completion = saturating_add(completion, m.usage->completion_tokens);
    }
    manifest->message_count = kept.size();
    manifest->updated_at = ivra_chat::now_ts();
    manifest->total_prompt_tokens = prompt;
    manifest->total_completion_tokens = completion;
    manifest->total_estimated_cost = estimate_session_cost_from_messages(kept, *manifest);
    (void)save_manifest(s.path(), *manifest);
    (void)write_user_side_index(s.data(), *manifest);
    return ok(object({{"session_id", s.id()},
                      {"kept_message_count", static_cast<std::uint64_t>(kept.size())},
                      {"removed_message_count", static_cast<std::uint64_t>(removed)}}));
  });
}

// Removes every message flagged as an error, wherever it stands in the session.
ApiResponse drop_trailing_error_messages(ivra_chat::DropTrailingErrorMessagesRequest req) {
  return on_session(req.session_id, "session_id", [&](const Session& s) -> ApiResponse {
    SessionLock lock(s.path());
    auto loaded = frames_for_rewrite(s);
    if (auto* answer = std::get_if<ApiResponse>(&loaded)) return *answer;
    auto& frames = std::get<std::vector<StoredFrame>>(loaded);
    const auto dropped = static_cast<std::uint64_t>(
        std::count_if(frames.begin(), frames.end(), [](const StoredFrame& f) { return f.message && f.message->error; }));
    // With nothing to drop the command ends before any write, so the file, its blank frames and
    // the manifest's time of change stay as they are.
    if (dropped == 0) return ok(object({{"session_id", s.id()}, {"dropped", std::uint64_t{0}}}));
    // Blank frames go as well, so the number of frames left is the number of messages: of three
    // good messages, one error and one blank frame, `dropped` is 1 and the new count is 3.
    std::erase_if(frames, [](const StoredFrame& f) { return !f.message || f.message->error; });
    if (auto st = write_frames(s.path(), frames); !st) return internal(st.error());
    const std::uint64_t count = frames.size();
    touch_manifest(
        s,
        [&](SessionManifest& m) {
          m.message_count = count;
          m.updated_at = ivra_chat::now_ts();
        },
        /*index=*/false);
    return ok(object({{"session_id", s.id()}, {"dropped", dropped}}));
  });
}

}  // namespace quillmere::chat_store
