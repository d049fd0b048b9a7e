// Landlock confinement of the calling process to a whitelist. Rights are the kernel's
// LANDLOCK_ACCESS_FS_* bits and scopes its LANDLOCK_SCOPE_* bits, defined here in full because
// the installed headers stop at bit 13.
//
// The ruleset handles every right of ABI level k (the kernel's version, 9 for 9 and above): the
// read set (execute, read file, read dir) and the write set (write file, remove dir/file, make
// char/dir/reg/sock/fifo/block/sym, refer from 2, truncate from 3, device ioctl from 5, the
// Unix-socket right of bit 16 from 9). A rule on a non-directory keeps only execute, write file,
// read file and truncate. No-new-privileges is set before the restriction.
//
// Unix sockets outside the session are never reachable, at any level: the Unix-socket right is
// granted only on the session's own entries, from level 6 the ruleset is scoped so that abstract
// sockets made outside it cannot be reached, and below level 9 (where one of the two is missing)
// the process also installs the filter of fallback_filter.h, which refuses creating Unix sockets.
// A process that goes on to run the agent's programs gets that filter's truncation rules too
// below level 3, where Landlock does not check truncating a file.
//
// From level 6 the ruleset is also scoped for signals: the confined process and everything it
// starts can signal only processes of its own domain, never another process of the user.
#pragma once

#include <cstddef>
#include <cstdint>

#include "security/whitelist.h"
#include "utils/result.h"

namespace quillmere::executor {

namespace landlock {
inline constexpr std::uint64_t kExecute = 1ull << 0;
inline constexpr std::uint64_t kWriteFile = 1ull << 1;
inline constexpr std::uint64_t kReadFile = 1ull << 2;
inline constexpr std::uint64_t kReadDir = 1ull << 3;
inline constexpr std::uint64_t kRemoveDir = 1ull << 4;
inline constexpr std::uint64_t kRemoveFile = 1ull << 5;
inline constexpr std::uint64_t kMakeChar = 1ull << 6;
inline constexpr std::uint64_t kMakeDir = 1ull << 7;
inline constexpr std::uint64_t kMakeReg = 1ull << 8;
inline constexpr std::uint64_t kMakeSock = 1ull << 9;
inline constexpr std::uint64_t kMakeFifo = 1ull << 10;
inline constexpr std::uint64_t kMakeBlock = 1ull << 11;
inline constexpr std::uint64_t kMakeSym = 1ull << 12;
inline constexpr std::uint64_t kRefer = 1ull << 13;
inline constexpr std::uint64_t kTruncate = 1ull << 14;
inline constexpr std::uint64_t kIoctlDev = 1ull << 15;
inline constexpr std::uint64_t kResolveUnix = 1ull << 16;
inline constexpr std::uint64_t kFileMask = kExecute | kWriteFile | kReadFile | kTruncate;  // 0x4007
// Scopes of ABI 6: no connection to an abstract Unix socket made outside the ruleset's domain, and
// no signal to a process outside it.
inline constexpr std::uint64_t kScopeAbstractUnixSocket = 1ull << 0;
inline constexpr std::uint64_t kScopeSignal = 1ull << 1;
inline constexpr int kFirstTruncateLevel = 3;
inline constexpr int kFirstScopedLevel = 6;
inline constexpr int kFirstUnixRightLevel = 9;

std::uint64_t read_set(int level);
std::uint64_t write_set(int level);
std::uint64_t full_set(int level);
std::uint64_t mode_rights(int level, security::AccessMode mode);
std::uint64_t file_applicable_access(int level, security::AccessMode mode);
}  // namespace landlock

// The running kernel's Landlock ABI version; 0 without Landlock.
int kernel_landlock_abi();

// The version the confinement uses: the kernel's, or a lower one that the test-only variable
// QUILLMERE_TEST_LANDLOCK_ABI names (0 to the kernel's), so that tests can prove every level
// on a newer kernel. Confined children start from an allow-listed environment without it.
int effective_landlock_abi();
inline constexpr const char* kTestLandlockAbiVariable = "QUILLMERE_TEST_LANDLOCK_ABI";

// True: fully enforced; false: partly enforced; an error: nothing enforced or a step failed
// ("landlock: ruleset not enforced on this kernel" without Landlock). Refuses to run when the
// process has more than one thread, since the restriction would not reach the others. The first
// `own_entries` entries are the session's own folders, the only ones whose rules may grant
// connecting to Unix sockets below them; entries after them (what a shell needs besides) never do.
// `runs_programs`: the process goes on to run programs of the agent's choosing.
Result<bool> restrict_to_whitelist_with_verdict(const security::Whitelist& whitelist,
                                                std::size_t own_entries = static_cast<std::size_t>(-1),
                                                bool runs_programs = false);
Status restrict_to_whitelist(const security::Whitelist& whitelist);

// The number of threads of this process (from /proc/self/task); 0 when it cannot be told.
int thread_count();

}  // namespace quillmere::executor
