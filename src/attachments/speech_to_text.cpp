/*
 * Turns an audio file into text by trying speech-recognition engines one after another until one
 * gives a transcript. try_transcribe_audio starts with the assigned engine through
 * try_stt_provider, which picks the local server, a provider's media call or the TensorX client,
 * and then walks a fixed fallback table. Cloud engines are called only once their key is found in
 * the store. Failures shrink to an empty optional on the way up, so the caller of the search sees
 * a transcript or nothing.
 */
#include "attachments/speech_to_text.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "chat_engine/provider_resolution.h"
#include "codec/outside_json.h"
#include "fsio/file_io.h"
#include "http_client/http_client.h"
#include "layout/data_folders.h"
#include "local_asr/asr.h"
#include "mistral_api/calls.h"
#include "providers/api_keys.h"
#include "qwen_api/calls.h"
#include "utils/log.h"
#include "utils/utf8.h"
#include "xai_api/calls.h"
#include "z_ai_api/calls.h"

namespace quillmere::attachments {

namespace {

constexpr std::string_view kTarget = "quillmere_engine::ivra_chat";

TensorXSttResult failed(std::string error) { return TensorXSttResult{std::nullopt, std::move(error), false}; }

// The base address of the TensorX API without a trailing "/v1" (the path names it).
std::string tensorx_root(std::string base) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  // Trailing slashes are gone by now, so a base ending in "/v1/" is matched too. The request path
  // adds "/v1" again, which would otherwise appear twice.
  if (base.ends_with("/v1")) base.resize(base.size() - 3);
  return base;
}

}  // namespace

media_calls::MultipartBody tensorx_multipart_body(std::string_view model, std::string_view upload_name,
                                                  std::string bytes) {
  return media_calls::build_multipart(
      kMultipartBoundary,
      {{.name = "model", .filename = std::nullopt, .content_type = std::nullopt, .bytes = std::string(model)},
       {.name = "file",
        .filename = std::string(upload_name),
        .content_type = "application/octet-stream",
        .bytes = std::move(bytes)}});
}

// A path such as "clips/" has an empty final component, and a name that is not UTF-8 cannot go out
// as text; both get the fixed name.
std::string upload_name_for(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == ".." || !utils::is_valid_utf8(name)) return "audio.wav";
  return name;
}

// Blocks the calling thread for the length of the request. The key lookup and the file read come
// first, so a failure there costs no request.
TensorXSttResult tensorx_transcribe_sync(std::string_view model, const std::filesystem::path& path) {
  auto data = layout::DataDir::locate();
  if (!data) return failed(data.error());
  auto provider = chat_engine::resolve_provider_and_key(*data, "tensorx", model);
  if (!provider) return failed(provider.error());
  auto bytes = fsio::read_file(path);
  if (!bytes) return failed(fmt::format("Failed to read audio file: {}", bytes.error()));

  http_client::Request request;
  request.method = "POST";
  request.url = tensorx_root(provider->config.base_url.value_or("https://api.tensorx.ai/v1")) + "/v1/audio/transcriptions";
  media_calls::MultipartBody form = tensorx_multipart_body(model, upload_name_for(path), std::move(*bytes));
  // The content type comes from the form and not from kMultipartBoundary, because the form uses
  // another boundary when the file's bytes contain that one.
  request.headers = {{"Authorization", "Bearer " + provider->api_key}, {"Content-Type", form.content_type()}};
  request.body = std::move(form.bytes);
  request.total_timeout = std::chrono::seconds(300);
  // Passed to redact below, so that an error answer echoing the key does not carry it into the
  // error text and from there into the log.
  request.secrets = {provider->api_key};
  auto response = http_client::perform(request);
  if (!response) return failed(fmt::format("TensorX STT request failed: {}", response.error().message));
  if (response->status < 200 || response->status >= 300) {
    return failed(fmt::format("TensorX /audio/transcriptions (HTTP {}): {}", response->status,
                                 http_client::redact(response->body, request.secrets)));
  }
  auto read = codec::parse_outside_json(response->body);
  if (!read || !read->is_object()) {
    return failed("TensorX STT parse failed: the answer is not a JSON object");
  }
  const nlohmann::json& parsed = *read;
  TensorXSttResult result;
  // A missing or null `text` leaves success false without an error message, while an empty string
  // counts as a successful, empty transcript.
  if (auto it = parsed.find("text"); it != parsed.end() && !it->is_null()) {
    if (!it->is_string()) return failed("TensorX STT parse failed: `text` is not a string");
    result.text = it->get<std::string>();
  }
  result.success = result.text.has_value();
  return result;
}

namespace {

// The transcript of a media call's result: its text when the call succeeded.
template <class R>
std::optional<std::string> transcript_of(R result) {
  if (!result.success) return std::nullopt;
  return std::move(result.text);
}

// The transcript of a cloud provider's media call ("mistral", "qwen", "xai" or "z-ai"; none for
// another id). The caller has checked the key.
std::optional<std::string> media_call_transcript(std::string_view provider_id, std::string_view model,
                                                 const std::filesystem::path& path) {
  const std::string m(model);
  const std::string p = path.string();
  if (provider_id == "mistral") return transcript_of(mistral_api::mistral_speech_to_text_sync({m, p}));
  if (provider_id == "qwen") return transcript_of(qwen_api::qwen_speech_to_text_sync({m, p}));
  if (provider_id == "xai") return transcript_of(xai_api::xai_speech_to_text_sync({m, p}));
  if (provider_id == "z-ai") return transcript_of(z_ai_api::zai_transcribe_sync({m, p}));
  return std::nullopt;
}

struct FallbackEngine {
  std::string_view provider_id;
  std::string_view model;
};

// Tried in this order when the agent's own engine gives nothing, each only with a stored key.
constexpr FallbackEngine kFallbackEngines[] = {
    {"mistral", "mistral-tts-latest"},
    {"qwen", "fun-asr"},
    {"xai", "grok-stt"},
    {"z-ai", "glm-asr-2512"},
};

}  // namespace

// Runs at most one engine, chosen by id. An unknown id ends before the key store is asked, and a
// missing key ends before any cloud call.
std::optional<std::string> try_stt_provider(std::string_view provider_id, std::string_view model,
                                            const std::filesystem::path& path) {
  // The local speech-recognition server needs no key; its failure gives no transcript.
  if (provider_id == "local") {
    auto text = local_asr::transcribe_with_llama_asr(model, path);
    if (text) return std::move(*text);
    utils::log_warn(kTarget, "local speech recognition failed: {}", text.error());
    return std::nullopt;
  }
  // ElevenLabs' recognition is not part of this build: it gives nothing.
  const bool media_api =
      provider_id == "mistral" || provider_id == "qwen" || provider_id == "xai" || provider_id == "z-ai";
  if (provider_id != "tensorx" && !media_api) return std::nullopt;
  // Meets the precondition of media_call_transcript, which does not look for a key itself.
  if (!providers::get_provider_api_key_from_store(provider_id)) return std::nullopt;
  if (media_api) return media_call_transcript(provider_id, model, path);
  TensorXSttResult result = tensorx_transcribe_sync(model, path);
  if (result.success) return result.text;
  // No error is set when the answer merely lacked a text, so that case passes without a warning.
  if (result.error) utils::log_warn(kTarget, "[700E] TensorX STT failed: {}", *result.error);
  return std::nullopt;
}

// The assigned engine needs both ids; with one missing the fallbacks start at once. An empty
// transcript is still a result and ends the search. A provider can get two tries: an assigned
// "qwen" whose own model fails is called again with "fun-asr".
std::optional<std::string> try_transcribe_audio(const std::filesystem::path& path,
                                                const std::optional<std::string>& provider_id,
                                                const std::optional<std::string>& model_id) {
  if (provider_id && model_id) {
    if (auto text = try_stt_provider(*provider_id, *model_id, path)) return text;
  }
  // The fallbacks' failures are dropped: the next one is tried, and without any the file simply
  // has no transcript.
  for (const FallbackEngine& engine : kFallbackEngines) {
    // The key is checked here because media_call_transcript is called directly, past the check in
    // try_stt_provider.
    if (!providers::get_provider_api_key_from_store(engine.provider_id)) continue;
    if (auto text = media_call_transcript(engine.provider_id, engine.model, path)) return text;
  }
  return std::nullopt;
}

}  // namespace quillmere::attachments
