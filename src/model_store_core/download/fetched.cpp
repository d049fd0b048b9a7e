/*
 * Gets models with known files into the store in the background and tells whether they are there.
 * ensure_fetched_in tries the cheapest way first: the model is current, then a legacy folder with
 * matching digests is moved in, then a worker thread downloads it. The in-flight entry taken
 * before the worker starts is released by run_worker, which also reports the final status. The
 * workers and their settings live in one group behind a mutex, and stop_download_workers cancels
 * and joins them.
 */
#include "model_store_core/download/fetched.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/log.h"
#include "fsio/file_io.h"
#include "fsio/tree_ops.h"
#include "jobs/job_registry.h"
#include "layout/data_folders.h"
#include "model_store_core/download/fetch.h"
#include "model_store_core/in_flight.h"
#include "model_store_core/store_layout.h"

namespace quillmere::model_store::download {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "quillmere_engine::model_store::download";

struct Worker {
  std::thread thread;
  // Set as the thread's last step, so reap_finished joins only threads about to exit and hardly
  // waits while holding the mutex.
  std::atomic<bool> done{false};
};

struct WorkerGroup {
  // Guards both workers and settings.
  std::mutex mutex;
  std::vector<std::unique_ptr<Worker>> workers;
  VerifiedDownloadSettings settings;

  // Joins the workers that have ended. Called with the mutex held.
  void reap_finished() {
    for (auto it = workers.begin(); it != workers.end();) {
      if ((*it)->done.load()) {
        (*it)->thread.join();
        it = workers.erase(it);
      } else {
        ++it;
      }
    }
  }
};

// Never destroyed: a worker still running at the end of the process is not joined by a destructor.
WorkerGroup& group() {
  static auto* g = new WorkerGroup;
  return *g;
}

// One pin is enough here: a file with a size but no digest passes, while migrate_legacy_in demands
// the digest of every file.
Status refuse_unpinned(const FetchedModelSpec& wanted) {
  for (const auto& f : wanted.all_files())
    if (f.sha256.empty() && f.size == 0)
      return fail(fmt::format("Model file {} has neither a pinned size nor a pinned digest", f.remote));
  return {};
}

void run_worker(fs::path dir, FetchedModelSpec wanted, VerifiedDownloadSettings settings) {
  Status result;
  {
    // The job lives in its own block, so it is gone before the in-flight entry is released below.
    jobs::Job job = jobs::job_registry().start("model_download", noted_app_handle());
    note_in_flight_job(wanted.id, job.id());
    result = download_verified(dir, wanted, job, settings);
    if (result) job.succeed();
    else job.fail(result.error());
  }
  if (result) app::log_info(kTarget, "model store: {} fetched (v{}, hash-verified)", wanted.id, wanted.version);
  else app::log_warn(kTarget, "model store: {} download failed (retry on next need): {}", wanted.id, result.error());
  // The failure is noted while the entry is still held, and the status goes out only after its
  // release, so whoever reacts to it by calling ensure_fetched is not turned away by this finished
  // download.
  if (!result) note_install_failure(wanted.id, result.error());
  end_in_flight(wanted.id);
  emit_status(wanted.id, result ? StoreStatus::ready() : StoreStatus::absent());
}

}  // namespace

FetchedModelSpec embedding_model_entry(std::string_view hub_base) {
  FetchedModelSpec wanted;
  wanted.id = "multilingual-e5-small";
  wanted.version = 1;
  wanted.model_type = ModelType::Embedding;
  wanted.lane = Lane::System;
  wanted.base_url = fmt::format("{}/intfloat/multilingual-e5-small/resolve/main/", hub_base);
  // The pins of these files are not known to this build (see registry/suggested.h).
  wanted.files = {{"config.json", "config.json", "", 0},
                {"tokenizer.json", "tokenizer.json", "", 0},
                {"onnx/model.onnx", "model.onnx", "", 0}};
  wanted.legacy_dir = "multilingual-e5-small";
  return wanted;
}

fs::path fetched_model_dir_in(const layout::DataDir& data_dir, const FetchedModelSpec& wanted) {
  return store_dir_in(data_dir, wanted.lane, wanted.id);
}

// Checks presence and version only and hashes nothing, so it is cheap enough to run on every
// ensure and status call. A file changed in place goes unnoticed here.
bool fetched_is_current_in(const layout::DataDir& data_dir, const FetchedModelSpec& wanted) {
  const fs::path dir = fetched_model_dir_in(data_dir, wanted);
  for (const auto& f : wanted.all_files()) {
    std::error_code ec;
    if (!fs::is_regular_file(dir / f.local, ec)) return false;
  }
  return provisioned_version_in(dir, wanted.id) == wanted.version;
}

std::optional<fs::path> fetched_load_path(const FetchedModelSpec& wanted) {
  auto data = layout::DataDir::find();
  if (!data || !fetched_is_current_in(*data, wanted)) return std::nullopt;
  return fetched_model_dir_in(*data, wanted);
}

// Current files win over an in-flight entry, and without a data directory the answer can still be
// a download's percentage.
StoreStatus fetched_status(const FetchedModelSpec& wanted) {
  if (auto data = layout::DataDir::find(); data && fetched_is_current_in(*data, wanted))
    return StoreStatus::ready();
  if (auto percent = in_flight_progress(wanted.id)) return StoreStatus::downloading(*percent);
  return StoreStatus::absent();
}

bool migrate_legacy_in(const layout::DataDir& data_dir, const FetchedModelSpec& wanted) {
  if (!wanted.legacy_dir || !is_valid_model_id(*wanted.legacy_dir)) return false;
  const fs::path legacy = data_dir / "models" / *wanted.legacy_dir;
  std::error_code ec;
  // The link test is needed as well because is_directory follows links, and a linked folder must
  // not be taken over.
  if (fs::is_symlink(legacy, ec) || !fs::is_directory(legacy, ec)) return false;
  for (const auto& f : wanted.all_files()) {
    if (f.sha256.empty()) return false;  // nothing to prove the file with
    // Fails alike on a read error, a path that is no regular file and a different digest. The
    // comparison is exact and hash_file writes lower case, so a pin in upper case would never
    // match.
    auto digest = hash_file(legacy / f.local);
    if (!digest || !*digest || **digest != f.sha256) return false;
  }
  const fs::path target = fetched_model_dir_in(data_dir, wanted);
  // Must come before the removal and the rename, which would otherwise work through a link on the
  // way to the target. Nothing on disk has been changed up to here.
  if (fsio::first_link_below(data_dir, target)) return false;
  (void)fsio::remove_tree(target);
  // Here a true result ends the migration, while for rename_dir a false one does.
  if (fsio::create_private_dirs(target.parent_path())) return false;
  if (!fsio::rename_dir(legacy, target)) return false;
  // Written last, because its version is what fetched_is_current_in accepts. If this fails the
  // files have already left the legacy folder, and ensure_fetched_in goes on to the download.
  if (!write_manifest_values(target, wanted.id, wanted.version, wanted.model_type, wanted.total_bytes())) {
    app::log_warn(kTarget, "legacy migration for {}: the manifest write failed — the next ensure re-provisions", wanted.id);
    return false;
  }
  app::log_info(kTarget, "legacy migration: {} → {} (hash-verified, no re-download)", legacy.string(), target.string());
  return true;
}

Status ensure_fetched(const FetchedModelSpec& wanted) {
  auto data = layout::DataDir::locate();
  if (!data) return fail(data.error());
  return ensure_fetched_in(*data, wanted);
}

// Success means present or on its way, not ready; a download that fails later is reported by the
// worker's status.
Status ensure_fetched_in(const layout::DataDir& data_dir, const FetchedModelSpec& wanted) {
  if (fetched_is_current_in(data_dir, wanted)) return {};
  if (migrate_legacy_in(data_dir, wanted)) {
    emit_status(wanted.id, StoreStatus::ready());
    return {};
  }
  if (auto refused = refuse_unpinned(wanted); !refused) return refused;
  // A second call for the same id counts as success, since the first one's download will serve it.
  // From here on the entry is held until run_worker ends it.
  if (!begin_in_flight(wanted.id)) return {};
  note_in_flight_spec(wanted.id, as_str(wanted.model_type), wanted.total_bytes(), false);
  emit_status(wanted.id, StoreStatus::downloading(0));

  // Captures the folder and the spec by value, as the thread outlives this call and its reference
  // arguments.
  start_download_worker([dir = fetched_model_dir_in(data_dir, wanted), wanted](const VerifiedDownloadSettings& settings) {
    run_worker(dir, wanted, settings);
  });
  return {};
}

void start_download_worker(std::function<void(const VerifiedDownloadSettings&)> work) {
  auto& g = group();
  std::lock_guard lock(g.mutex);
  g.reap_finished();
  auto worker = std::make_unique<Worker>();
  Worker* raw = worker.get();
  // The raw pointer stays valid when the vector grows, because each Worker sits on the heap and is
  // erased only after its join. Settings are copied under the lock, so set_worker_settings affects
  // later workers only.
  raw->thread = std::thread([raw, work = std::move(work), settings = g.settings] {
    work(settings);
    raw->done.store(true);
  });
  g.workers.push_back(std::move(worker));
}

void set_worker_settings(VerifiedDownloadSettings settings) {
  auto& g = group();
  std::lock_guard lock(g.mutex);
  g.settings = std::move(settings);
}

namespace {
std::atomic<bool> stopping_workers{false};
}  // namespace

bool stopping_download_workers() { return stopping_workers.load(); }

// Must not be called from a worker, which would then have to join itself.
void stop_download_workers() {
  stopping_workers.store(true);
  // Clears the flag on leaving the function, after the joins, so workers see it set for as long as
  // they are being waited for.
  struct Done {
    ~Done() { stopping_workers.store(false); }
  } done;
  for (const auto& id : in_flight_ids()) request_download_cancel(id);
  // The workers are taken out under the lock but joined outside it, so a slow download does not
  // block other users of the group.
  std::vector<std::unique_ptr<Worker>> all;
  {
    auto& g = group();
    std::lock_guard lock(g.mutex);
    all.swap(g.workers);
  }
  for (auto& w : all) w->thread.join();
}

}  // namespace quillmere::model_store::download
