/*
 * Builds catalogue rows from the Venice lists, requested one model type at a time. fetch_models
 * sends each body through read_models, which decodes it and attaches the undeclared detail keys,
 * and then passes each newly seen model to convert_venice_model. The converter settles the
 * category first, since modalities, the streaming word and the audio constraints depend on it.
 * Failures are collected per type and decide at the end whether the answer is full, partial or an
 * error.
 */
#include "catalog_sync/venice.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "catalog_sync/model_text.h"
#include "codec/text_reader.h"
#include "utils/log.h"

namespace quillmere::catalog_sync::venice {

namespace {

constexpr std::string_view kLogTarget = "quillmere_engine";
// Must match the keys in RecordTraits<VeniceModelSpec>. A field declared there but absent here
// would also be copied into other_keys.
constexpr std::array<std::string_view, 9> kDeclaredSpecKeys = {
    "name", "description", "privacy", "pricing", "available_context_tokens", "max_completion_tokens",
    "capabilities", "uncensored", "traits"};

// An absent flag counts the same as false.
bool is_true(const std::optional<bool>& flag) { return flag.value_or(false); }

// Null details and absent traits both count as not having the trait.
bool has_trait(const VeniceModelSpec* details, std::string_view trait) {
  return details && details->traits && std::ranges::find(*details->traits, trait) != details->traits->end();
}

void add_unique(std::vector<std::string>& words, std::string_view word) {
  if (std::ranges::find(words, word) == words.end()) words.emplace_back(word);
}

// Zero and negative prices count as no price, so a usd of 0 yields nothing while 0.15 is kept
// unscaled.
std::optional<double> positive_usd(const std::optional<VenicePrice>& price) {
  if (!price || !price->usd || *price->usd <= 0) return std::nullopt;
  return price->usd;
}

// Top-level text first, then the model details'; an empty text counts as none, and a present but empty
// top-level text hides the model details'.
std::optional<std::string> first_text(const std::optional<std::string>& top, const VeniceModelSpec* details,
                                      std::optional<std::string> VeniceModelSpec::*member) {
  if (top) return top->empty() ? std::nullopt : top;
  if (details && details->*member && !(details->*member)->empty()) return details->*member;
  return std::nullopt;
}

// Accepts real booleans only. A key holding text or a number yields nothing, so the caller's
// default stands.
std::optional<bool> other_bool(const VeniceModelSpec& details, std::string_view key) {
  const codec::Value* v = details.other_keys.find(key);
  if (v && v->is_bool()) return v->as_bool();
  return std::nullopt;
}

// Starts from defaults guessed from the id, then lets each parameter key in the model details
// override its own default. With no details the defaults are final and the voice list stays empty.
model_catalog::TtsConstraints audio_constraints(std::string_view id, const VeniceModelSpec* details) {
  const auto defaults = venice_tts_hardcoded_caps(id);
  model_catalog::TtsConstraints tts;
  tts.supports_speed = true;
  tts.supports_language = true;
  tts.supports_temperature = defaults.temperature;
  tts.supports_top_p = defaults.top_p;
  tts.supports_prompt = defaults.prompt;
  tts.supports_voice_cloning = false;
  if (!details) return tts;
  tts.supports_temperature = other_bool(*details, "supportsTemperatureParam").value_or(defaults.temperature);
  tts.supports_top_p = other_bool(*details, "supportsTopPParam").value_or(defaults.top_p);
  tts.supports_prompt = other_bool(*details, "supportsPromptParam").value_or(defaults.prompt);
  tts.supports_voice_cloning = details->other_keys.find("voice_cloning") != nullptr;
  // Entries that are not text are skipped, and each voice's text fills both fields of its record.
  if (const codec::Value* voices = details->other_keys.find("voices"); voices && voices->is_array())
    for (const auto& v : voices->as_array())
      if (v.is_string()) tts.voices.push_back({v.as_string(), v.as_string()});
  return tts;
}

}  // namespace

// The type picks the category; the id matters only for "image", where "edit" in any letter case
// makes it image-to-image. A missing type reads as empty text, matches nothing and so yields no
// category. caps may be null.
std::optional<std::string> venice_category(const std::optional<std::string>& type, std::string_view id,
                                           const VeniceCapabilities* caps) {
  const std::string_view t = type ? std::string_view(*type) : std::string_view();
  if (t == "image") return contains(lower_id(id), "edit") ? "image-to-image" : "text-to-image";
  if (t == "inpaint") return "image-to-image";
  if (t == "tts") return "text-to-speech";
  if (t == "asr") return "speech-to-text";
  if (t == "text" || t == "llm") {
    // Vision is tested before code, so a text model with both flags is multimodal, not
    // code-generation.
    if (caps && is_true(caps->supports_vision)) return "multimodal";
    if (caps && is_true(caps->optimized_for_code)) return "code-generation";
    return "chat";
  }
  if (t == "video") return "text-to-video";
  if (t == "music") return "music-generation";
  if (t == "embedding") return "embedding";
  if (t == "upscale") return "image-upscale";
  return std::nullopt;
}

// Values are in the order temperature, top_p, prompt. A qwen3 id gets all three, an orpheus or
// chatterbox id only temperature, and any other id none.
TtsDefaults venice_tts_hardcoded_caps(std::string_view id) {
  const std::string lower = lower_id(id);
  if (contains(lower, "qwen3")) return {true, true, true};
  if (contains(lower, "orpheus") || contains(lower, "chatterbox")) return {true, false, false};
  return {};
}

// Takes the model by value so its id can be moved into the row at the end. details and caps point
// into m, so m must stay whole until the last read through them.
std::optional<CatalogModel> convert_venice_model(VeniceModel m) {
  if (m.id.empty()) return std::nullopt;
  const VeniceModelSpec* details = m.model_spec ? &*m.model_spec : nullptr;
  const VeniceCapabilities* caps = details && details->capabilities ? &*details->capabilities : nullptr;
  auto category = venice_category(m.type, m.id, caps);
  if (!category) return std::nullopt;
  // This stays the category derived from the type. The later change of row.category for two ids
  // does not alter it, so tests on cat keep seeing the first value.
  const std::string& cat = *category;
  auto flag = [&](std::optional<bool> VeniceCapabilities::*f) { return caps && is_true(caps->*f); };

  CatalogModel row;
  row.provider_id = "venice";
  row.company = "Venice AI";
  row.label = first_text(m.name, details, &VeniceModelSpec::name).value_or(m.id);
  row.description = first_text(m.description, details, &VeniceModelSpec::description);

  // The table order is the order of the words in the row. Function calling needs both the
  // capability flag and the function_calling_default trait, while "uncensored" needs only one of
  // its two sources.
  const std::pair<bool, std::string_view> words[] = {
      {flag(&VeniceCapabilities::supports_vision), "vision"},
      {flag(&VeniceCapabilities::supports_audio_input), "audio_input"},
      {flag(&VeniceCapabilities::supports_video_input), "video_input"},
      {flag(&VeniceCapabilities::supports_reasoning), "reasoning"},
      {flag(&VeniceCapabilities::supports_function_calling) && has_trait(details, "function_calling_default"),
       "function_calling"},
      {flag(&VeniceCapabilities::supports_web_search), "web_search"},
      {flag(&VeniceCapabilities::supports_response_schema), "structured_output"},
      {flag(&VeniceCapabilities::optimized_for_code), "code"},
      {flag(&VeniceCapabilities::supports_e2ee), "e2e_encrypted"},
      {(details && is_true(details->uncensored)) || has_trait(details, "most_uncensored"), "uncensored"},
      {cat != "text-to-image" && cat != "image-to-image" && cat != "text-to-speech" && cat != "speech-to-text",
       "streaming"},
  };
  for (const auto& [set, word] : words)
    if (set) row.capabilities.emplace_back(word);

  if (cat == "image-to-image" || cat == "image-upscale") {
    row.input_modalities = {"image", "text"};
  } else {
    row.input_modalities = {"text"};
  }
  if (cat == "text-to-image" || cat == "image-to-image" || cat == "image-upscale") {
    row.output_modalities = {"image"};
  } else if (cat == "text-to-speech" || cat == "speech-to-text" || cat == "music-generation") {
    row.output_modalities = {"audio"};
  } else if (cat == "text-to-video") {
    row.output_modalities = {"video"};
  } else if (cat == "embedding") {
    row.output_modalities = {"vector"};
  } else {
    row.output_modalities = {"text"};
  }
  // Only these two categories gain extra inputs from flags. A code-generation model with the audio
  // flag gets the "audio_input" word but still lists text as its only input.
  if (cat == "multimodal" || cat == "chat") {
    if (flag(&VeniceCapabilities::supports_vision)) row.input_modalities.emplace_back("image");
    if (flag(&VeniceCapabilities::supports_audio_input)) row.input_modalities.emplace_back("audio");
    if (flag(&VeniceCapabilities::supports_video_input)) row.input_modalities.emplace_back("video");
  }
  row.category = cat;
  // These two ids are treated as accepting images even when the service does not flag vision. A
  // "text" listing without the flag starts as "chat" with text input and ends as "multimodal" with
  // text and image. If image is already an input, nothing changes.
  if ((m.id == "z-ai-glm-5-3-flash" || m.id == "e2ee-glm-5-3-flash") &&
      std::ranges::find(row.input_modalities, "image") == row.input_modalities.end()) {
    row.input_modalities.emplace_back("image");
    // The word may already be present: an embedding listing with the vision flag has "vision" but
    // no image input.
    add_unique(row.capabilities, "vision");
    if (row.category == "chat") row.category = "multimodal";
  }
  if (cat == "text-to-speech" || cat == "speech-to-text") row.tts_constraints = audio_constraints(m.id, details);
  for (auto* list : {&row.input_modalities, &row.output_modalities}) {
    // std::unique drops only neighbouring duplicates, so the sort must come first. It also fixes
    // the order: text, image, audio becomes audio, image, text.
    std::ranges::sort(*list);
    list->erase(std::unique(list->begin(), list->end()), list->end());
  }
  if (details && details->pricing) {
    auto in = positive_usd(details->pricing->input), out = positive_usd(details->pricing->output),
         cache = positive_usd(details->pricing->cache_input);
    // Pricing is created only when at least one price is positive, so a model whose prices are all
    // zero has no pricing record.
    if (in || out || cache) {
      row.pricing = model_catalog::CatalogModelPricing{};
      row.pricing->input_per_1m_tokens = in;
      row.pricing->output_per_1m_tokens = out;
      row.pricing->cache_input_per_1m_tokens = cache;
    }
  }
  if (details) {
    row.context_window = details->available_context_tokens;
    row.max_output_tokens = details->max_completion_tokens;
    row.privacy = details->privacy;
  }
  row.status = model_catalog::default_active();
  // Moved last because the label fallback, the category, the two-id test and the audio constraints
  // all read m.id above.
  row.model_id = std::move(m.id);
  return row;
}

// Reads the body twice: once into typed records, which drop undeclared keys here, and once as a
// plain tree from which those keys are recovered. An error in either pass fails the whole list.
Result<VeniceModelsResponse> read_models(std::string_view body) {
  auto typed = codec::decode_text<VeniceModelsResponse>(body);
  if (!typed) return typed;
  auto tree = codec::parse(body);
  if (!tree) return fail(std::move(tree.error()));
  const codec::Value* data = tree->find("data");
  // Typed models and raw entries are paired by index, so both must keep the order of the body. The
  // bounds check both sizes, so neither array is read past its end.
  for (std::size_t i = 0; data && data->is_array() && i < typed->data.size() && i < data->as_array().size(); ++i) {
    auto& details = typed->data[i].model_spec;
    const codec::Value* raw = data->as_array()[i].find("model_spec");
    if (!details || !raw || !raw->is_object()) continue;
    for (const auto& [key, value] : raw->as_object())
      if (std::ranges::find(kDeclaredSpecKeys, key) == kDeclaredSpecKeys.end()) details->other_keys.set(key, value);
  }
  return typed;
}

FetchResult fetch_models(const FetchContext& context, const FetchEndpoint& endpoint) {
  auto key = provider_key("venice");
  if (!key) return fail("Venice API key not configured");
  FetchedModels out;
  std::set<std::string, std::less<>> seen;
  std::vector<std::string> failures;
  for (std::string_view type : kTypeWords) {
    // Checked before each request. A stop discards the rows already gathered and returns the
    // cancelled error, not a partial answer.
    if (context.stop.stop_requested()) return fail(std::string(kSyncCancelled));
    auto body = get_list_body(context, endpoint, fmt::format("/api/v1/models?type={}", type), bearer_header(*key),
                              *key);
    if (!body) {
      utils::log_warn(kLogTarget, "Venice fetch type={} failed: {}", type, body.error());
      failures.push_back(fmt::format("type={} failed: {}", type, body.error()));
      // A failed type is noted and the loop goes on, so later types still contribute their rows.
      continue;
    }
    auto models = read_models(*body);
    if (!models) {
      utils::log_warn(kLogTarget, "Venice parse type={} failed: {}", type, models.error());
      failures.push_back(fmt::format("type={} unreadable: {}", type, models.error()));
      continue;
    }
    for (auto& m : models->data) {
      // The id is recorded before conversion, so a model that yields no row is still skipped when
      // a later type lists it. The order of kTypeWords therefore decides which listing counts.
      if (!seen.insert(m.id).second) continue;
      if (auto row = convert_venice_model(std::move(m))) out.rows.push_back(std::move(*row));
    }
  }
  // Joins the failures with "; " for both the error and the partial note.
  std::string why;
  for (const auto& f : failures) why += (why.empty() ? "" : "; ") + f;
  // No list read is no answer; some lists read is a partial answer, merged with the earlier rows.
  if (failures.size() == kTypeWords.size()) return fail(fmt::format("Venice fetch: every model list failed ({})", why));
  if (!failures.empty()) out.partial = std::move(why);
  return out;
}

}  // namespace quillmere::catalog_sync::venice
