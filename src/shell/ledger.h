// The runs ledger: <data>/shell_runs_ledger.json, a compact JSON array of the command runs that
// are running now ({command, pid, start_ticks}), so that the runs a crashed program left behind
// are found by the next start. A row names a process group by its leader's pid and that
// process's start time (field 22 of /proc/<pid>/stat): a later process that got the same pid has
// another start time, so its group is never signalled.
//
// Ledger input and output never fail a caller: unreadable or malformed content reads as no rows,
// and a failed write is logged and the run goes on. Updates of this process are serialised.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>
#include "layout/data_folders.h"

namespace quillmere::shell {

inline constexpr std::string_view kLedgerFileName = "shell_runs_ledger.json";

struct LedgerRow {
  std::string command;
  std::uint32_t pid = 0;
  std::uint64_t start_ticks = 0;  // 0 when it could not be read
  bool operator==(const LedgerRow&) const = default;
};

// <data>/shell_runs_ledger.json for the data directory found now; none without one (runs then
// are not recorded).
std::optional<std::filesystem::path> ledger_path();

std::vector<LedgerRow> ledger_read(const std::filesystem::path& path);
void ledger_write(const LedgerRow& row, const std::filesystem::path& path);
// Drops the rows of these pids; an empty list leaves the file untouched.
void ledger_remove_pids(std::span<const std::uint32_t> pids, const std::filesystem::path& path);

// Field 22 of /proc/<pid>/stat (clock ticks since boot); none when it cannot be read.
std::optional<std::uint64_t> proc_starttime(std::uint32_t pid);
// The row's process is still the one that was recorded (start_ticks 0 never verifies).
bool row_verifies(const LedgerRow& row);

// SIGTERM to every group, up to `grace` while any of them has a live (non-zombie) member, then
// SIGKILL to the groups still alive.
void reap_groups(std::span<const pid_t> groups, std::chrono::milliseconds grace);

// Whether a live process is in the group `pgid` although its leader is gone, every such member
// started no earlier than the leader's recorded start (a member keeps the group's id taken, so
// no other group can have it while one lives).
bool group_outlived_its_leader(const LedgerRow& row);

// The start-up sweep: the groups of the verified rows, and of the rows whose leader is gone but
// whose members live on, are reaped with a 1.5 s grace, and the ledger is left holding "[]". A
// ledger without rows is left untouched.
void sweep_ledger_at_boot(const layout::DataDir& data_dir);

}  // namespace quillmere::shell
