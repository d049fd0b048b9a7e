#include "compaction/session_title.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include <fmt/format.h>

#include "app/event_catalog.h"
#include "chat_engine/provider_resolution.h"
#include "chat_store/messages_file.h"
#include "chat_store/session_files.h"
#include "chat_store/session_paths.h"
#include "chat_turn/provider_calls.h"
#include "chat_turn/turn_steps.h"
#include "layout/data_folders.h"
#include "utils/data_dir.h"
#include "utils/log.h"
#include "utils/session_label.h"

namespace quillmere::compaction {

namespace {

constexpr std::chrono::milliseconds kTitleAttemptTimeout = std::chrono::seconds(120);
// A local model's server answers one request at a time: a title that ran on (a model that never
// stops) would hold the user's next turn until the time-out. A few words need few tokens.
constexpr std::uint64_t kLocalTitleMaxTokens = 64;
constexpr std::string_view kTitlePrompt =
    "Generate a short title (3 to 6 words) that captures the TOPIC of this conversation. Reply with the title "
    "ONLY — no quotes, no punctuation at the end, no commentary. Match the language of the conversation.";

}  // namespace

Status generate_session_title(const EmitEvent& emit, std::string_view session_id) {
  auto data = layout::DataDir::find();
  if (!data) return fail(std::string(utils::kDataDirNotFound));
  auto dir = chat_store::resolve_session_dir(*data, session_id);
  if (!dir) return fail(fmt::format("Session not found: {}", session_id));
  auto messages = chat_store::load_messages(*dir);
  if (!messages) return fail(messages.error());
  const ivra_chat::ChatMessage* user = nullptr;
  const ivra_chat::ChatMessage* assistant = nullptr;
  for (const ivra_chat::ChatMessage& m : *messages) {
    if (!user && m.role == "user") user = &m;
    if (!assistant && m.role == "assistant") assistant = &m;
  }
  if (!user) return {};
  auto manifest = chat_store::load_manifest(*dir);
  if (!manifest) return fail(manifest.error());
  if (manifest->label_source == "user" || manifest->provider_id.empty() || manifest->model.empty()) return {};
  auto provider = chat_engine::resolve_provider_and_key(*data, manifest->provider_id, manifest->model);
  if (!provider) return fail(provider.error());

  // Only the two texts go to the model: no transcript, reasoning or attachments of theirs.
  std::vector<ivra_chat::ChatMessage> conversation{{.role = "user", .content = user->content}};
  if (assistant) conversation.push_back({.role = "assistant", .content = assistant->content});
  chat_turn::ProviderCall call = chat_turn::provider_call(*provider, manifest->model);
  call.system_prompt = kTitlePrompt;
  call.attempt_timeout = kTitleAttemptTimeout;
  if (manifest->provider_id == "local") {
    // The model's own output limit holds here as in its turns, and never more than a title needs.
    const auto own = chat_turn::model_facts(*data, manifest->provider_id, manifest->model).max_output_tokens;
    call.output_ceiling = std::min(own.value_or(kLocalTitleMaxTokens), kLocalTitleMaxTokens);
  }
  auto answer = chat_turn::call_chat_completion(call, conversation);
  if (!answer) return fail(answer.error());
  const std::optional<std::string> title = utils::clamp_title(answer->text);
  if (!title) return {};

  {
    // The label is set under the session's lock on the manifest as it is now, so a rename by the
    // user while the model was asked wins.
    chat_store::SessionLock lock(*dir);
    auto current = chat_store::load_manifest(*dir);
    if (!current) return fail(current.error());
    if (current->label_source == "user") return {};
    current->label = *title;
    current->label_source = "generated";
    if (auto st = chat_store::save_manifest(*dir, *current); !st) return st;
    (void)chat_store::write_user_side_index(*data, *current);
  }
  if (emit) {
    const app::events::ChatLabelChanged event{std::string(session_id), *title};
    emit(event.kName, event.payload());
  }
  utils::log_info("quillmere_engine::ivra_chat", "[495N] title generated: session={} label=\"{}\"", session_id, *title);
  return {};
}

}  // namespace quillmere::compaction
