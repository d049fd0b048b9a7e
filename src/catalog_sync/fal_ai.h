// The fal.ai model list: the active endpoints of the public model API, page by page (50 a page,
// at most 25 pages, a pause between pages, retries with doubling waits on HTTP 429), and, with a
// key stored, per-image and per-second prices from the pricing API in batches of 50 ids.
//
// A listing that breaks off keeps what earlier pages gave as a partial answer; one that gets no
// page at all is an error, so the provider's earlier rows stay.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog_sync/fetch_http.h"
#include "catalog_sync/sync_run.h"
#include "codec/record.h"

namespace quillmere::catalog_sync::fal_ai {

inline constexpr std::string_view kDefaultApiHost = "https://api.fal.ai";
inline constexpr int kPageSize = 50;
inline constexpr int kMaxPages = 25;
inline constexpr int kAttempts = 5;
inline constexpr std::size_t kPricingBatch = 50;

// The pauses; tests shorten them.
struct FalPacing {
  std::chrono::milliseconds between_pages{8000};
  std::chrono::milliseconds first_rate_limit_wait{10000};  // doubled on each further 429
  std::chrono::milliseconds before_pricing_batch{2000};
};

struct FalMetadata {
  std::optional<std::string> display_name, category, description, date;
};
struct FalModel {
  std::string endpoint_id;
  std::optional<FalMetadata> metadata;
};
struct FalModelsResponse {
  std::vector<FalModel> models;
  std::optional<std::string> next_cursor;
};
struct FalPricingItem {
  std::string endpoint_id;
  std::string unit;
  std::optional<double> unit_price_usd;
};
struct FalPricingResponse {
  std::vector<FalPricingItem> data;
};

// Nothing for an endpoint that is skipped ("training").
std::optional<std::string> fal_category(std::string_view provider_category);
std::string fal_company(std::string_view endpoint_id);
model_catalog::TtsConstraints fal_tts_capabilities(std::string_view endpoint_id);
std::optional<CatalogModel> convert_fal_model(FalModel model);
std::map<std::string, model_catalog::CatalogModelPricing, std::less<>> fetch_fal_pricing(
    const FetchContext& context, const FetchEndpoint& endpoint, const FalPacing& pacing, const std::string& key,
    const std::vector<CatalogModel>& rows);

// Errors: "fal.ai fetch: {e}" when not one page could be read.
FetchResult fetch_models(const FetchContext& context, const FetchEndpoint& endpoint, const FalPacing& pacing = {});

}  // namespace quillmere::catalog_sync::fal_ai

namespace quillmere::codec {

template <>
struct RecordTraits<catalog_sync::fal_ai::FalMetadata> {
  using M = catalog_sync::fal_ai::FalMetadata;
  static constexpr std::string_view name = "FalMetadata";
  static constexpr auto fields =
      std::tuple{field("display_name", &M::display_name).optional(), field("category", &M::category).optional(),
                 field("description", &M::description).optional(), field("date", &M::date).optional()};
};

template <>
struct RecordTraits<catalog_sync::fal_ai::FalModel> {
  using M = catalog_sync::fal_ai::FalModel;
  static constexpr std::string_view name = "FalModel";
  static constexpr auto fields =
      std::tuple{field("endpoint_id", &M::endpoint_id).defaulted(), field("metadata", &M::metadata).optional()};
};

template <>
struct RecordTraits<catalog_sync::fal_ai::FalModelsResponse> {
  using M = catalog_sync::fal_ai::FalModelsResponse;
  static constexpr std::string_view name = "FalModelsResponse";
  static constexpr auto fields =
      std::tuple{field("models", &M::models).defaulted(), field("next_cursor", &M::next_cursor).optional()};
};

template <>
struct RecordTraits<catalog_sync::fal_ai::FalPricingItem> {
  using M = catalog_sync::fal_ai::FalPricingItem;
  static constexpr std::string_view name = "FalPricingItem";
  static constexpr auto fields = std::tuple{field("endpoint_id", &M::endpoint_id), field("unit", &M::unit).defaulted(),
                                            field("unit_price_usd", &M::unit_price_usd).optional()};
};

template <>
struct RecordTraits<catalog_sync::fal_ai::FalPricingResponse> {
  using M = catalog_sync::fal_ai::FalPricingResponse;
  static constexpr std::string_view name = "FalPricingResponse";
  static constexpr auto fields = std::tuple{field("data", &M::data).defaulted()};
};

}  // namespace quillmere::codec
