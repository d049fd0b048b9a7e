/*
 * Asks a chat model about one image or video and returns its reply as a description. The three
 * public tools differ only in the MediaTool they pass to run_media_tool, which checks the
 * parameters, builds the media part and hands over to vision_call. That function looks up the data
 * directory, the provider and its key, in this order, and only then makes the chat request. No
 * state is kept between calls.
 */
#include "vision/tools.h"

#include <optional>
#include <vector>

#include <fmt/format.h>

#include "chat_engine/dialect_table.h"
#include "chat_turn/provider_calls.h"
#include "ivra_chat/chat_message.h"
#include "providers/api_keys.h"
#include "providers/lookup.h"
#include "layout/data_folders.h"

namespace quillmere::vision {

namespace {

using Json = nlohmann::json;

// A parameter that is a non-empty string; anything else counts as missing.
std::optional<std::string> given(const Json& parameters, const char* key) {
  if (!parameters.is_object()) return std::nullopt;
  const auto it = parameters.find(key);
  // The order of the tests matters: the end iterator must not be dereferenced, and get_ref throws
  // when the value is not a string.
  if (it == parameters.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
  return it->get<std::string>();
}

struct MediaTool {
  const char* data_key;     // "image_data" or "video_data"
  const char* part_type;    // "image_url" or "video_url"
  std::string_view default_prompt;
  bool takes_prompt;
};

Result<Json> run_media_tool(const MediaTool& tool, const Json& parameters) {
  auto data = given(parameters, tool.data_key);
  if (!data) return fail(fmt::format("{} is required (base64 data URL)", tool.data_key));
  auto provider = given(parameters, "provider_id");
  if (!provider) return fail(std::string("provider_id is required"));
  auto model = given(parameters, "model_id");
  if (!model) return fail(std::string("model_id is required"));
  std::string prompt(tool.default_prompt);
  // An empty or non-string "prompt" counts as missing, so the default stays in place.
  if (tool.takes_prompt)
    if (auto p = given(parameters, "prompt")) prompt = std::move(*p);
  // part_type serves twice, as the value of "type" and as the key of the payload: {"type":
  // "image_url", "image_url": {"url": "data:..."}}.
  const Json part = {{"type", tool.part_type}, {tool.part_type, {{"url", *data}}}};
  return vision_call(*provider, *model, part, prompt);
}

}  // namespace

Result<Json> analyze_image(const Json& parameters) {
  return run_media_tool({"image_data", "image_url", kImagePrompt, true}, parameters);
}

Result<Json> analyze_video(const Json& parameters) {
  return run_media_tool({"video_data", "video_url", kVideoPrompt, true}, parameters);
}

Result<Json> extract_text(const Json& parameters) {
  return run_media_tool({"image_data", "image_url", kExtractTextPrompt, false}, parameters);
}

Result<Json> vision_call(std::string_view provider_id, std::string_view model_id, const Json& media_part,
                         std::string_view prompt) {
  const auto data = layout::DataDir::find();
  if (!data) return fail(std::string("QuillmereData directory not found"));
  auto config = providers::get_provider_config(*data, provider_id);
  if (!config) return fail(fmt::format("Provider not found: {}", config.error()));
  // Whatever the store answers (no key, a locked vault), the way out is the same: a key in Settings.
  auto key = providers::get_provider_api_key_from_store(provider_id);
  // The store's own error is dropped here, unlike the provider lookup above, which passes its
  // error on.
  if (!key)
    return fail(fmt::format("API key for provider '{}' not configured. Add it in Settings \xE2\x86\x92 Integrations.",
                            provider_id));

  chat_turn::ProviderCall call;
  call.provider_id = std::string(provider_id);
  call.dialect = chat_engine::provider_dialect(*data, provider_id);
  call.base_url = config->base_url;
  call.model = std::string(model_id);
  call.api_key = std::move(*key);
  call.system_prompt = std::string(kSystemPrompt);
  // Json::array guarantees a list with one element; plain braces around a single JSON value can be
  // taken as a copy of that value.
  call.media_blocks = Json::array({media_part});
  ivra_chat::ChatMessage message;
  message.role = "user";
  // The message carries only the prompt text; the picture or video travels beside it in
  // media_blocks.
  message.content = std::string(prompt);
  message.ts = ivra_chat::now_ts();
  auto answer = chat_turn::call_chat_completion(call, std::vector<ivra_chat::ChatMessage>{std::move(message)});
  if (!answer) return fail(answer.error());
  return Json{{"description", std::move(answer->text)}};
}

}  // namespace quillmere::vision
