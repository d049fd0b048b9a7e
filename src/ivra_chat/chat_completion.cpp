/*
 * Builds a single request in the provider's dialect, sends it and reads the answer in that same
 * dialect; a failed exchange returns its error before any reading.
 */
#include "ivra_chat/chat_completion.h"

#include <optional>
#include <string>

namespace quillmere::ivra_chat {

Result<CompletionAnswer> call_chat_completion(const ResolvedProvider& provider, std::string_view model,
                                              std::string_view system_prompt, const nlohmann::json& messages,
                                              std::chrono::milliseconds timeout) {
  DialectRequestInput in;
  in.provider_id = provider.config.provider_id;
  in.base_url = provider.config.base_url;
  in.model = std::string(model);
  in.api_key = provider.api_key;
  in.system_prompt = std::string(system_prompt);
  in.messages = messages;
  // Both optional settings are passed as absent, so the provider id and model, which must be
  // filled in first, are the only inputs that vary.
  in.reasoning = reasoning_request_params(in.provider_id, in.model, std::nullopt, std::nullopt);
  ProviderRequest request = build_dialect_request(provider.dialect, in);
  auto answer = exchange_with_single_retry(request, in.provider_id, in.model, timeout);
  if (!answer) return fail(answer.error());
  return read_completion_answer(provider.dialect, *answer);
}

}  // namespace quillmere::ivra_chat
