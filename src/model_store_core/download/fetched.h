// Fetched models: models whose files the program knows in advance (pinned digests and sizes) and
// downloads from the model hub the first time they are needed: the embedding model of agent
// memory in the system lane, and the suggested models in the user lane.
//
// ensure_fetched returns at once: the model is current, or taken over from the folder an older
// layout kept it in (every file checked by digest first), or its download is started on a worker
// of the store's download group, one per model id (the in-flight registry refuses a second). The
// worker runs the verified download under a job of the job registry, so a cancel request, a page
// that stops the job and the exit sequence all end it; stop_download_workers cancels and joins
// every worker.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "layout/data_folders.h"
#include "model_store_core/download/verified_download.h"
#include "model_store_core/kinds.h"
#include "model_store_core/status.h"

namespace quillmere::model_store::download {

// The embedding model (system lane, legacy folder "multilingual-e5-small") under `hub_base`.
FetchedModelSpec embedding_model_entry(std::string_view hub_base);

std::filesystem::path fetched_model_dir_in(const layout::DataDir& data_dir, const FetchedModelSpec& wanted);
// Every file of the model is a regular file in the folder and its manifest is at the model's version.
bool fetched_is_current_in(const layout::DataDir& data_dir, const FetchedModelSpec& wanted);
// The folder when current, none otherwise or without a data directory.
std::optional<std::filesystem::path> fetched_load_path(const FetchedModelSpec& wanted);
// Ready, Downloading(in-flight percent) or Absent.
StoreStatus fetched_status(const FetchedModelSpec& wanted);

// Moves the legacy folder into the store once every file there has its pinned digest; true when
// moved and its manifest written.
bool migrate_legacy_in(const layout::DataDir& data_dir, const FetchedModelSpec& wanted);

// Makes the model present or on its way (see above). Errors: "QuillmereData directory not found.",
// and a file without any pin ("Model file {remote} has neither a pinned size nor a pinned digest"),
// which could never be verified and so is refused before a worker starts.
Status ensure_fetched(const FetchedModelSpec& wanted);
Status ensure_fetched_in(const layout::DataDir& data_dir, const FetchedModelSpec& wanted);

// The settings the download workers use (tests: a loopback CA, short time-outs).
void set_worker_settings(VerifiedDownloadSettings settings);

// Runs `work` on a worker of the store's download group, with the group's settings. The caller
// owns an in-flight entry that the work ends.
void start_download_worker(std::function<void(const VerifiedDownloadSettings&)> work);

// Asks every running download to stop and waits for its worker to end. What a download had
// received stays in its ".partial" file, so the next install of the model resumes from there (a
// cancel by the user removes it).
void stop_download_workers();
// True while stop_download_workers is stopping the downloads.
bool stopping_download_workers();

}  // namespace quillmere::model_store::download
