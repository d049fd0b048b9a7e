// One image generation on the fal queue, waited for: submit, poll the status, fetch the result
// and save its first image. The key goes only to the configured queue host: a status or result
// address an answer names elsewhere is not followed (the queue's own address for the request is
// used instead). A run that times out or is cancelled still answers with the request id and the
// result's address, since fal may finish (and bill) the request after we stop waiting; so does
// every failure after the submit (a failed poll, a failed or unreadable result fetch), and a
// finished image that could not be saved is named by its address.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "fal_api/records.h"
#include "http_client/http_client.h"
#include "media_source/media_access.h"
#include "utils/result.h"

namespace quillmere::fal_api {

struct FalPacing {
  std::chrono::milliseconds poll_interval{2000};
  int max_polls = 60;
  std::chrono::milliseconds retry_pause{2000};
  int fetch_attempts = 3;
  // Called after each status poll with the status fal reported ("IN_QUEUE", "IN_PROGRESS", ...;
  // empty when the answer had none) and the round (1-based).
  std::function<void(std::string_view status, int round)> on_status;
  // Called once the queue took the request, with its id and the result's address (what a caller
  // that stops waiting needs to find the result later).
  std::function<void(std::string_view request_id, std::string_view result_url)> on_queued;
};

// The frame both queue clients share (the image queue here and the media tools' queue).

// Sleeps for `pause` unless the stop fires first; false when it fired.
bool pause_unless_stopped(std::chrono::milliseconds pause, const std::stop_token& stop);

// The address an answer named when it lies on the queue host itself (the key is sent with it),
// else `built`, the queue's own address for the request.
std::string on_queue_host(const std::optional<std::string>& named, const std::string& queue_base, std::string built);

// Requests to the queue with its key: a JSON body on POST, the key redacted from errors, the
// caller's CA file and stop; a whole request is given up after 120 s and a silent answer after
// `idle_timeout`.
struct QueueClient {
  const std::string& key;
  const media_source::Remote& remote;
  std::chrono::milliseconds idle_timeout{120'000};

  Result<http_client::Response> send(std::string method, std::string url, std::string body = {}) const;
};

// The key of provider "fal-ai", or "Fal.ai API key not configured. Add it in Settings →
// Providers → fal-ai."
Result<std::string> get_fal_api_key();

// Downloads `url` (https only) and writes it at `save_path`, which must lie in an agent's media
// folders (call.agent's when set). Without a save path nothing is fetched and the answer is
// none. Returns the save path as given. Failures: the save path's refusal, "Failed to create
// directory {folder}: {e}", "Failed to download image from {url}: {e}", "Failed to write image to
// {path}: {e}".
Result<std::optional<std::string>> maybe_download_and_save(const std::string& url,
                                                           const std::optional<std::string>& save_path,
                                                           const media_source::MediaCall& call);

// The whole run. A generation fal reports failed or filtered, a time-out and a cancellation are
// records with `success` false (the latter two carry the request id and name the result's
// address); transport and parse failures are error texts.
Result<FalGenerateImageResult> fal_generate_sync(const FalGenerateImageArgs& args, bool edit,
                                                 const media_source::MediaCall& call, const FalPacing& pacing = {});

}  // namespace quillmere::fal_api
