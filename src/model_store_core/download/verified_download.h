// The verified download of a fetched model into its store folder, and the download percent the
// page sees.
//
// Every file goes through the shared download module (download/download.h): the body streams into
// "<file>.partial", hashed while written, a cut transfer resumes with a Range request at the next
// attempt, and the file is renamed into place only once it is whole and matches its pins. Files
// already in place with their pins are kept (hashed, not fetched again); one that does not match
// is removed first. The store manifest is written after the last file, so a folder is never
// current before every file is verified.
//
// A file must carry at least one pin (a digest or a size): one with neither is refused before
// anything is fetched, as its download could never be told from a wrong one. A file without a
// digest is bounded by its pinned size (else by the settings' cap), and a ".gguf" file must begin
// with the GGUF magic. Cancellation: download_cancel_requested (in_flight.h) is read before each
// file, and the job's stop signal, which a cancel request fires, ends a running transfer; the
// current file's partial file is then removed and the files that landed stay.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "jobs/job_registry.h"
#include "model_store_core/kinds.h"

namespace quillmere::model_store::download {

struct VerifiedDownloadSettings {
  std::chrono::milliseconds connect_timeout{30'000};
  std::chrono::milliseconds idle_timeout{60'000};
  int max_redirects = 10;
  // The most bytes a file without a pinned size may bring.
  std::uint64_t unpinned_size_cap = std::uint64_t{64} << 30;
  std::optional<std::string> ca_file;  // tests only
};

// Makes `dir` (the model's folder, <data>/models/<lane>/<id>) hold every file `wanted` lists, verified,
// then writes its manifest. Runs the transfers under `job`, which it neither starts nor ends.
// Errors name the file: "Model download cancelled by the user ({remote})", "Model download request
// failed ({url}): {e}", "Model download interrupted ({remote}): {e}", "Model file {remote} failed
// integrity ({e})", "Model file {remote} has neither a pinned size nor a pinned digest", "Model file
// {remote} is not a GGUF file", and the file and manifest writes' own.
Status download_verified(const std::filesystem::path& dir, const FetchedModelSpec& wanted, jobs::Job& job,
                         const VerifiedDownloadSettings& settings = {});

// One file to fetch: its full address, the name errors give it, its path in the model folder and
// its pins (an empty digest or size 0 when not pinned, never both).
struct PlannedFile {
  std::string url;
  std::string label;
  std::string local;
  std::string sha256;
  std::uint64_t size = 0;
};
// A model's files in groups (a cancel request is also looked at between groups), and what its
// manifest records.
struct DownloadPlan {
  std::string id;
  std::uint32_t version = 1;
  ModelType model_type = ModelType::Chat;
  std::vector<std::vector<PlannedFile>> groups;
};
// download_verified for files whose addresses are already built (the dynamic installs).
Status download_planned(const std::filesystem::path& dir, const DownloadPlan& plan, jobs::Job& job,
                        const VerifiedDownloadSettings& settings = {});

// The percent of `done` in `total` (0 when total is 0, never above 100; no overflow).
std::uint8_t percent_of(std::uint64_t done, std::uint64_t total);

// Decides which progress figures reach the page: the first of an id always, later ones only when
// the last sent is 500 ms old or more and the percent changed.
class ProgressThrottle {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit ProgressThrottle(Clock clock = {}) : clock_(std::move(clock)) {}
  bool should_send(std::string_view id, std::uint8_t percent);

 private:
  struct Last {
    std::uint8_t percent = 0;
    std::chrono::steady_clock::time_point at;
  };
  Clock clock_;
  std::mutex mutex_;
  std::map<std::string, Last, std::less<>> last_;
};

// Stores the percent in the in-flight registry (always) and sends Downloading(percent) when the
// process's throttle lets it through.
void set_progress_id(std::string_view id, std::uint64_t done, std::uint64_t total);
inline void set_progress(const FetchedModelSpec& wanted, std::uint64_t done, std::uint64_t total) {
  set_progress_id(wanted.id, done, total);
}

}  // namespace quillmere::model_store::download
