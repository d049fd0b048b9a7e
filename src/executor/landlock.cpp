/*
 * Confines the calling process to the paths of a whitelist by means of a Landlock ruleset. The
 * level in use decides which rights the ruleset handles; each entry whose path exists then becomes
 * a rule that gives back the rights of its access mode there, and what is handled but not given
 * back is refused. The order matters: count the threads, create the ruleset, add the rules, set
 * no_new_privs, restrict, and last install the fallback filter. A failing step returns an error
 * but does not undo the earlier ones, and neither no_new_privs nor the restriction can be lifted
 * again.
 */
#include "executor/landlock.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

#include "executor/protocol.h"
#include "executor/fallback_filter.h"
#include "utils/log.h"

namespace quillmere::executor {

namespace landlock {

std::uint64_t read_set(int) { return kExecute | kReadFile | kReadDir; }

// Rights add up with the level, so 4 gives the same set as 3. The kernel refuses a ruleset that
// names a right it does not know, so a right must not be listed below the level that introduced
// it.
std::uint64_t write_set(int level) {
  std::uint64_t s = kWriteFile | kRemoveDir | kRemoveFile | kMakeChar | kMakeDir | kMakeReg | kMakeSock | kMakeFifo |
                    kMakeBlock | kMakeSym;
  if (level >= 2) s |= kRefer;
  if (level >= 3) s |= kTruncate;
  if (level >= 5) s |= kIoctlDev;
  if (level >= 9) s |= kResolveUnix;
  return s;
}

std::uint64_t full_set(int level) { return read_set(level) | write_set(level); }

std::uint64_t mode_rights(int level, security::AccessMode mode) {
  switch (mode) {
    case security::AccessMode::Read: return read_set(level);
    case security::AccessMode::Write: return write_set(level);
    case security::AccessMode::ReadWrite: return full_set(level);
  }
  return 0;
}

// The kernel rejects directory rights in a rule on a file. For Read, 0xD (execute, read file, read
// dir) & 0x4007 leaves 0x5: execute and read file.
std::uint64_t file_applicable_access(int level, security::AccessMode mode) { return mode_rights(level, mode) & kFileMask; }

}  // namespace landlock

namespace {

// The kernel's structures, as the ABI defines them. The ruleset attribute grew with the ABI:
// the filesystem rights alone up to level 3, the network rights from 4, the scopes from 6.
struct RulesetAttr {
  std::uint64_t handled_access_fs;
  std::uint64_t handled_access_net;
  std::uint64_t scoped;
};
constexpr std::size_t kFsOnlyAttrSize = sizeof(std::uint64_t);
struct PathBeneathAttr {
  std::uint64_t allowed_access;
  std::int32_t parent_fd;
} __attribute__((packed));

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

// With the version flag, a null attribute and size 0, the call creates nothing and returns the ABI
// number; an error counts as 0.
int kernel_landlock_abi() {
  long v = ::syscall(__NR_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  return v >= 1 ? static_cast<int>(v) : 0;
}

// The variable can only lower the level. On a kernel at 6, "3" gives 3, "8" gives 6, and "3x" or
// "-1" is ignored and gives 6.
int effective_landlock_abi() {
  const int abi = kernel_landlock_abi();
  const char* forced = std::getenv(kTestLandlockAbiVariable);
  if (forced == nullptr) return abi;
  int level = -1;
  const std::string_view text(forced);
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), level);
  if (ec != std::errc() || end != text.data() + text.size() || level < 0) return abi;
  return std::min(level, abi);
}

int thread_count() {
  DIR* d = ::opendir("/proc/self/task");
  if (d == nullptr) return 0;
  int n = 0;
  while (dirent* e = ::readdir(d))
    if (e->d_name[0] != '.') ++n;
  ::closedir(d);
  return n;
}

Result<bool> restrict_to_whitelist_with_verdict(const security::Whitelist& whitelist, std::size_t own_entries,
                                                bool runs_programs) {
  // A count of 0, when /proc cannot be read, is refused as well.
  if (int threads = thread_count(); threads != 1)
    return fail(fmt::format("landlock: the process has {} threads; it must restrict itself while single-threaded", threads));
  const int abi = effective_landlock_abi();
  const int level = (abi >= 1 && abi <= 8) ? abi : 9;
  if (abi == 0) return fail("landlock: ruleset not enforced on this kernel");
  // Rights the running kernel lacks are dropped (best effort); the ruleset is then partly enforced.
  const std::uint64_t wanted = landlock::full_set(level);
  const std::uint64_t handled = wanted & landlock::full_set(abi);
  const bool full = handled == wanted;
  const bool scoped = level >= landlock::kFirstScopedLevel;
  RulesetAttr attr{handled, 0, scoped ? landlock::kScopeAbstractUnixSocket | landlock::kScopeSignal : 0};
  int rs = static_cast<int>(
      ::syscall(__NR_landlock_create_ruleset, &attr, scoped ? sizeof attr : kFsOnlyAttrSize, 0));
  if (rs < 0) return fail("failed to create a ruleset: " + os_error_text(errno));
  Fd ruleset(rs);
  for (std::size_t i = 0; i < whitelist.entries.size(); ++i) {
    const security::PathAccess& e = whitelist.entries[i];
    struct stat st {};
    const bool is_dir = ::stat(e.path.c_str(), &st) != 0 || S_ISDIR(st.st_mode);
    std::uint64_t rights = is_dir ? landlock::mode_rights(level, e.mode) : landlock::file_applicable_access(level, e.mode);
    // The kernel refuses a rule whose rights go beyond what the ruleset handles.
    rights &= handled;
    if (i >= own_entries) rights &= ~landlock::kResolveUnix;
    // O_PATH only names the place: it needs no read permission on it and does not block on a FIFO.
    int fd = ::open(e.path.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) {
      const int err = errno;
      if (err == ENOENT || err == ENOTDIR) {
        utils::log_warn("quillmere_engine::executor", "[SPEC_509-H] whitelist path absent (removable drive?) — rule skipped: {}",
                        e.path.string());
        continue;
      }
      return fail(fmt::format("failed to open \"{}\": {}", e.path.string(), os_error_text(err)));
    }
    Fd path_fd(fd);
    if (rights == 0) continue;
    PathBeneathAttr rule{rights, fd};
    if (::syscall(__NR_landlock_add_rule, rs, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) != 0)
      return fail("failed to add a rule: " + os_error_text(errno));
  }
  // Without CAP_SYS_ADMIN the kernel refuses landlock_restrict_self unless this is set first.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return fail("failed to set no_new_privs: " + os_error_text(errno));
  if (::syscall(__NR_landlock_restrict_self, rs, 0) != 0)
    return fail("failed to restrict the calling thread: " + os_error_text(errno));
  // What Landlock cannot refuse at this level: named or abstract Unix sockets outside the session,
  // and for the agent's own programs truncating files outside it.
  const FallbackFilter fallback{level < landlock::kFirstUnixRightLevel,
                                runs_programs && level < landlock::kFirstTruncateLevel};
  if (Status st = install_fallback_filter(fallback); !st) return fail(st.error());
  return full;
}

Status restrict_to_whitelist(const security::Whitelist& whitelist) {
  auto v = restrict_to_whitelist_with_verdict(whitelist);
  if (!v) return fail(v.error());
  return {};
}

}  // namespace quillmere::executor
