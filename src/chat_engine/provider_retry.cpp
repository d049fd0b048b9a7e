/*
 * Sends non-streaming provider requests with at most one repeat, and supplies the status sorting,
 * delays and interruptible waiting for callers that run their own retry loop. The exchange
 * serialises the request, reads a success as JSON, and otherwise either repeats or words the
 * failure. A refused reasoning toggle changes the caller's request in place, so the keys stay out
 * of it afterwards.
 */
#include "chat_engine/provider_retry.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "chat_engine/dialect_table.h"
#include "chat_engine/reasoning_params.h"
#include "codec/outside_json.h"
#include "codec/utf8.h"
#include "utils/log.h"
#include "utils/text.h"
#include "utils/utf8.h"

namespace quillmere::chat_engine {

namespace {

using Json = nlohmann::json;
constexpr std::string_view kLogTarget = "quillmere_engine::ivra_chat";

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  // Dividing first detects the overflow before it happens; the zero test guards that division.
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

// The provider's body as UTF-8 text with the key taken out.
std::string readable_body(std::string_view body, const std::string& key) {
  return http_client::redact(utils::utf8_lossy(body), {key});
}

}  // namespace

void strip_reasoning_keys(ProviderRequest& request) {
  if (!request.reasoning_keys.is_object() || request.reasoning_keys.empty()) return;
  Json* target = &request.body;
  // Some dialects nest the keys in a member of the body. If that member is absent or not an
  // object, there is nothing to take out.
  if (const std::string_view member = dialect_entry(request.dialect).reasoning_member; !member.empty()) {
    auto it = request.body.find(member);
    if (it == request.body.end() || !it->is_object()) return;
    target = &*it;
  }
  for (auto it = request.reasoning_keys.begin(); it != request.reasoning_keys.end(); ++it) target->erase(it.key());
  // Emptying the record of merged keys marks the request as carrying none, so the exchange does
  // not treat a later 400 or 422 as a refused toggle.
  request.reasoning_keys = Json::object();
}

std::string shorten_provider_body(std::string_view body) {
  if (body.size() <= 200) return std::string(body);
  // The body is longer than 200 bytes here, so reading index 200 is in range. If a two-byte
  // character fills bytes 199 and 200, the cut moves back to 199 and the whole character is left
  // out.
  std::size_t cut = 200;
  while (cut > 0 && codec::is_utf8_continuation(static_cast<unsigned char>(body[cut]))) --cut;
  return std::string(body.substr(0, cut)) + "...";
}

HttpFailure l1_classify_http_error(std::uint16_t status, std::string_view body) {
  // This set includes 425, which exchange_with_single_retry does not repeat.
  const bool retryable = status == 408 || status == 425 || status == 429 || (status >= 500 && status <= 599);
  return {fmt::format("Provider HTTP {}: {}", status, shorten_provider_body(body)), retryable};
}

Backoff l1_backoff_delay_ms(const RetryPolicy& policy, std::uint32_t attempt, std::optional<std::uint64_t> retry_after,
                            std::optional<std::uint32_t> factor) {
  std::uint64_t delay;
  if (retry_after) {
    // Saturating before the cap matters: a huge number of seconds would otherwise wrap round to a
    // short wait.
    delay = std::min(saturating_mul(*retry_after, 1000), policy.max_delay_ms);
  } else {
    // Attempts count from 1, and 0 is treated as 1. The limit of 16 keeps the shift in range. With
    // the default policy, attempt 3 gives exponent 2 and 5000 * 4 = 20000 ms.
    const std::uint32_t exponent = std::min<std::uint32_t>(attempt == 0 ? 0 : attempt - 1, 16);
    delay = std::min(saturating_mul(policy.base_delay_ms, std::uint64_t{1} << exponent), policy.max_delay_ms);
  }
  if (!factor) {
    // One generator per thread, so concurrent retries need no lock.
    thread_local std::mt19937_64 gen{std::random_device{}()};
    factor = std::uniform_int_distribution<std::uint32_t>(800, 1199)(gen);
  }
  // The factor is in thousandths: 20000 ms with 900 gives 18000 and a jitter of -2000. It applies
  // after the cap, so a 40000 ms delay can reach 47960.
  const std::uint64_t result = saturating_mul(delay, *factor) / 1000;
  return {result, static_cast<std::int64_t>(result) - static_cast<std::int64_t>(delay)};
}

std::optional<std::uint64_t> parse_retry_after(std::string_view header) {
  const std::string_view t = utils::trim_whitespace(header);
  if (t.empty() || t.front() == '+' || t.front() == '-') return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  // The whole text must be digits that fit 64 bits: "120" passes, "1.5" stops at the point, and a
  // date fails at its first letter.
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return n;
}

bool l1_cancelable_sleep(std::uint64_t ms, const std::atomic<bool>& abort) {
  while (ms > 0) {
    if (abort.load(std::memory_order_relaxed)) return true;
    const std::uint64_t slice = std::min<std::uint64_t>(ms, 250);
    std::this_thread::sleep_for(std::chrono::milliseconds(slice));
    ms -= slice;
  }
  // The flag is read once more after the last slice, so an abort during it is reported, and a wait
  // of 0 still tells the caller about an abort.
  return abort.load(std::memory_order_relaxed);
}

ToolUseResponse l1_aborted_tool_response() {
  ToolUseResponse r;
  r.finish_reason = "aborted";
  r.stream_end_reason = "aborted";
  return r;
}

Result<Json> exchange_with_single_retry(ProviderRequest& request, std::string_view provider_id, std::string_view model,
                                        std::chrono::milliseconds timeout, std::stop_token stop) {
  std::optional<std::string> last_error;
  for (int attempt = 0; attempt < 2; ++attempt) {
    http_client::Request http;
    http.method = "POST";
    http.url = request.url;
    http.headers = request.headers;
    // Serialised inside the loop because the body may have lost its reasoning keys since the first
    // attempt.
    http.body = request.body.dump(-1, ' ', false, Json::error_handler_t::replace);
    http.total_timeout = timeout;
    // Connecting gets at most 60 seconds, and less when the whole attempt is allowed less.
    http.connect_timeout = std::min(timeout, std::chrono::milliseconds(60'000));
    http.idle_timeout = timeout;
    http.secrets = {request.api_key};
    auto answer = http_client::perform(http, stop);
    if (!answer) {
      last_error = "Provider transport error: " + answer.error().message;
      break;
    }
    const long status = answer->status;
    if (status >= 200 && status < 300) {
      // An unreadable success answer fails at once and is not requested again.
      auto parsed = codec::parse_outside_json(answer->body);
      if (parsed) return std::move(*parsed);
      // The reader quotes the bytes it stopped at, which need not be UTF-8.
      return fail(http_client::redact(
          utils::utf8_lossy(fmt::format("Failed to parse provider response: {}", parsed.error())), {request.api_key}));
    }
    // The key is taken out before the text is shortened. In the other order, a key lying across
    // the 200-byte cut would leave a fragment that no longer matches.
    const std::string body = readable_body(answer->body, request.api_key);
    // The recording call stands last so that a pair is marked only when a request with reasoning
    // keys was really refused. Once it is marked, later refusals fall through to the ordinary
    // error.
    if ((status == 400 || status == 422) && request.reasoning_keys.is_object() && !request.reasoning_keys.empty() &&
        record_reasoning_toggle_rejection(provider_id, model)) {
      utils::log_info(kLogTarget, "[520A] reasoning toggle rejected by provider \u2014 retrying without");
      strip_reasoning_keys(request);
      // This uses up the one repeat, so a 500 on the stripped request is final.
      continue;
    }
    last_error = fmt::format("Provider HTTP {}: {}", status, shorten_provider_body(body));
    const bool again = status == 408 || status == 429 || (status >= 500 && status <= 599);
    if (!again || attempt == 1) break;
  }
  return fail(last_error.value_or("Provider request failed."));
}

}  // namespace quillmere::chat_engine
