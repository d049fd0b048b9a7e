#include "executor/fallback_filter.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/net.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "executor/protocol.h"

#if !defined(__x86_64__)
#error "the fallback filter knows the system call numbers of x86-64 (and its 32-bit and x32 forms) only"
#endif

namespace quillmere::executor {

namespace {

// The calls the filter looks at, by their numbers in one system call table; 0 where the table
// has no such call.
struct Calls {
  std::uint32_t socket, socketpair, socketcall, truncate, truncate64, open, openat, setsid, setpgid, kill, sigqueueinfo;
};
constexpr Calls kNativeCalls{__NR_socket,   __NR_socketpair, 0,       __NR_truncate, 0,
                             __NR_open,     __NR_openat,     __NR_setsid, __NR_setpgid, __NR_kill,
                             __NR_rt_sigqueueinfo};
// The 32-bit x86 table, which a 64-bit kernel also serves.
constexpr Calls kI386Calls{359, 360, 102, 92, 193, 5, 295, 66, 57, 37, 178};
// The same numbers in both tables.
constexpr std::uint32_t kIoUringCalls[] = {425, 426, 427};  // io_uring_setup, io_uring_enter, io_uring_register
constexpr std::uint32_t kOpenat2 = 437;
constexpr std::uint32_t kPidfdSendSignal = 424;
// x32 programs use the 64-bit numbers with this bit set.
constexpr std::uint32_t kX32Bit = 0x40000000;
constexpr std::uint32_t kSockTypeMask = 0xf;

constexpr std::uint32_t kAllow = SECCOMP_RET_ALLOW;
constexpr std::uint32_t kDenied = SECCOMP_RET_ERRNO | (EACCES & SECCOMP_RET_DATA);
constexpr std::uint32_t kNotPermitted = SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA);
constexpr std::uint32_t kAbsent = SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA);

// The low 32 bits of argument i: the kernel reads these arguments as int, so bits above them
// must not be able to steer the filter.
constexpr std::uint32_t arg_low(int i) { return static_cast<std::uint32_t>(offsetof(seccomp_data, args) + 8 * i); }

// A classic BPF program with forward jumps to named places, resolved when it is finished.
class Program {
 public:
  void load(std::uint32_t offset) { code_.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset)); }
  void mask(std::uint32_t bits) { code_.push_back(BPF_STMT(BPF_ALU | BPF_AND | BPF_K, bits)); }
  void ret(std::uint32_t action) { code_.push_back(BPF_STMT(BPF_RET | BPF_K, action)); }
  // Goes to `yes` when the loaded value equals k, else to the next step.
  void if_equal(std::uint32_t k, std::string_view yes) { jump(BPF_JEQ, k, yes); }
  void place(std::string_view name) { places_.push_back({name, code_.size()}); }

  // The finished program, or nothing when a jump names no later place or is too long.
  std::vector<sock_filter> finish() {
    for (const Jump& j : jumps_) {
      std::size_t target = 0;
      bool found = false;
      for (const auto& [name, at] : places_)
        if (name == j.to) target = at, found = true;
      if (!found || target <= j.at || target - j.at - 1 > 255) return {};
      code_[j.at].jt = static_cast<std::uint8_t>(target - j.at - 1);
    }
    return code_;
  }

 private:
  struct Jump {
    std::size_t at;
    std::string_view to;
  };
  void jump(std::uint16_t how, std::uint32_t k, std::string_view to) {
    jumps_.push_back({code_.size(), to});
    code_.push_back(BPF_JUMP(BPF_JMP | how | BPF_K, k, 0, 0));
  }
  std::vector<sock_filter> code_;
  std::vector<std::pair<std::string_view, std::size_t>> places_;
  std::vector<Jump> jumps_;
};

// Sends the calls of one table (its number loaded) to the checks below, and allows the rest.
void dispatch(Program& p, const Calls& calls, FallbackFilter what) {
  auto when = [&](std::uint32_t nr, std::string_view check) {
    if (nr != 0) p.if_equal(nr, check);
  };
  if (what.unix_sockets) {
    when(calls.socket, "socket");
    when(calls.socketpair, "socketpair");
    when(calls.socketcall, "socketcall");
    for (std::uint32_t nr : kIoUringCalls) when(nr, "absent");
  }
  if (what.truncation) {
    when(calls.truncate, "deny");
    when(calls.truncate64, "deny");
    when(calls.open, "open flags in 1");
    when(calls.openat, "open flags in 2");
    when(kOpenat2, "absent");
  }
  if (what.keep_group) {
    when(calls.setsid, "not permitted");
    when(calls.setpgid, "not permitted");
  }
  if (what.signal_group > 0) {
    when(calls.kill, "kill");
    when(calls.sigqueueinfo, "not permitted");
    when(kPidfdSendSignal, "absent");
  }
  p.ret(kAllow);
}

std::vector<sock_filter> build_filter(FallbackFilter what) {
  Program p;
  p.load(offsetof(seccomp_data, arch));
  p.if_equal(AUDIT_ARCH_X86_64, "native");
  p.if_equal(AUDIT_ARCH_I386, "i386");
  p.ret(SECCOMP_RET_KILL_PROCESS);  // no other table exists on this machine

  p.place("native");
  p.load(offsetof(seccomp_data, nr));
  p.mask(~kX32Bit);
  dispatch(p, kNativeCalls, what);
  p.place("i386");
  p.load(offsetof(seccomp_data, nr));
  dispatch(p, kI386Calls, what);

  p.place("socketcall");  // the call's own arguments lie in memory the filter cannot read
  p.load(arg_low(0));
  p.if_equal(SYS_SOCKET, "deny");
  p.if_equal(SYS_SOCKETPAIR, "deny");
  p.ret(kAllow);

  p.place("socket");
  p.load(arg_low(0));
  p.if_equal(AF_UNIX, "deny");
  p.ret(kAllow);

  p.place("socketpair");
  p.load(arg_low(0));
  p.if_equal(AF_UNIX, "pair type");
  p.ret(kAllow);
  p.place("pair type");
  p.load(arg_low(1));
  p.mask(kSockTypeMask);
  p.if_equal(SOCK_DGRAM, "deny");
  p.ret(kAllow);

  // O_TRUNC with an access mode that opens the file neither for writing nor read-write (O_RDONLY,
  // or 3, which opens for ioctl only): the kernel truncates, and Landlock below its truncate
  // right checks nothing for it.
  for (int arg : {1, 2}) {
    p.place(arg == 1 ? "open flags in 1" : "open flags in 2");
    p.load(arg_low(arg));
    p.mask(O_TRUNC | O_ACCMODE);
    p.if_equal(O_TRUNC | O_RDONLY, "deny");
    p.if_equal(O_TRUNC | O_ACCMODE, "deny");
    p.ret(kAllow);
  }

  // kill(pid, sig): the caller's own group (0) or the run's group by its id, or signal 0.
  if (what.signal_group > 0) {
    p.place("kill");
    p.load(arg_low(1));
    p.if_equal(0, "allow");
    p.load(arg_low(0));
    p.if_equal(0, "allow");
    p.if_equal(static_cast<std::uint32_t>(-what.signal_group), "allow");
    p.ret(kNotPermitted);
  }

  p.place("allow");
  p.ret(kAllow);
  p.place("not permitted");
  p.ret(kNotPermitted);
  p.place("absent");
  p.ret(kAbsent);
  p.place("deny");
  p.ret(kDenied);
  return p.finish();
}

}  // namespace

namespace {

// The signal calls by their numbers in the two tables: (native, i386).
struct SignalCall {
  std::uint32_t native, i386;
  int target_arg;  // the argument that names the target (a pid, a thread or a group)
  bool is_kill;    // kill(2): 0, -1 and negative targets name groups
  int signal_arg;
};
constexpr SignalCall kSignalCalls[] = {
    {__NR_kill, 37, 0, true, 1},
    {__NR_tkill, 238, 0, false, 1},
    {__NR_tgkill, 270, 0, false, 2},
    {__NR_rt_sigqueueinfo, 178, 0, false, 1},
    {__NR_rt_tgsigqueueinfo, 335, 0, false, 2},
};
constexpr std::uint32_t kUserNotify = 0x7fc00000U;  // SECCOMP_RET_USER_NOTIF

std::vector<sock_filter> build_gate() {
  Program p;
  p.load(offsetof(seccomp_data, arch));
  p.if_equal(AUDIT_ARCH_X86_64, "native");
  p.if_equal(AUDIT_ARCH_I386, "i386");
  p.ret(SECCOMP_RET_KILL_PROCESS);
  p.place("native");
  p.load(offsetof(seccomp_data, nr));
  p.mask(~kX32Bit);
  for (const SignalCall& c : kSignalCalls) p.if_equal(c.native, "ask");
  p.if_equal(kPidfdSendSignal, "absent");
  p.ret(kAllow);
  p.place("i386");
  p.load(offsetof(seccomp_data, nr));
  for (const SignalCall& c : kSignalCalls) p.if_equal(c.i386, "ask");
  p.if_equal(kPidfdSendSignal, "absent");
  p.ret(kAllow);
  p.place("ask");
  p.ret(kUserNotify);
  p.place("absent");
  p.ret(kAbsent);
  return p.finish();
}

// The process group of `pid` (a process or a thread), or -1 when it cannot be read.
long group_of(long pid) {
  if (pid <= 0) return -1;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char buf[1024];
  const ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return -1;
  buf[n] = '\0';
  const char* close = std::strrchr(buf, ')');
  if (close == nullptr) return -1;
  // After the ')': the state, the parent, the group.
  char state = 0;
  long parent = 0, group = 0;
  if (std::sscanf(close + 1, " %c %ld %ld", &state, &parent, &group) != 3) return -1;
  return group;
}

}  // namespace

Result<int> install_signal_gate() {
  std::vector<sock_filter> code = build_gate();
  if (code.empty()) return fail("failed to build the signal gate");
  sock_fprog prog{static_cast<unsigned short>(code.size()), code.data()};
  const long fd = ::syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &prog);
  if (fd < 0) return fail("failed to install the signal gate: " + os_error_text(errno));
  return static_cast<int>(fd);
}

bool serve_signal_gate(int listener, int group) {
  seccomp_notif req{};
  if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &req) != 0) return errno == EINTR || errno == ENOENT;
  seccomp_notif_resp resp{};
  resp.id = req.id;
  const bool i386 = req.data.arch == AUDIT_ARCH_I386;
  const std::uint32_t nr = i386 ? req.data.nr : (req.data.nr & ~kX32Bit);
  bool allowed = false;
  for (const SignalCall& c : kSignalCalls) {
    if (nr != (i386 ? c.i386 : c.native)) continue;
    const long target = static_cast<int>(req.data.args[c.target_arg]);
    const int sig = static_cast<int>(req.data.args[c.signal_arg]);
    if (sig == 0) allowed = true;
    else if (c.is_kill && target == 0) allowed = true;  // the caller's group, which is the run's
    else if (c.is_kill && target < -1) allowed = -target == group;
    else if (target > 0) allowed = group_of(target) == group;
  }
  if (allowed) resp.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
  else resp.error = -EPERM;
  if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &resp) != 0 && errno != ENOENT) return errno == EINTR;
  return true;
}

Status install_fallback_filter(FallbackFilter what) {
  if (!what.unix_sockets && !what.truncation && !what.keep_group && what.signal_group <= 0) return {};
  std::vector<sock_filter> code = build_filter(what);
  if (code.empty()) return fail("failed to build the seccomp filter");
  sock_fprog prog{static_cast<unsigned short>(code.size()), code.data()};
  if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog, 0, 0) != 0)
    return fail("failed to install the seccomp filter: " + os_error_text(errno));
  return {};
}

}  // namespace quillmere::executor
