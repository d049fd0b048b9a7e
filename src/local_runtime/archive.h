// Installing a pinned runtime's archive: streaming it from the pin's address into the runtime
// folder while verifying it, and unpacking a verified archive there under strict member rules.
//
// The download goes through the program's download module: "<asset>.partial" grows, hashed as it
// is written, and becomes "<asset>" only when its size and digest match the pin; a dropped
// connection keeps the partial file, so the next attempt resumes it with a range request.
//
// Extraction reads a gzip-compressed tar archive entry by entry. The archive's top folder is
// dropped from each member's path; a member with an absolute path or a ".." below the top folder
// is refused, and so are hard links, devices and other kinds. Nothing is ever written through a
// symbolic link: each folder on a member's way is opened without following links, and a member's
// target is replaced, never opened, so a link made by an earlier member (or planted beforehand)
// cannot carry a later write out of the runtime folder, whatever the archive's digest says.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "jobs/job_registry.h"
#include "local_runtime/events.h"
#include "local_runtime/pins.h"

namespace quillmere::local_runtime {

struct ArchiveDownload {
  // Stops the transfer (the program exits, the user cancels); progress reaches the job too.
  jobs::Job* job = nullptr;
  std::chrono::milliseconds idle_timeout{60'000};
  std::optional<std::string> ca_file;  // tests only
  StatusReport report = process_status_report();
};

// Streams the pin's archive into `<dir>/<asset>`, reporting "downloading" with percentages (at most
// one per 500 ms per change, and at 100 %). Errors: the pin's refusal (check_pin), "{kind} archive
// does not match its pinned size — aborting: {why}", "{kind} archive failed integrity ({n} bytes,
// expected {size}; digest {digest})", "{kind} download interrupted: {why}", "{kind} download was
// cancelled", or the download's own text.
Status download_archive(const std::filesystem::path& dir, const RuntimePin& pin, const ArchiveDownload& options = {});

// Where a member lands below the runtime folder: none for a member that is skipped (the top
// folder itself); an error for an absolute or escaping member.
Result<std::optional<std::filesystem::path>> relative_member_path(std::string_view member, std::string_view kind);

// Unpacks `archive` into `dir` (see above); afterwards `<dir>/<binary_name>` is executable.
Status extract_archive(const std::filesystem::path& archive, const std::filesystem::path& dir, const RuntimePin& pin);

}  // namespace quillmere::local_runtime
