// One image from a local image model: the request is checked, the model's image server made
// ready (sd_server.h), one job submitted to it, polled every 500 ms until it ends (at most 30
// minutes), and the image it returns decoded and written to the caller's path.
//
// A model runs one generation at a time: a second call for a model that is generating fails at
// once. The system never cancels or deletes a job on the server; a call that ends early leaves
// its job to finish there.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "local_runtime/sd_server.h"

namespace quillmere::local_runtime {

struct SdGenerateRequest {
  std::string prompt;
  std::optional<std::string> negative_prompt;
  std::uint32_t width = 0;   // 64..4096
  std::uint32_t height = 0;  // 64..4096
  std::optional<std::int64_t> seed;
  std::optional<std::uint32_t> steps;
  std::optional<double> guidance;
  std::optional<double> strength;           // sent only with init_image
  std::optional<std::string> init_image;    // base64
  std::vector<std::string> ref_images;      // base64 each, at most 10
  std::filesystem::path save_path;
};

struct SdGenerateResult {
  std::string path;
  std::optional<std::int64_t> seed;
};

struct SdJobCompleted {
  std::string image_b64;
  std::optional<std::int64_t> seed;
};
struct SdJobFailed {
  std::string message;
};
struct SdJobCancelled {};
using SdJobOutcome = std::variant<SdJobCompleted, SdJobFailed, SdJobCancelled>;

// Errors, the first that applies: "local_runtime: image generation needs a prompt",
// "local_runtime: image size {w}x{h} outside the supported 64-4096 window", "local_runtime: image
// generation needs a save path", "local_runtime: at most 10 reference images (got {n})",
// "local_runtime: a reference image is empty".
Status validate_generate_request(const SdGenerateRequest& request);
nlohmann::json build_img_gen_body(const SdGenerateRequest& request);
// Errors: "local_runtime: sd job submission invalid: {e}", "local_runtime: sd job submission
// carried no id".
Result<std::string> parse_job_submission(std::string_view body);
// "queued" or "generating".
bool job_state_pending(std::string_view body);
// Errors: "local_runtime: sd job response invalid: {e}", "local_runtime: sd job response carried
// no status", "local_runtime: unexpected sd job status '{s}'", "local_runtime: completed sd job
// carried no image".
Result<SdJobOutcome> parse_job_state(std::string_view body);

// Holds one model's generation; refused while one is in flight.
class SdGenerations {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)), id_(std::move(other.id_)) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard();

   private:
    friend class SdGenerations;
    Guard(SdGenerations* owner, std::string id) : owner_(owner), id_(std::move(id)) {}
    SdGenerations* owner_;
    std::string id_;
  };
  // Error: "local_runtime: image model '{id}' is already generating (one generation at a time)".
  Result<Guard> claim(std::string_view model_id);

 private:
  std::mutex mutex_;
  std::set<std::string, std::less<>> ids_;
};
SdGenerations& sd_generations();

struct SdPolling {
  std::chrono::milliseconds interval{500};
  std::chrono::milliseconds limit{1'800'000};
};

// The whole generation; the errors of the steps above and of resolve_image_spec_in and
// ensure_image_server, and those of the submission, the polling and the writing of the file.
Result<SdGenerateResult> sd_generate(std::string_view model_id, const SdGenerateRequest& request,
                                     ImageServers& servers = image_servers(), const SdPolling& polling = {});

}  // namespace quillmere::local_runtime
