// How provider calls repeat failed requests and word the failures they give up on.
//
// Single retry (the two non-streaming calls): at most two attempts, no wait; a second attempt
// only after 408, 429 or 500-599 on the first. Transport failures are not repeated. A 400 or 422
// to a request carrying reasoning keys repeats it once without them, the first time that
// provider/model pair refuses them in this run (record_reasoning_toggle_rejection).
//
// Back-off (the streaming call): up to four attempts, waiting 5 s, 10 s, 20 s (or the provider's
// Retry-After, at most 40 s) times a random factor of 0.8 to 1.2, in slices of 250 ms so that
// an abort is noticed.
//
// Texts: "Provider HTTP {status}: {body}" (the body cut to 200 bytes at a character boundary,
// then "..."), "Provider transport error: {error}", "Failed to parse provider response:
// {error}", "Provider request failed.". The API key never appears in any of them: it is
// replaced by "[redacted]" wherever the provider or the client echoed it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "chat_engine/tool_response.h"
#include "http_client/http_client.h"
#include "providers/dialect.h"
#include "utils/result.h"

namespace quillmere::chat_engine {

// One provider request as it goes on the wire.
struct ProviderRequest {
  providers::Dialect dialect = providers::Dialect::kOpenAi;
  std::string url;
  http_client::Headers headers;
  nlohmann::json body = nlohmann::json::object();
  nlohmann::json reasoning_keys = nlohmann::json::object();  // the keys merged into the body
  std::string api_key;
};

// Takes the reasoning keys out of the body (the top level, or "generationConfig" for Gemini).
void strip_reasoning_keys(ProviderRequest& request);

struct HttpFailure {
  std::string text;
  bool retryable = false;  // 408, 425, 429, 500-599
};
HttpFailure l1_classify_http_error(std::uint16_t status, std::string_view body);
// The body shown in an error: at most 200 bytes, cut before a split character, then "...".
std::string shorten_provider_body(std::string_view body);

struct RetryPolicy {
  std::uint64_t base_delay_ms = 5000;
  std::uint64_t max_delay_ms = 40000;
  std::uint32_t max_attempts = 4;
};
inline constexpr RetryPolicy kStreamRetryPolicy{};

struct Backoff {
  std::uint64_t delay_ms = 0;
  std::int64_t jitter_ms = 0;
};
// The delay after `attempt` failed; `factor` (800..1199) is drawn per thread when not given.
Backoff l1_backoff_delay_ms(const RetryPolicy& policy, std::uint32_t attempt, std::optional<std::uint64_t> retry_after,
                            std::optional<std::uint32_t> factor = std::nullopt);
// A Retry-After header in whole seconds (trimmed); an HTTP date or a fraction is none.
std::optional<std::uint64_t> parse_retry_after(std::string_view header);
// Sleeps in slices of at most 250 ms; true as soon as the flag is found set.
bool l1_cancelable_sleep(std::uint64_t ms, const std::atomic<bool>& abort);
ToolUseResponse l1_aborted_tool_response();

// The single-retry exchange: POSTs the body (at most twice) and gives the success answer read
// as JSON. `timeout` limits each attempt whole.
Result<nlohmann::json> exchange_with_single_retry(ProviderRequest& request, std::string_view provider_id,
                                                  std::string_view model,
                                                  std::chrono::milliseconds timeout = std::chrono::seconds(60),
                                                  std::stop_token stop = {});

}  // namespace quillmere::chat_engine
