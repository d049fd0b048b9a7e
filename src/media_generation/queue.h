// The remote generation queue of the fal service, as the video, music, sound-effect and 3D tools
// use it: submit the request, poll its status, fetch the result, find the output's address in it
// and download the output into the agent's folder.
//
// The key is sent only to the configured queue host (system/media/hosts.json, the live queue by
// default): a status or result address an answer names on another host is ignored, and the
// queue's own address for the request is used. The output itself is fetched without the key,
// from public https addresses only, within the size cap, and written through a temporary file.
//
// A wait that times out or is stopped (the call's abort, the turn's Stop, the program's exit)
// ends at once and answers with the request id and the result's address: the service may still
// finish, and bill, the request after we stop waiting. Every other failure after the submit (a
// failed poll, a failed or unreadable result fetch) names them too, and a failed download or
// write of a finished output names the output's address.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "media_source/media_access.h"
#include "utils/result.h"

namespace quillmere::media_generation::tools {

// Where a job stands, as its progress is shown.
struct QueueProgress {
  // "submitted", then each status the queue reports ("IN_QUEUE", "IN_PROGRESS", "COMPLETED", or
  // "" when the answer named none), then "downloading".
  std::string phase;
  int poll = 0;  // the polls made so far
  int max_polls = 0;
  std::optional<std::string> request_id;
  std::optional<std::string> result_url;
};

struct QueuePacing {
  std::chrono::milliseconds poll_interval{3000};
  int max_polls = 100;
  std::chrono::milliseconds retry_pause{2000};
  int fetch_attempts = 3;
  std::function<void(const QueueProgress&)> on_progress;
};

struct QueueOutput {
  std::string output_url;
  std::optional<std::string> saved_path;
};

// The whole job, blocking. `call` carries the stop, the agent whose media folders `save_path`
// must lie in, and for tests a CA file. Errors are texts for the agent (see the .cpp for each).
Result<QueueOutput> fal_queue_generate(const std::string& model_id, const nlohmann::json& body,
                                       const std::string& save_path, const media_source::MediaCall& call,
                                       const QueuePacing& pacing = {});

// The output's address in any answer of the queue: video.url, audio.url, model_3d.url, model.url,
// mesh.url; then the first of output_url, audio_url, video_url, model_url and url that begins
// with "http"; then images[0].url; then the same search inside "data", to any depth.
std::optional<std::string> extract_output_url(const nlohmann::json& answer);

}  // namespace quillmere::media_generation::tools
