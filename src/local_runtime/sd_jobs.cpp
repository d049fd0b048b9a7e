/*
 * Runs one image generation against a model's server over loopback HTTP. Small functions without
 * I/O check the request, build the JSON body and read the server's answers; sd_generate joins them
 * with the network calls, the polling loop and the file write. The server is made ready before the
 * model is claimed in the process-wide SdGenerations, and the claim is held until sd_generate
 * returns, whichever way it ends. Pending answers are filtered out before parse_job_state, which
 * accepts only the states that end a job.
 */
#include "local_runtime/sd_jobs.h"

#include <thread>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "crypto/base64.h"
#include "fsio/file_io.h"
#include "http_client/http_client.h"
#include "layout/data_folders.h"
#include "utils/data_dir.h"
#include "utils/utf8.h"

namespace quillmere::local_runtime {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// An empty text is blank too; only ASCII white space counts.
bool blank(std::string_view s) {
  return s.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos;
}

// Used for the log line. It follows the precedence of build_img_gen_body, where reference images
// win over an initial image.
std::string mode_label(const SdGenerateRequest& r) {
  if (!r.ref_images.empty()) return fmt::format("ref-edit x{}", r.ref_images.size());
  return r.init_image ? "i2i" : "t2i";
}

Result<json> parse_json(std::string_view body, std::string_view what) {
  try {
    return json::parse(body);
  } catch (const std::exception& e) {
    return fail(fmt::format("local_runtime: {}: {}", what, e.what()));
  }
}

}  // namespace

// Both bounds are inclusive: 64 and 4096 pass, 63 and 4097 fail. Reference images are only tested
// for being blank, not decoded.
Status validate_generate_request(const SdGenerateRequest& r) {
  if (blank(r.prompt)) return fail("local_runtime: image generation needs a prompt");
  if (r.width < 64 || r.width > 4096 || r.height < 64 || r.height > 4096)
    return fail(fmt::format("local_runtime: image size {}x{} outside the supported 64-4096 window", r.width, r.height));
  if (r.save_path.empty()) return fail("local_runtime: image generation needs a save path");
  if (r.ref_images.size() > 10) return fail(fmt::format("local_runtime: at most 10 reference images (got {})", r.ref_images.size()));
  for (const auto& image : r.ref_images)
    if (blank(image)) return fail("local_runtime: a reference image is empty");
  return {};
}

json build_img_gen_body(const SdGenerateRequest& r) {
  // Made an object explicitly, since a default json value would be sent as null when neither steps
  // nor guidance is given. A guidance of 7.5 alone gives {"guidance":{"txt_cfg":7.5}}.
  json sample = json::object();
  if (r.steps) sample["sample_steps"] = *r.steps;
  if (r.guidance) sample["guidance"] = {{"txt_cfg", *r.guidance}};
  json body = {{"prompt", r.prompt},
               {"negative_prompt", r.negative_prompt.value_or("")},
               {"width", r.width},
               {"height", r.height},
               {"seed", r.seed.value_or(-1)},
               {"output_format", "png"},
               {"sample_params", sample}};
  // Reference images exclude the initial image: a request with two references, an init_image and a
  // strength of 0.6 sends only ref_images. The strength goes out only next to an init_image.
  if (!r.ref_images.empty()) {
    body["ref_images"] = r.ref_images;
  } else if (r.init_image) {
    body["init_image"] = *r.init_image;
    if (r.strength) body["strength"] = *r.strength;
  }
  return body;
}

Result<std::string> parse_job_submission(std::string_view body) {
  auto j = parse_json(body, "sd job submission invalid");
  if (!j) return std::unexpected(j.error());
  // contains comes before operator[], which on a non-const object would insert a null member for a
  // missing key. A numeric id is refused, not converted.
  if (!j->is_object() || !j->contains("id") || !(*j)["id"].is_string())
    return fail("local_runtime: sd job submission carried no id");
  return (*j)["id"].get<std::string>();
}

// Parses without throwing and answers false for anything malformed, so the polling loop passes
// such a body on to parse_job_state, which turns it into an error message.
bool job_state_pending(std::string_view body) {
  auto j = json::parse(body, nullptr, false);
  if (!j.is_object() || !j.contains("status") || !j["status"].is_string()) return false;
  const auto& status = j["status"].get_ref<const std::string&>();
  return status == "queued" || status == "generating";
}

// Expects a job that has ended: "queued" and "generating" would be reported as unexpected here, so
// callers test job_state_pending first. A failed or cancelled job is a successful parse with its
// own variant alternative; an error means the answer itself could not be used.
Result<SdJobOutcome> parse_job_state(std::string_view body) {
  auto j = parse_json(body, "sd job response invalid");
  if (!j) return std::unexpected(j.error());
  if (!j->is_object() || !j->contains("status") || !(*j)["status"].is_string())
    return fail("local_runtime: sd job response carried no status");
  const std::string status = (*j)["status"].get<std::string>();
  if (status == "completed") {
    // Only the first image is read. contains with a JSON pointer is false when a step of the path
    // is missing, so the at() calls after it do not throw.
    const json::json_pointer image_at("/result/images/0/b64_json"), seed_at("/result/images/0/seed");
    if (!j->contains(image_at) || !j->at(image_at).is_string()) return fail("local_runtime: completed sd job carried no image");
    SdJobCompleted done{j->at(image_at).get<std::string>(), std::nullopt};
    if (j->contains(seed_at)) {
      const json& seed = j->at(seed_at);
      // The seed is optional and never fails the job. It is kept only when it is an integer that
      // fits a signed 64-bit value: -1 is kept, while 9223372036854775808 and 42.0 leave it empty.
      if (seed.is_number_integer() && (seed.is_number_unsigned() ? seed.get<std::uint64_t>() <= INT64_MAX : true))
        done.seed = seed.get<std::int64_t>();
    }
    return done;
  }
  if (status == "failed") {
    const json::json_pointer message_at("/error/message");
    if (j->contains(message_at) && j->at(message_at).is_string()) return SdJobFailed{j->at(message_at).get<std::string>()};
    return SdJobFailed{"the image generation failed"};
  }
  if (status == "cancelled") return SdJobCancelled{};
  return fail(fmt::format("local_runtime: unexpected sd job status '{}'", status));
}

SdGenerations::Guard::~Guard() {
  // A guard that was moved from has no owner. Without this test, moving the guard into its Result
  // would release the model at once.
  if (!owner_) return;
  std::lock_guard lock(owner_->mutex_);
  owner_->ids_.erase(id_);
}

// The insertion is both test and claim, under one lock, so two callers cannot both succeed for the
// same id. It refuses instead of waiting.
Result<SdGenerations::Guard> SdGenerations::claim(std::string_view model_id) {
  std::lock_guard lock(mutex_);
  if (!ids_.emplace(model_id).second)
    return fail(fmt::format("local_runtime: image model '{}' is already generating (one generation at a time)", model_id));
  return Guard(this, std::string(model_id));
}

SdGenerations& sd_generations() {
  static SdGenerations generations;
  return generations;
}

Result<SdGenerateResult> sd_generate(std::string_view model_id, const SdGenerateRequest& request, ImageServers& servers,
                                     const SdPolling& polling) {
  if (auto valid = validate_generate_request(request); !valid) return std::unexpected(valid.error());
  auto data = layout::DataDir::find();
  if (!data) return fail("QuillmereData directory not found.");
  // The resolved files are not used here; the call refuses a missing or unsuitable model before
  // ensure_image_server may install and launch anything.
  if (auto image = resolve_image_spec_in(*data, model_id); !image) return std::unexpected(image.error());
  auto port = servers.ensure_image_server(model_id);
  if (!port) return std::unexpected(port.error());
  // Claimed only after the server is ready, so callers may wait for the same server together and
  // one of them then gets the model. The variable must stay in scope to the end, since its
  // destructor gives the model back.
  auto guard = sd_generations().claim(model_id);
  if (!guard) return std::unexpected(guard.error());

  http_client::Request submit;
  submit.method = "POST";
  submit.url = fmt::format("http://127.0.0.1:{}/sdcpp/v1/img_gen", *port);
  submit.headers = {{"Content-Type", "application/json"}};
  submit.body = build_img_gen_body(request).dump();
  submit.connect_timeout = std::chrono::milliseconds(5000);
  submit.total_timeout = std::chrono::milliseconds(30'000);
  submit.idle_timeout = std::chrono::milliseconds(30'000);
  auto submitted = http_client::perform(submit);
  if (!submitted) return fail(fmt::format("local_runtime: the image runtime submit failed: {}", submitted.error().message));
  if (submitted->status >= 400)
    return fail(fmt::format("local_runtime: the image runtime refused the generation ({}): {}", submitted->status,
                            submitted->body));
  auto job = parse_job_submission(submitted->body);
  if (!job) return std::unexpected(job.error());
  spdlog::info("[SPEC_636-D] image generation submitted for {} (job {}, {}x{}, {})", model_id, *job, request.width,
               request.height, mode_label(request));

  // The limit counts from the accepted submission; server start and upload are not part of it.
  const auto deadline = Clock::now() + polling.limit;
  for (;;) {
    // Sleeps before the first poll as well, then checks the deadline. With the defaults, 500 ms
    // against 1,800,000 ms, there are fewer than 3600 polls.
    std::this_thread::sleep_for(polling.interval);
    if (Clock::now() >= deadline) return fail("local_runtime: the image generation timed out (see the runtime log)");
    http_client::Request poll;
    poll.url = fmt::format("http://127.0.0.1:{}/sdcpp/v1/jobs/{}", *port, *job);
    poll.connect_timeout = std::chrono::milliseconds(2000);
    poll.total_timeout = std::chrono::milliseconds(5000);
    poll.idle_timeout = std::chrono::milliseconds(5000);
    auto got = http_client::perform(poll);
    if (got && (got->status == 404 || got->status == 410)) return fail("local_runtime: the image generation job vanished");
    // One failed poll does not end the generation while the server process lives, as a busy server
    // may miss the 5 second timeout. The deadline still bounds these retries. A 404 or 410 is
    // handled above, because asking again would not bring the job back.
    if (!got || got->status >= 400) {
      if (servers.server_alive(model_id)) continue;
      return fail("local_runtime: the image runtime exited mid-generation");
    }
    if (job_state_pending(got->body)) continue;
    auto outcome = parse_job_state(got->body);
    if (!outcome) return std::unexpected(outcome.error());
    if (auto* failed = std::get_if<SdJobFailed>(&*outcome))
      return fail(fmt::format("local_runtime: the image generation failed: {}", failed->message));
    if (std::holds_alternative<SdJobCancelled>(*outcome)) return fail("local_runtime: the image generation was cancelled");
    const auto& done = std::get<SdJobCompleted>(*outcome);
    auto bytes = crypto::base64_decode(done.image_b64);
    if (!bytes) return fail(fmt::format("local_runtime: sd image decode failed: {}", bytes.error()));
    // A bare file name such as "out.png" has an empty parent, and there is no folder to create.
    const fs::path parent = request.save_path.parent_path();
    if (!parent.empty()) {
      if (auto ec = fsio::create_private_dirs(parent))
        return fail(fmt::format("local_runtime: failed to create {}: {}", utils::utf8_lossy(parent.string()), ec.message()));
    }
    // Lossy text is for messages and the result only; the write uses the original path.
    const std::string shown = utils::utf8_lossy(request.save_path.string());
    if (auto written = fsio::atomic_replace(request.save_path, *bytes); !written)
      return fail(fmt::format("local_runtime: failed to write {}: {}", shown, written.error()));
    spdlog::info("[SPEC_636-D] image generated for {}: {} ({} bytes)", model_id, shown, bytes->size());
    // The seed is the one the server reported, not the requested one, so it can be empty even when
    // the request set it.
    return SdGenerateResult{shown, done.seed};
  }
}

}  // namespace quillmere::local_runtime
