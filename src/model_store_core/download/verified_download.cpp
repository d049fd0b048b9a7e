/*
 * Turns a list of wanted files into a checked model folder, one file after another.
 * download_verified builds the addresses and hands a plan to download_planned, which validates the
 * whole plan first and then walks it with a running byte count. A file is either kept because its
 * digest matches or fetched, and both paths move the same count forward. That count feeds
 * set_progress_id, where one process-wide throttle limits the messages sent out. A failed check or
 * transfer returns at once, so the manifest is written only after the whole list went through.
 */
#include "model_store_core/download/verified_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>

#include <fmt/format.h>

#include "app/log.h"
#include "download/download.h"
#include "fsio/file_io.h"
#include "fsio/tree_ops.h"
#include "model_store_core/download/fetch.h"
#include "model_store_core/download/fetched.h"
#include "model_store_core/in_flight.h"
#include "model_store_core/status.h"
#include "model_store_core/store_layout.h"

namespace quillmere::model_store::download {

namespace fs = std::filesystem;
using Kind = quillmere::download::DownloadError::Kind;

namespace {

constexpr std::string_view kTarget = "quillmere_engine::model_store::download";

// Takes upper and lower case digits alike, which is why pins are lowered before they are compared
// or passed on.
bool is_hex_digest(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool ends_with_gguf(std::string_view name) {
  // Without this guard the subtraction below would wrap for a short name and substr would throw.
  if (name.size() < 5) return false;
  return lower(std::string(name.substr(name.size() - 5))) == ".gguf";
}

// A local path stays inside the model folder: relative, no "..", no empty name.
bool local_path_ok(std::string_view local) {
  if (local.empty() || local.front() == '/') return false;
  fs::path p(local);
  // Path iteration yields each component, so "a/../b" and "a/./b" are refused, while "v1..2/x.bin"
  // passes because no whole component is "..".
  for (const auto& part : p)
    if (part == ".." || part == ".") return false;
  return !p.filename().empty();
}

bool starts_with_gguf_magic(const fs::path& file) {
  // O_NOFOLLOW makes the open fail when the last component is a symbolic link, which then counts
  // as no magic.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  char magic[4] = {};
  ssize_t n = ::read(fd, magic, sizeof magic);
  ::close(fd);
  // The view gets an explicit length because the buffer has no terminating zero; a file shorter
  // than four bytes fails on the count.
  return n == 4 && std::string_view(magic, 4) == "GGUF";
}

// The file is in place with its pins. Only a digest proves a file found on disk: one pinned by
// its size alone is fetched again.
Result<bool> already_in_place(const fs::path& target, const RemoteModelFile& file) {
  std::error_code ec;
  if (file.sha256.empty() || !fs::is_regular_file(target, ec)) return false;
  auto size = fs::file_size(target, ec);
  // An unreadable size becomes 0, which cannot equal a pinned size, so the file counts as not in
  // place.
  if (ec) size = 0;
  if (file.size != 0 && size != file.size) return false;
  if (!file.sha256.empty()) {
    auto digest = hash_file(target);
    // A hashing error is passed up and ends the install, unlike a missing or differing digest,
    // which only leads to a new fetch.
    if (!digest) return fail(digest.error());
    if (!*digest || **digest != lower(file.sha256)) return false;
  }
  return true;
}

std::string reason_of(const quillmere::download::DownloadError& e) { return e.message; }

}  // namespace

std::uint8_t percent_of(std::uint64_t done, std::uint64_t total) {
  if (total == 0) return 0;
  // The product is formed in 128 bits because done * 100 can exceed 64. Capping done at total
  // keeps the result within 0 to 100, so the narrowing cast loses nothing: 1 of 3 gives 33, 5 of 3
  // gives 100.
  unsigned __int128 part = static_cast<unsigned __int128>(std::min(done, total)) * 100 / total;
  return static_cast<std::uint8_t>(part);
}

// The stored time moves only when a figure is let through, so dropped calls do not push the next
// one back. With 40% sent at 0 ms, 41% at 300 ms is dropped and 42% at 520 ms goes out. The mutex
// guards the map, as calls for several ids may come from different threads.
bool ProgressThrottle::should_send(std::string_view id, std::uint8_t percent) {
  const auto now = clock_ ? clock_() : std::chrono::steady_clock::now();
  std::lock_guard lock(mutex_);
  auto it = last_.find(id);
  if (it != last_.end()) {
    if (now - it->second.at < std::chrono::milliseconds(500)) return false;
    if (it->second.percent == percent) return false;
    it->second = {percent, now};
    return true;
  }
  last_.emplace(std::string(id), Last{percent, now});
  return true;
}

void set_progress_id(std::string_view id, std::uint64_t done, std::uint64_t total) {
  // Allocated once and not freed, so no destructor runs at process exit while another thread still
  // reports progress.
  static auto* throttle = new ProgressThrottle;
  const std::uint8_t percent = percent_of(done, total);
  update_in_flight_progress(id, percent);
  if (throttle->should_send(id, percent)) emit_status(id, StoreStatus::downloading(percent));
}

Status download_planned(const fs::path& dir, const DownloadPlan& plan, jobs::Job& job,
                        const VerifiedDownloadSettings& settings) {
  // Three levels above <data>/models/<lane>/<id> is the data folder, so the link check covers the
  // models, lane and id components. A folder of another depth would move this anchor.
  const fs::path anchor = dir.parent_path().parent_path().parent_path();
  if (auto link = fsio::first_link_below(anchor, dir))
    return fail(fmt::format("Failed to create {}: refusing the symbolic link at {}", dir.string(), link->string()));
  if (auto ec = fsio::create_private_dirs(dir))
    return fail(fmt::format("Failed to create {}: {}", dir.string(), ec.message()));

  // Every file is checked before anything is fetched: a bad pin fails the install whole.
  std::vector<fs::path> resumable;
  std::uint64_t total = 0;
  for (const auto& group : plan.groups) {
    for (const auto& file : group) {
      if (!local_path_ok(file.local)) return fail(fmt::format("Model file {} has an unusable local path", file.label));
      if (file.sha256.empty() && file.size == 0)
        return fail(fmt::format("Model file {} has neither a pinned size nor a pinned digest", file.label));
      if (!file.sha256.empty() && !is_hex_digest(file.sha256))
        return fail(fmt::format("Model file {} has a malformed pinned digest", file.label));
      resumable.push_back(fs::path(file.local + ".partial"));
      // Saturates instead of wrapping. An unpinned size adds 0, so the percent runs over pinned
      // bytes alone: with sizes 300, unpinned and 100, the total is 400 and the unpinned file
      // stays at 75%.
      total = file.size > UINT64_MAX - total ? UINT64_MAX : total + file.size;
    }
  }
  // Placed after the validation loop, so a refused plan returns before the sweep runs.
  sweep_partials(dir, resumable);

  std::uint64_t done = 0;
  auto advance = [&](std::uint64_t bytes) { done = bytes > UINT64_MAX - done ? UINT64_MAX : done + bytes; };
  for (const auto& group : plan.groups) {
    if (download_cancel_requested(plan.id)) return fail(fmt::format("Model download cancelled by the user ({})", plan.id));
    for (const auto& file : group) {
      const fs::path target = dir / file.local;
      // Checked for each file before the removal and folder creation below, because a link in a
      // subfolder could lead them outside the model folder.
      if (auto link = fsio::first_link_below(dir, target))
        return fail(fmt::format("Failed to create {}: refusing the symbolic link at {}", target.string(), link->string()));
      RemoteModelFile pins{file.label, file.local, file.sha256, file.size};
      auto in_place = already_in_place(target, pins);
      if (!in_place) return fail(in_place.error());
      if (*in_place) {
        // A kept file counts as done, so a repeated install starts from the percent already on
        // disk.
        advance(file.size);
        set_progress_id(plan.id, done, total);
        continue;
      }
      (void)fsio::remove_file(target);
      // Asked again because hashing a large existing file above may have taken long enough for a
      // cancel to arrive.
      if (download_cancel_requested(plan.id))
        return fail(fmt::format("Model download cancelled by the user ({})", file.label));
      // The local path may contain subfolders, which must exist before the file can be written
      // there.
      if (auto ec = fsio::create_private_dirs(target.parent_path()))
        return fail(fmt::format("Failed to create {}: {}", target.parent_path().string(), ec.message()));

      quillmere::download::DownloadRequest request;
      request.url = file.url;
      request.target = target;
      request.max_bytes = file.size != 0 ? file.size : settings.unpinned_size_cap;
      if (file.size != 0) request.expected_size = file.size;
      if (!file.sha256.empty()) request.sha256 = lower(file.sha256);
      request.resume = true;
      // Only the user's own cancel throws away what arrived; a stop for the exit (the job's signal,
      // or the workers stopped) keeps it for the next install to resume from.
      request.keep_partial_on_stop = [id = plan.id] { return stopping_download_workers() || !download_cancel_requested(id); };
      request.connect_timeout = settings.connect_timeout;
      request.idle_timeout = settings.idle_timeout;
      request.max_redirects = settings.max_redirects;
      request.ca_file = settings.ca_file;
      // Fixed at the start of this file: the callback adds the file's own running byte count to
      // it, while done moves only once the file has landed.
      const std::uint64_t before = done;
      request.on_piece = [&](std::uint64_t bytes, std::optional<std::uint64_t>) {
        // Capped at the pinned size so one file cannot push the percent into the next one's share.
        const std::uint64_t part = file.size != 0 ? std::min(bytes, file.size) : 0;
        set_progress_id(plan.id, before + part, total);
      };
      auto landed = quillmere::download::download_file(request, job);
      if (!landed) {
        const auto& e = landed.error();
        // Groups the error kinds into the few message forms the header lists; size and digest
        // failures share the integrity text, and the last two kinds pass their own message through
        // unchanged.
        switch (e.kind) {
          case Kind::kCancelled:
            return fail(fmt::format("Model download cancelled by the user ({})", file.label));
          case Kind::kRequest:
          case Kind::kStatus:
            return fail(fmt::format("Model download request failed ({}): {}", request.url, reason_of(e)));
          case Kind::kInterrupted:
            return fail(fmt::format("Model download interrupted ({}): {}", file.label, reason_of(e)));
          case Kind::kTooLarge:
          case Kind::kSizeMismatch:
          case Kind::kIntegrity:
            return fail(fmt::format("Model file {} failed integrity ({})", file.label, reason_of(e)));
          case Kind::kInvalid:
          case Kind::kDisk:
            return fail(reason_of(e));
        }
      }
      // The file must be removed here, since already_in_place looks at digest and size but not at
      // the magic, and would accept a digest-pinned leftover next time.
      if (ends_with_gguf(file.local) && !starts_with_gguf_magic(target)) {
        (void)fsio::remove_file(target);
        return fail(fmt::format("Model file {} is not a GGUF file", file.label));
      }
      app::log_info(kTarget, "model file {} landed ({} bytes, {})", file.local, landed->bytes,
                    file.sha256.empty() ? "size-verified" : "digest-pinned");
      advance(file.size);
      set_progress_id(plan.id, done, total);
    }
  }
  // Sent directly, not through the throttle, so this change of phase cannot be dropped.
  emit_status(plan.id, StoreStatus::provisioning(100));
  return write_manifest_values(dir, plan.id, plan.version, plan.model_type, total);
}

Status download_verified(const fs::path& dir, const FetchedModelSpec& wanted, jobs::Job& job,
                         const VerifiedDownloadSettings& settings) {
  DownloadPlan plan{wanted.id, wanted.version, wanted.model_type, {}};
  for (const auto& set : wanted.file_sets()) {
    std::vector<PlannedFile> group;
    // The address is a plain concatenation, so base_url has to bring any separating slash itself.
    // The remote name doubles as the label that errors show.
    for (const auto& f : set.files) group.push_back(PlannedFile{set.base_url + f.remote, f.remote, f.local, f.sha256, f.size});
    plan.groups.push_back(std::move(group));
  }
  return download_planned(dir, plan, job, settings);
}

}  // namespace quillmere::model_store::download
