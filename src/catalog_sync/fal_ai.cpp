/*
 * Walks the paged fal.ai listing, converts each endpoint into a catalogue row or skips it, and
 * then attaches prices when a key is stored. The page loop follows the cursor from each answer to
 * the next request, and each request goes through a helper that waits out rate limits. A failure
 * midway is remembered as a reason and returned beside the rows gathered so far, whereas a
 * cancellation seen after a page request or at the end discards them. Pricing is optional: its
 * failures are logged and leave rows without a price.
 */
#include "catalog_sync/fal_ai.h"

#include <array>

#include <fmt/format.h>

#include "catalog_sync/model_text.h"
#include "utils/log.h"

namespace quillmere::catalog_sync::fal_ai {

namespace {

constexpr std::string_view kLogTarget = "quillmere_engine";

// One list page: its body, or why there is none. Retries on 429 with doubling waits, never
// sleeping after the last attempt, and never past the run's deadline.
Result<std::string> fetch_page(const FetchContext& context, const FetchEndpoint& endpoint, const FalPacing& pacing,
                               const std::string& path, int page) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // The public list is asked without headers and without a secret.
    auto answer = get_list(context, endpoint, path, {}, "");
    if (!answer) {
      utils::log_warn(kLogTarget, "fal.ai fetch error: {}", answer.error());
      return fail(std::move(answer.error()));
    }
    if (answer->status >= 200 && answer->status < 300) return std::move(answer->body);
    // Only a 429 is worth another attempt; any other status outside 2xx ends the page at once, as
    // does a request that got no answer.
    if (answer->status != 429) {
      auto error = fmt::format("HTTP {}", answer->status);
      utils::log_warn(kLogTarget, "fal.ai fetch error: {}", error);
      return fail(std::move(error));
    }
    if (attempt + 1 == kAttempts) break;
    // The shift doubles the wait per attempt. With the default of 10 seconds and five attempts,
    // the waits are 10, 20, 40 and 80 seconds, 150 in total, before the page is given up.
    const auto wait = pacing.first_rate_limit_wait * (1 << attempt);
    utils::log_warn(kLogTarget, "fal.ai rate limited on page {}, waiting {}s (attempt {}/{})", page,
                    std::chrono::duration_cast<std::chrono::seconds>(wait).count(), attempt + 1, kAttempts);
    if (!pause_in_run(context, wait)) return fail(std::string(kSyncOutOfTime));
  }
  return fail(fmt::format("rate limited (HTTP 429) {} times", kAttempts));
}

}  // namespace

// Maps the provider's category names onto the catalogue's. Names in neither table pass through
// unchanged, so a new upstream category still yields a row.
std::optional<std::string> fal_category(std::string_view c) {
  static constexpr std::array<std::string_view, 10> kSame = {
      "text-to-image", "image-to-image", "text-to-video", "image-to-video", "video-to-video",
      "text-to-audio", "text-to-speech", "speech-to-text", "text-to-3d",    "image-to-3d"};
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kMapped = {{
      {"text-to-music", "music-generation"},
      {"audio-to-text", "speech-to-text"},
      {"audio-to-audio", "text-to-audio"},
      {"audio-to-video", "text-to-video"},
      {"video-to-audio", "speech-to-text"},
      {"video-to-text", "vision"},
      {"json", "vision"},
      {"image-to-json", "vision"},
      {"text-to-json", "vision"},
      {"3d-to-3d", "image-to-3d"},
      {"llm", "chat"},
      {"unknown", "chat"},
      {"training", ""},
  }};
  for (auto same : kSame)
    if (c == same) return std::string(c);
  // An empty target marks a category to skip, which the caller sees as no value: "training" gives
  // nothing, while "llm" gives "chat".
  for (const auto& [from, to] : kMapped)
    if (c == from) return to.empty() ? std::nullopt : std::optional<std::string>(to);
  return std::string(c);
}

// Guesses the maker from fragments of the lower-cased endpoint id. Rules are tried in order and
// the first hit wins, so an id holding both "flux" and "wan" is credited to the "flux" rule.
// Without a hit the platform itself is named.
std::string fal_company(std::string_view endpoint_id) {
  struct Rule {
    std::array<std::string_view, 3> patterns;
    std::string_view company;
  };
  static constexpr std::array<Rule, 14> kRules = {{
      {{"flux"}, "Black Forest Labs"},
      {{"stable-diffusion", "sd3", "sdxl"}, "Stability AI"},
      {{"imagen", "veo", "nano-banana"}, "Google"},
      {{"seedream"}, "ByteDance"},
      {{"grok"}, "xAI"},
      {{"wan"}, "Alibaba"},
      {{"kling"}, "Kuaishou"},
      {{"minimax"}, "MiniMax"},
      {{"hunyuan"}, "Tencent"},
      {{"cogvideo"}, "ZhipuAI"},
      {{"mochi"}, "Genmo"},
      {{"ltx"}, "Lightricks"},
      {{"luma"}, "Luma AI"},
      {{"whisper"}, "OpenAI"},
  }};
  const std::string id = lower_id(endpoint_id);
  for (const auto& rule : kRules)
    for (auto p : rule.patterns)
      if (!p.empty() && contains(id, p)) return std::string(rule.company);
  return "fal.ai";
}

// Judges by id fragments alone, since no field of the listing is consulted. Speed and language are
// on and top_p is off for all ids; the branches settle temperature, prompt and cloning. An id with
// "gemini" and neither other fragment gets prompt support but no temperature or cloning.
model_catalog::TtsConstraints fal_tts_capabilities(std::string_view endpoint_id) {
  const std::string id = lower_id(endpoint_id);
  model_catalog::TtsConstraints t;
  t.supports_speed = true;
  t.supports_top_p = false;
  t.supports_language = true;
  if (contains(id, "minimax")) {
    t.supports_temperature = false;
    t.supports_prompt = false;
    t.supports_voice_cloning = contains(id, "chatterbox");
  } else if (contains(id, "chatterbox")) {
    t.supports_temperature = true;
    t.supports_prompt = true;
    t.supports_voice_cloning = true;
  } else {
    t.supports_temperature = false;
    t.supports_prompt = contains(id, "gemini");
    t.supports_voice_cloning = false;
  }
  return t;
}

std::optional<CatalogModel> convert_fal_model(FalModel m) {
  if (!m.metadata) return std::nullopt;
  auto& meta = *m.metadata;
  // A missing category is treated as "unknown", which maps to "chat", so such an endpoint is kept
  // rather than skipped.
  auto category = fal_category(meta.category.value_or("unknown"));
  if (!category) return std::nullopt;
  // Dates are compared as text, which orders year-first dates correctly. "2025-05-31T10:00:00Z"
  // sorts before the cutoff and is skipped; "2025-06-01T00:00:00Z" is longer than the cutoff with
  // the same start, so it sorts after and stays. Missing dates or ones under 10 characters are not
  // filtered.
  if (meta.date && meta.date->size() >= 10 && *meta.date < std::string_view("2025-06-01")) return std::nullopt;
  const std::string& cat = *category;

  // Every row starts as text in, image out; the rules below change what they name.
  std::string in = "text", out = "image";
  if (cat.starts_with("image-to")) {
    in = "image";
  } else if (cat.starts_with("speech-to") || cat.starts_with("audio-to")) {
    in = "audio";
  }
  // These tests look at the target half of the name: "image-to-3d" has set the input to "image"
  // above and now sets the output to "3d".
  if (contains(cat, "to-video")) out = "video";
  if (contains(cat, "to-audio") || contains(cat, "to-speech")) out = "audio";
  if (contains(cat, "to-3d")) out = "3d";

  CatalogModel row;
  row.provider_id = "fal-ai";
  row.company = fal_company(m.endpoint_id);
  row.label = meta.display_name ? *meta.display_name : m.endpoint_id;
  if (auto d = first_chars(meta.description.value_or(""), 200); !d.empty()) row.description = std::move(d);
  row.category = cat;
  row.input_modalities = {in};
  row.output_modalities = {out};
  row.status = model_catalog::default_active();
  row.released_at = meta.date;
  if (cat == "text-to-speech") row.tts_constraints = fal_tts_capabilities(m.endpoint_id);
  // The id is moved out only after company, label and speech constraints have been taken from it.
  row.model_id = std::move(m.endpoint_id);
  return row;
}

// Returns prices by endpoint id, possibly for only some of the rows. A batch that fails to load or
// parse is skipped and the next one is still tried; running out of time or being cancelled during
// a pause ends the loop with what is there.
std::map<std::string, model_catalog::CatalogModelPricing, std::less<>> fetch_fal_pricing(
    const FetchContext& context, const FetchEndpoint& endpoint, const FalPacing& pacing, const std::string& key,
    const std::vector<CatalogModel>& rows) {
  std::map<std::string, model_catalog::CatalogModelPricing, std::less<>> prices;
  for (std::size_t first = 0; first < rows.size(); first += kPricingBatch) {
    if (!pause_in_run(context, pacing.before_pricing_batch)) break;
    std::string path = "/v1/models/pricing";
    // The upper bound is clamped for the last batch: 120 rows give requests for 50, 50 and 20 ids.
    for (std::size_t i = first; i < std::min(rows.size(), first + kPricingBatch); ++i)
      path += fmt::format("{}endpoint_id={}", i == first ? '?' : '&', percent_encode(rows[i].model_id));
    auto body = get_list_body(context, endpoint, path, {{"Authorization", fmt::format("Key {}", key)}}, key);
    if (!body) {
      utils::log_warn(kLogTarget, "fal.ai pricing fetch failed: {}", body.error());
      continue;
    }
    auto answer = codec::decode_text<FalPricingResponse>(*body);
    if (!answer) {
      utils::log_warn(kLogTarget, "fal.ai pricing parse failed: {}", answer.error());
      continue;
    }
    for (auto& item : answer->data) {
      model_catalog::CatalogModelPricing p;
      // A unit other than these leaves both prices unset, though the id still gets an entry.
      if (item.unit == "image") p.per_image = item.unit_price_usd;
      if (item.unit == "gpu_second" || item.unit == "second") p.per_second = item.unit_price_usd;
      // If an id occurs more than once, the last item replaces the earlier price as a whole.
      prices.insert_or_assign(std::move(item.endpoint_id), p);
    }
  }
  return prices;
}

FetchResult fetch_models(const FetchContext& context, const FetchEndpoint& endpoint, const FalPacing& pacing) {
  FetchedModels out;
  std::optional<std::string> cursor;
  std::optional<std::string> broke_off;  // why paging stopped before the list's end
  for (int page = 0; page < kMaxPages; ++page) {
    std::string path = fmt::format("/v1/models?limit={}&status=active", kPageSize);
    if (cursor) path += "&cursor=" + percent_encode(*cursor);
    // The first page is requested without a pause.
    if (page > 0 && !pause_in_run(context, pacing.between_pages)) {
      broke_off = std::string(kSyncOutOfTime);
      break;
    }
    auto body = fetch_page(context, endpoint, pacing, path, page);
    // Checked before the body, so that a cancelled request is reported as cancelled and not as a
    // listing that broke off.
    if (context.stop.stop_requested()) return fail(std::string(kSyncCancelled));
    if (!body) {
      utils::log_warn(kLogTarget, "fal.ai: giving up after retries, got {} models so far", out.rows.size());
      broke_off = fmt::format("page {}: {}", page, body.error());
      break;
    }
    auto answer = codec::decode_text<FalModelsResponse>(*body);
    if (!answer) {
      broke_off = fmt::format("page {} unreadable: {}", page, answer.error());
      break;
    }
    if (answer->models.empty()) break;
    for (auto& m : answer->models)
      if (auto row = convert_fal_model(std::move(m))) out.rows.push_back(std::move(*row));
    if (!answer->next_cursor) break;
    cursor = std::move(answer->next_cursor);
  }
  // A break-off is an error only when no row was collected; otherwise the reason goes into partial
  // and the rows are still priced and returned.
  if (broke_off && out.rows.empty()) return fail(fmt::format("fal.ai fetch: {}", *broke_off));
  if (broke_off) out.partial = std::move(broke_off);
  if (out.rows.empty()) return out;
  if (auto key = provider_key("fal-ai")) {
    auto prices = fetch_fal_pricing(context, endpoint, pacing, *key, out.rows);
    for (auto& row : out.rows)
      if (auto it = prices.find(row.model_id); it != prices.end()) row.pricing = it->second;
  }
  // pause_in_run gives the same false for a cancellation as for lack of time, so a stop during a
  // page pause or the pricing step is told apart only here.
  if (context.stop.stop_requested()) return fail(std::string(kSyncCancelled));
  return out;
}

}  // namespace quillmere::catalog_sync::fal_ai
