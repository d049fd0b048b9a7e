// The realtime speech bundle in the data directory: the pinned archive for the machine's GPU
// variant, downloaded, verified, unpacked into runtimes/marrowick/<version>-<variant>/ and marked
// by a manifest, then recognised as current without any network access.
//
// Installing is an explicit step of its own (install_moss_fork): the archives are many gigabytes,
// so opening a speech session (ensure_moss_fork) never downloads: it takes a current runtime, or
// unpacks an archive already downloaded and verified, and otherwise says that the bundle is not
// installed. An install reports progress through the runtime status event (id "marrowick") and
// its job, stops when the job is cancelled, checks the free space first, and resumes a download
// an earlier attempt left. One process-wide lock keeps installs and session checks of the bundle
// apart: a second caller waits, then finds the runtime current.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "jobs/job_registry.h"
#include "layout/data_folders.h"
#include "local_runtime/events.h"
#include "utils/result.h"

namespace quillmere::moss_fork {

struct MarrowickPin {
  std::string version;
  std::string asset;
  std::string url;
  std::string sha256;
  std::string variant;
  std::uint64_t size = 0;
};

enum class MarrowickPinId { kCpu, kCuda12 };

// The pins as built: the digest and size of the published archives are not known here, so they
// count as unpublished and refuse in words until replaced.
MarrowickPin builtin_marrowick_pin(MarrowickPinId id);

// The process's two pins; tests (and builds that ship their archives) replace them.
class MarrowickPins {
 public:
  MarrowickPin get(MarrowickPinId id) const;
  void set(MarrowickPinId id, MarrowickPin pin);
  void reset(MarrowickPinId id);

 private:
  mutable std::mutex mutex_;
  std::optional<MarrowickPin> replaced_[2];
};
MarrowickPins& marrowick_pins();

// The CUDA pin when the runtime's active GPU variant is "cuda", else the CPU pin.
MarrowickPin active_marrowick_pin();
bool is_unpublished(const MarrowickPin& pin);

struct MarrowickHome {
  std::filesystem::path tool;       // bundle/bin/llama-moss-tts-realtime
  std::filesystem::path codec_dir;  // bundle/codec
};

// <data>/runtimes/marrowick/<version>-<variant>. Touches nothing.
std::filesystem::path marrowick_dir_in(const layout::DataDir& data_dir, const MarrowickPin& pin);

// The home when the folder's manifest matches the pin, the realtime program hashes to the
// manifest's digest and the codec pair is there; none otherwise. Changes nothing.
std::optional<MarrowickHome> marrowick_is_current_in(const std::filesystem::path& runtime_dir, const MarrowickPin& pin);

struct InstallOptions {
  jobs::Job* job = nullptr;  // progress and cancel; a job of its own when none
  local_runtime::StatusReport report = local_runtime::process_status_report();
  // The bytes free for the folder (tests give their own); none when unknown (then not checked).
  std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> free_space;
  std::optional<std::string> ca_file;  // tests only
};

// The explicit install for one pin in one data directory: current → the home; a verified archive
// already there → unpacked; else the free space checked (what is left to download plus as much
// again for unpacking), the download (resumed when a partial file is there), the unpacking and
// the manifest. Reports "downloading" and "provisioning", and "ready" or "absent" at the end.
// Errors: "local_runtime: the Marrowick pin constants are unpublished (…)", "Failed to create
// {path}: {e}", "local_runtime: not enough free space for the realtime speech bundle in {dir}
// ({need} bytes needed, {free} free)", the download's texts ("marrowick download was cancelled",
// …), the extraction's, "marrowick extraction produced no llama-moss-tts-realtime", "marrowick
// manifest write failed: {e}".
Result<MarrowickHome> install_moss_fork_in(const layout::DataDir& data_dir, const MarrowickPin& pin,
                                           const InstallOptions& options = {});
// The same for the active pin in the located data directory ("QuillmereData directory not found.").
Result<MarrowickHome> install_moss_fork(const InstallOptions& options = {});

// For a speech session: the current runtime, or one unpacked from a verified archive already
// downloaded; never a download. Reports "ready" or "absent". Errors: "QuillmereData directory not
// found." (no event), the unpublished pin's text, "local_runtime: the realtime speech bundle
// {version} ({variant}) is not installed — install it from Settings → Voice", the unpacking's.
Result<MarrowickHome> ensure_moss_fork(const local_runtime::StatusReport& report = local_runtime::process_status_report());
Result<MarrowickHome> ensure_moss_fork_in(const layout::DataDir& data_dir, const MarrowickPin& pin,
                                          const local_runtime::StatusReport& report = local_runtime::process_status_report());

// What Settings → Voice shows of the bundle for one pin in one data directory: whether it is
// installed (the currency check above, so a runtime that would be provisioned again counts as not
// installed) and how much of an interrupted download is there to resume. The realtime program is
// hashed only when it changed since it was last hashed (an install hashes it), keeping the
// digest in a record beside the manifest; nothing else is changed. Waits while an install of the
// bundle runs.
struct MarrowickState {
  bool published = false;
  bool installed = false;
  std::uint64_t partial_bytes = 0;
};
MarrowickState moss_fork_state_in(const layout::DataDir& data_dir, const MarrowickPin& pin);

// Removes the pin's runtime folder (the unpacked bundle, its manifest, a partial download), under
// the same lock as installs, so it never removes a bundle while it is being installed or checked
// for a session. A missing folder is success. Other versions' folders are left. Error: "Failed to
// remove {dir}: {e}".
Status uninstall_moss_fork_in(const layout::DataDir& data_dir, const MarrowickPin& pin);

}  // namespace quillmere::moss_fork
