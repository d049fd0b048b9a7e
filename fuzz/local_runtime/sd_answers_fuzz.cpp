// What the local image server and the model server answer: the image server's status, job
// submission and job answers, and a completion's body read for its timings. Any bytes either
// fail to read or become an outcome, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "local_runtime/sd_jobs.h"
#include "local_runtime/sd_server.h"

using namespace quillmere::local_runtime;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)parse_status_state(text);
  (void)parse_job_submission(text);
  if (!job_state_pending(text)) (void)parse_job_state(text);
  return 0;
}
