/*
 * Runs one image generation on the fal queue, from key lookup to saved file. fal_generate_sync
 * drives it: it builds the body, submits it, polls until the state is COMPLETED, fetches the
 * result and hands the first image address to saved_record; a submit answer that already carries
 * an image skips the polling. Requests go through QueueClient::send, which turns only transport
 * failures into errors, so its callers check the HTTP status themselves. Once fal holds the
 * request, a cancellation, a time-out, a FAILED state or a result without an image ends as a
 * record with success false, while transport, HTTP and parse failures end as error texts.
 */
#include "fal_api/queue.h"

#include <condition_variable>
#include <mutex>

#include <fmt/format.h>

#include "fal_api/request_body.h"
#include "media_source/media_hosts.h"
#include "media_source/save_target.h"
#include "providers/api_keys.h"

namespace quillmere::fal_api {

namespace ms = media_source;
using namespace std::chrono_literals;

// Nothing ever notifies the local condition variable and the predicate stays false, so the wait
// ends only by time-out or by the stop token. wait_for then returns the predicate's false either
// way, which is why the stop token is asked again to tell the two apart. A stop requested before
// the call returns at once.
bool pause_unless_stopped(std::chrono::milliseconds pause, const std::stop_token& stop) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  return !cv.wait_for(lock, stop, pause, [] { return false; }) && !stop.stop_requested();
}

std::string on_queue_host(const std::optional<std::string>& named, const std::string& queue_base, std::string built) {
  // The slash is part of the comparison: without it a longer host name that merely begins with the
  // base would match and be sent the key.
  if (named && named->starts_with(queue_base + "/")) return *named;
  return built;
}

Result<http_client::Response> QueueClient::send(std::string method, std::string url, std::string body) const {
  http_client::Request request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.headers = {{"authorization", "Key " + key}};
  if (request.method == "POST") request.headers.emplace_back("content-type", "application/json");
  request.body = std::move(body);
  request.idle_timeout = idle_timeout;
  request.total_timeout = 120s;
  // The key travels in the authorization header, so it is listed here for redaction from error
  // texts.
  request.secrets = {key};
  request.ca_file = remote.ca_file;
  auto response = http_client::perform(request, remote.stop);
  if (!response) return fail(std::move(response.error().message));
  return std::move(*response);
}

namespace {

constexpr std::string_view kFiltered =
    "Content filtered: Fal.ai completed but returned no images. This usually means the safety filter blocked the output.";

// Gives a record rather than an error text: the Result holding it counts as a value, and callers
// have to look at success.
FalGenerateImageResult stopped_record(std::string error, const std::string& request_id) {
  FalGenerateImageResult r = FalGenerateImageResult::failure(std::move(error));
  r.request_id = request_id;
  return r;
}

// A wait the caller stopped: fal may still finish (and bill) the request, so its id and the
// result's address go back with the record.
FalGenerateImageResult cancelled(const std::string& request_id, const std::string& result_url, bool complete = false) {
  return stopped_record(fmt::format("Fal.ai generation cancelled; request {} {}, its result is at {}", request_id,
                                    complete ? "is complete" : "may still finish", result_url),
                        request_id);
}

// A failure once fal holds the request: it goes on (and bills) whatever we met, so the text keeps
// the request id and where its result is.
std::string kept(std::string_view what, const std::string& request_id, const std::string& result_url,
                 bool complete = false) {
  return fmt::format("{}; request {} {}, its result is at {}", what, request_id,
                     complete ? "is complete" : "may still finish", result_url);
}

// Last step of both the direct and the polled path. With no save path the download step yields
// none, so the record succeeds with image_url alone; a failed save turns the whole run into an
// error text.
Result<FalGenerateImageResult> saved_record(const std::string& url, const std::optional<std::string>& request_id,
                                            const FalGenerateImageArgs& args, const ms::MediaCall& call) {
  auto saved = maybe_download_and_save(url, args.save_path, call);
  // A finished image that could not be saved: where it still is.
  if (!saved && saved.error().find(url) == std::string::npos)
    return fail(fmt::format("{}; the image is at {}", saved.error(), url));
  // Reached when the message already holds the address, as a failed download's does, so it isn't
  // named twice.
  if (!saved) return fail(std::move(saved.error()));
  FalGenerateImageResult r;
  r.success = true;
  r.image_url = url;
  r.saved_path = std::move(*saved);
  r.request_id = request_id;
  return r;
}

// None for a missing list, an empty list, or a first entry without an address; later entries are
// not looked at.
std::optional<std::string> first_image_url(const std::optional<std::vector<FalImageOutput>>& images) {
  if (!images || images->empty()) return std::nullopt;
  return images->front().url;
}

}  // namespace

Result<std::string> get_fal_api_key() {
  auto key = providers::get_provider_api_key_from_store("fal-ai");
  if (!key) return fail("Fal.ai API key not configured. Add it in Settings → Providers → fal-ai.");
  return std::move(*key);
}

Result<std::optional<std::string>> maybe_download_and_save(const std::string& url,
                                                           const std::optional<std::string>& save_path,
                                                           const ms::MediaCall& call) {
  if (!save_path) return std::optional<std::string>{};
  // The path is settled before the download, so a refused one costs no transfer.
  auto target = ms::confine_save_path(*save_path, call.agent);
  if (!target) return fail(std::move(target.error()));
  auto response = ms::fetch_https(url, 60s, ms::kMaxResultBytes, call.remote);
  if (!response) return fail(fmt::format("Failed to download image from {}: {}", url, response.error()));
  if (auto st = ms::write_media_file(*target, response->body, "image"); !st) return fail(std::move(st.error()));
  return std::optional<std::string>{*save_path};
}

Result<FalGenerateImageResult> fal_generate_sync(const FalGenerateImageArgs& args, bool edit,
                                                 const ms::MediaCall& call, const FalPacing& pacing) {
  auto key = get_fal_api_key();
  if (!key) return fail(std::move(key.error()));
  auto hosts = ms::load_media_hosts();
  if (!hosts) return fail(std::move(hosts.error()));
  const std::string endpoint = fal_model_endpoint(args.model_id, edit);
  const std::string& base = hosts->fal_queue;
  auto body = build_fal_request_body(args, call);
  if (!body) return fail(std::move(body.error()));

  // QueueClient keeps references, so key and call must outlive it; both do for the whole run.
  const QueueClient run{*key, call.remote};
  auto submitted = run.send("POST", base + "/" + endpoint, body->dump());
  if (!submitted) return fail("Fal.ai request failed: " + submitted.error());
  if (auto error = ms::status_error(*submitted)) return fail("Fal.ai request failed: " + *error);
  auto queued = codec::decode_text<FalQueueResponse>(submitted->body);
  if (!queued) return fail("Failed to parse Fal.ai response: " + queued.error());

  // The answer may carry the image straight away. Then no request id is needed, and neither
  // on_queued nor on_status is called.
  if (auto url = first_image_url(queued->images)) return saved_record(*url, queued->request_id, args, call);
  if (!queued->request_id) return fail("Fal.ai did not return a request_id or direct result");
  const std::string& id = *queued->request_id;
  // The fallback for both addresses: the status one adds "/status", the result one is this address
  // itself.
  const std::string request_base = fmt::format("{}/{}/requests/{}", base, endpoint, id);
  const std::string status_url = on_queue_host(queued->status_url, base, request_base + "/status");
  const std::string result_url = on_queue_host(queued->response_url, base, request_base);
  // Told before the first pause, so a caller that stops during it already has the id and the
  // address.
  if (pacing.on_queued) pacing.on_queued(id, result_url);

  bool completed = false;
  for (int round = 1; round <= pacing.max_polls && !completed; ++round) {
    // The pause comes before each poll, the first included, so a stop is noticed between requests
    // as well as during them.
    if (!pause_unless_stopped(pacing.poll_interval, call.remote.stop)) return cancelled(id, result_url);
    auto polled = run.send("GET", status_url);
    // A stop during the request also surfaces as a failed send; testing it first reports a
    // cancellation instead of a poll failure.
    if (!polled && call.remote.stop.stop_requested()) return cancelled(id, result_url);
    if (!polled) return fail(kept("Fal.ai status poll failed: " + polled.error(), id, result_url));
    if (auto error = ms::status_error(*polled)) return fail(kept("Fal.ai status poll failed: " + *error, id, result_url));
    auto status = codec::decode_text<FalStatusResponse>(polled->body);
    if (!status) return fail(kept("Failed to parse Fal.ai status: " + status.error(), id, result_url));
    // A missing status becomes empty text, which matches neither final state below, so polling
    // goes on as for any unfinished state.
    const std::string state = status->status.value_or("");
    if (pacing.on_status) pacing.on_status(state, round);
    if (state == "COMPLETED") completed = true;
    else if (state == "FAILED") return stopped_record("Generation failed on Fal.ai", id);
  }
  if (!completed) {
    // Counts the pauses only, not the time spent in requests: 2000 ms times 60 polls gives 120 s.
    // The cast drops fractions, so 500 ms times 3 reads as 1 s.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(pacing.poll_interval * pacing.max_polls);
    return stopped_record(fmt::format("Fal.ai generation timed out after {}s; request {} may still finish, its result "
                                      "is at {}",
                                      seconds.count(), id, result_url),
                          id);
  }

  std::string last_error;
  std::optional<http_client::Response> fetched;
  // Only a 5xx answer is tried again; transport failures and other error statuses return at once.
  // With the defaults that is at most three requests with two pauses of 2 s between them.
  for (int attempt = 1; attempt <= pacing.fetch_attempts && !fetched; ++attempt) {
    if (attempt > 1 && !pause_unless_stopped(pacing.retry_pause, call.remote.stop))
      return cancelled(id, result_url, true);
    auto answer = run.send("GET", result_url);
    if (!answer && call.remote.stop.stop_requested()) return cancelled(id, result_url, true);
    if (!answer) return fail(kept("Fal.ai result fetch failed: " + answer.error(), id, result_url, true));
    if (answer->status >= 500) {
      // Kept for the message after the loop, as the answer itself is gone by then. The dereference
      // relies on status_error giving a text for every status from 500 up.
      last_error = *ms::status_error(*answer);
      continue;
    }
    if (auto error = ms::status_error(*answer)) return fail(kept("Fal.ai result fetch failed: " + *error, id, result_url, true));
    fetched = std::move(*answer);
  }
  if (!fetched)
    return fail(kept(fmt::format("Fal.ai result fetch failed after {} retries: {}", pacing.fetch_attempts, last_error),
                     id, result_url, true));
  auto result = codec::decode_text<FalResultResponse>(fetched->body);
  if (!result) return fail(kept("Failed to parse Fal.ai result: " + result.error(), id, result_url, true));
  if (auto url = first_image_url(result->images)) return saved_record(*url, id, args, call);
  // The request completed but its result has no usable first address, which is reported as
  // filtered, in a record and not as an error text.
  return stopped_record(std::string(kFiltered), id);
}

}  // namespace quillmere::fal_api
