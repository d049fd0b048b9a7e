// The installs in flight and the cancel requests, one process-wide record each (each behind its
// own mutex, never both held at once).
//
// Whoever gets true from begin_in_flight owns the install of that id and calls end_in_flight when
// it ends, however it ends; while the entry exists every other install of the id is refused, and
// the inventory shows the id with its percent. A cancel request is a flag the download loop reads
// before each file and while it streams; when the install noted the job its transfer runs under,
// the request also fires that job's stop signal, so a stalled transfer ends at once instead of at
// its next byte. wait_until_not_in_flight lets an uninstall await the end of a download it
// cancelled.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::model_store {

struct InFlight {
  std::string model_type;
  std::uint64_t total_bytes = 0;
  bool downloading = false;  // false: provisioning from the program's resources
  std::uint8_t progress = 0;
  bool operator==(const InFlight&) const = default;
};

bool begin_in_flight(std::string_view id);
void note_in_flight_spec(std::string_view id, std::string_view model_type, std::uint64_t total_bytes,
                         bool provisioning);
// The job (jobs/job_registry.h) whose stop signal a cancel request of `id` fires.
void note_in_flight_job(std::string_view id, std::string_view job_id);
void update_in_flight_progress(std::string_view id, std::uint8_t percent);
std::optional<std::uint8_t> in_flight_progress(std::string_view id);
std::optional<InFlight> in_flight_row(std::string_view id);
// Removes the entry, then the id's cancel request; wakes the waiters.
void end_in_flight(std::string_view id);

// Why the last install of `id` in this process failed (a cancel included), so the page can say so
// after its "absent" event: noted by the install's owner when it fails, cleared when an install
// of the id begins (begin_in_flight) and by an uninstall. Its own mutex, like the two above.
void note_install_failure(std::string_view id, std::string text);
void clear_install_failure(std::string_view id);
std::optional<std::string> install_failure(std::string_view id);

// True when `id` was in flight and the request is recorded (logged either way).
bool request_download_cancel(std::string_view id);
bool download_cancel_requested(std::string_view id);

// The ids in flight now, in no particular order.
std::vector<std::string> in_flight_ids();

// Waits until `id` has no entry, at most `limit`; true when it has none.
bool wait_until_not_in_flight(std::string_view id, std::chrono::milliseconds limit);

}  // namespace quillmere::model_store
