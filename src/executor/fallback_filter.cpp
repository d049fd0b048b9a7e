#include "executor/fallback_filter.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/net.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>

#include <cerrno>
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
