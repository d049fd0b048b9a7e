/*
 * Runs one generation job on the Fal.ai queue from submission to saved file. fal_queue_generate
 * posts the body; if the answer already holds an output URL it is downloaded at once, otherwise
 * the request is polled until completed, its result fetched and the output in it downloaded.
 * extract_output_url reads both kinds of answer, so they share the same accepted shapes. Once a
 * request id is known, most failures name the request and its result URL, worded by whether the
 * job may still be running or is complete. A stop is checked at each pause and after failed
 * requests.
 */
#include "media_generation/queue.h"

#include <fmt/format.h>

#include "fal_api/queue.h"
#include "http_client/http_client.h"
#include "media_source/media_hosts.h"

namespace quillmere::media_generation::tools {

namespace ms = media_source;
using json = nlohmann::json;
using namespace std::chrono_literals;

using fal_api::on_queue_host;
using fal_api::pause_unless_stopped;

namespace {

// The text under `key` when it is a JSON string.
std::optional<std::string> string_at(const json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// `object`.`key`.url when `key` holds an object whose url is a string.
std::optional<std::string> nested_url(const json& object, const char* key) {
  // Does not test `object` itself; the loop in extract_output_url has already established that it
  // is an object.
  auto it = object.find(key);
  if (it == object.end() || !it->is_object()) return std::nullopt;
  return string_at(*it, "url");
}

// Holds references only, so the key and the remote settings must outlive it. Both do: they belong
// to the fal_queue_generate call that creates the job.
struct Job {
  const std::string& key;
  const ms::Remote& remote;

  // A silent answer is given up after 60 s; the whole request, sending included, after 120 s.
  Result<http_client::Response> send(std::string method, std::string url, std::string body = {}) const {
    return fal_api::QueueClient{key, remote, 60s}.send(std::move(method), std::move(url), std::move(body));
  }

  // "HTTP status {n}: {body}" for an answer of 400 or more (the body capped, the key redacted).
  std::optional<std::string> status_error(const http_client::Response& response) const {
    auto error = ms::status_error(response);
    if (!error) return std::nullopt;
    // The key is handed over so that an answer echoing it does not put it into an error message.
    // When nothing is left to show, the status alone is the error.
    const std::string shown = ms::shown_error_body(response.body, {key});
    return shown.empty() ? *error : *error + ": " + shown;
  }
};

// A wait we gave up: the request id and where its result will be, so a paid result is not lost.
std::string given_up(std::string_view what, const std::string& request_id, const std::string& result_url) {
  return fmt::format("{}; request {} may still finish, its result is at {}", what, request_id, result_url);
}

std::string cancelled(const std::string& request_id, const std::string& result_url) {
  return given_up("Fal.ai generation cancelled", request_id, result_url);
}

// A failure after the service finished the request: the result is paid for and still there.
std::string after_completion(std::string_view what, const std::string& request_id, const std::string& result_url) {
  return fmt::format("{}; request {} is complete, its result is at {}", what, request_id, result_url);
}

// A failed download or write of a finished output: the error names where the output still is.
std::string output_kept(std::string error, const std::string& output_url) {
  // Skips the addition when the error already names the URL, so it does not appear twice.
  if (error.find(output_url) != std::string::npos) return error;
  return fmt::format("{}; the output is at {}", error, output_url);
}

}  // namespace

// At each level the named objects win over the flat keys, and those over "images". For {"data":
// {"video": {"url": U}}} the first pass finds nothing and steps into "data"; the second returns U.
// The URL of a nested object is taken as it stands, while a flat key must start with "http", so
// other text under such a general key is passed over.
std::optional<std::string> extract_output_url(const json& answer) {
  const json* at = &answer;
  // "data" wraps the same shapes, to any depth; a loop, so no depth can exhaust the stack.
  while (at->is_object()) {
    for (const char* key : {"video", "audio", "model_3d", "model", "mesh"}) {
      if (auto url = nested_url(*at, key)) return url;
    }
    for (const char* key : {"output_url", "audio_url", "video_url", "model_url", "url"}) {
      if (auto url = string_at(*at, key); url && url->starts_with("http")) return url;
    }
    // Only the first image is looked at; further ones are ignored.
    if (auto images = at->find("images"); images != at->end() && images->is_array() && !images->empty()) {
      if (auto url = string_at(images->front(), "url")) return url;
    }
    auto data = at->find("data");
    if (data == at->end()) break;
    // A "data" that is not an object ends the loop at its condition, and the function returns
    // none.
    at = &*data;
  }
  return std::nullopt;
}

Result<QueueOutput> fal_queue_generate(const std::string& model_id, const json& body, const std::string& save_path,
                                       const ms::MediaCall& call, const QueuePacing& pacing) {
  // The key and hosts are settled before anything is sent, so a missing setting never leaves a job
  // started.
  auto key = fal_api::get_fal_api_key();
  if (!key) return fail("Fal.ai API key not configured. Add it in Settings → Providers → fal-ai.");
  auto hosts = ms::load_media_hosts();
  if (!hosts) return fail(std::move(hosts.error()));
  const std::string& base = hosts->fal_queue;
  auto report = [&](QueueProgress p) {
    if (pacing.on_progress) pacing.on_progress(p);
  };
  auto download = [&](const std::string& url) -> Result<QueueOutput> {
    auto saved = fal_api::maybe_download_and_save(url, save_path, call);
    if (!saved) return fail(output_kept(std::move(saved.error()), url));
    return QueueOutput{url, std::move(*saved)};
  };

  const Job job{*key, call.remote};
  // The replace handler turns invalid UTF-8 in a prompt into the replacement character; by default
  // dump would throw, and nothing here catches that.
  auto submitted = job.send("POST", base + "/" + model_id, body.dump(-1, ' ', false, json::error_handler_t::replace));
  if (!submitted) return fail("Fal.ai submit failed: " + submitted.error());
  if (auto error = job.status_error(*submitted)) return fail("Fal.ai submit failed: " + *error);
  json queued;
  try {
    queued = json::parse(submitted->body);
  } catch (const json::exception& e) {
    return fail(fmt::format("Failed to parse Fal.ai queue response: {}", e.what()));
  }
  // A direct output skips the queue, so this report has no request id or result URL.
  if (auto url = extract_output_url(queued)) {
    report({.phase = "downloading", .max_polls = pacing.max_polls});
    return download(*url);
  }
  auto request_id = string_at(queued, "request_id");
  if (!request_id) return fail("Fal.ai did not return a request_id or direct result");
  const std::string& id = *request_id;
  const std::string request_base = fmt::format("{}/{}/requests/{}", base, model_id, id);
  // The answer may lack either URL, so one built from the base, model and id is passed along with
  // it. For id "r1" these end in /requests/r1/status and /requests/r1.
  const std::string status_url = on_queue_host(string_at(queued, "status_url"), base, request_base + "/status");
  const std::string result_url = on_queue_host(string_at(queued, "response_url"), base, request_base);
  auto progress = [&](std::string phase, int poll) {
    report({.phase = std::move(phase), .poll = poll, .max_polls = pacing.max_polls, .request_id = id,
            .result_url = result_url});
  };
  progress("submitted", 0);

  bool completed = false;
  // Kept outside the loop for the later "downloading" step: a job completed on poll 3 reports that
  // step with poll 3 too.
  int polls = 0;
  for (int poll = 1; poll <= pacing.max_polls && !completed; ++poll) {
    polls = poll;
    // The pause comes before each poll, the first included, and a stop during it ends the wait
    // without another request.
    if (!pause_unless_stopped(pacing.poll_interval, call.remote.stop)) return fail(cancelled(id, result_url));
    auto polled = job.send("GET", status_url);
    // A stop can also surface as a failed request, so it is tested before the failure is reported
    // as a poll error.
    if (!polled && call.remote.stop.stop_requested()) return fail(cancelled(id, result_url));
    // The job goes on on the queue whatever the poll met, so each failure keeps the request.
    if (!polled) return fail(given_up("Fal.ai status poll failed: " + polled.error(), id, result_url));
    if (auto error = job.status_error(*polled))
      return fail(given_up("Fal.ai status poll failed: " + *error, id, result_url));
    json status;
    try {
      status = json::parse(polled->body);
    } catch (const json::exception& e) {
      return fail(given_up(fmt::format("Failed to parse Fal.ai status: {}", e.what()), id, result_url));
    }
    // A status that is missing or not a string becomes an empty phase. Like any state other than
    // COMPLETED and FAILED, it just leads to the next poll.
    const std::string state = string_at(status, "status").value_or("");
    progress(state, poll);
    if (state == "COMPLETED") completed = true;
    else if (state == "FAILED") return fail("Generation failed on Fal.ai");
  }
  if (!completed) {
    // The figure is the sum of the pauses: 120 polls 5 s apart give "600s". Time spent in the
    // requests themselves is not counted.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(pacing.poll_interval * pacing.max_polls);
    return fail(given_up(fmt::format("Fal.ai generation timed out after {}s", seconds.count()), id, result_url));
  }

  std::string last_error;
  // Only answers of 500 and above are tried again, with a pause before each new attempt. A failed
  // connection, a 4xx or an unreadable body ends the fetch at once, since the error already tells
  // where the result is.
  for (int attempt = 1; attempt <= pacing.fetch_attempts; ++attempt) {
    if (attempt > 1 && !pause_unless_stopped(pacing.retry_pause, call.remote.stop))
      return fail(cancelled(id, result_url));
    auto answer = job.send("GET", result_url);
    if (!answer && call.remote.stop.stop_requested()) return fail(cancelled(id, result_url));
    if (!answer) return fail(after_completion("Fal.ai result fetch failed: " + answer.error(), id, result_url));
    if (answer->status >= 500) {
      // The dereference relies on status_error giving a text for every status of 400 or more,
      // which the test above guarantees.
      last_error = *job.status_error(*answer);
      continue;
    }
    if (auto error = job.status_error(*answer))
      return fail(after_completion("Fal.ai result fetch failed: " + *error, id, result_url));
    json result;
    try {
      result = json::parse(answer->body);
    } catch (const json::exception& e) {
      return fail(after_completion(fmt::format("Failed to parse Fal.ai result: {}", e.what()), id, result_url));
    }
    auto url = extract_output_url(result);
    if (!url) return fail(after_completion("Fal.ai completed but returned no recognizable output URL", id, result_url));
    progress("downloading", polls);
    auto saved = download(*url);
    // A download stopped midway still leaves the result on the queue.
    if (!saved && call.remote.stop.stop_requested()) return fail(cancelled(id, result_url));
    return saved;
  }
  // Reached when no attempt got past a server error; last_error holds the latest of them.
  return fail(after_completion(
      fmt::format("Fal.ai result fetch failed after {} retries: {}", pacing.fetch_attempts, last_error), id, result_url));
}

}  // namespace quillmere::media_generation::tools
