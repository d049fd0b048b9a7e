/*
 * Builds the argument list for the confined child and, on the child's side, reads it back, gives
 * up rights and becomes the Typst engine. The order in run_engine_child matters: the file rules
 * and the socket filter are put on the process first and stay in force across execve, so the
 * engine inherits them. Failures up to that point go through die(), whose marker lets the parent
 * tell a refused start from a failed compilation.
 */
#include "typst_pdf/engine_child.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "executor/landlock.h"
#include "security/whitelist.h"

namespace quillmere::typst_pdf {

namespace fs = std::filesystem;

namespace {

int die(const std::string& why) {
  std::fprintf(stderr, "%s%s\n", kConfinementMarker, why.c_str());
  return kConfinementFailed;
}

#if defined(__x86_64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#endif

// No network: socket(2) of any family but AF_UNIX (which Landlock and its fallback filter already
// confine) is refused with EACCES, and io_uring, whose socket operation would go around this
// filter, answers ENOSYS. A system call of another architecture (or x32) is refused outright.
std::optional<std::string> install_no_network_filter() {
#if defined(__x86_64__) || defined(__aarch64__)
  constexpr std::uint32_t kErrno = SECCOMP_RET_ERRNO;
  // Each jump gives the instructions to skip when true, then when false. The architecture is
  // checked first because call numbers mean different calls elsewhere. For socket, the match skips
  // the first ALLOW and loads the family: AF_UNIX falls into the second ALLOW, while AF_INET skips
  // it and gets EACCES.
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, kErrno | EACCES),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
#if defined(__x86_64__)
      BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x40000000u, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, kErrno | EACCES),
#endif
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_io_uring_setup, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, kErrno | ENOSYS),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_UNIX, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, kErrno | EACCES),
  };
  sock_fprog prog{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
  // Without no_new_privs the kernel refuses a filter from an unprivileged process, so this has to
  // come before PR_SET_SECCOMP.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return std::string("no_new_privs: ") + std::strerror(errno);
  if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0) return std::string("seccomp: ") + std::strerror(errno);
  return std::nullopt;
#else
  return std::string("no network filter for this architecture");
#endif
}

}  // namespace

// Every option is followed by exactly one value, the pairing run_engine_child relies on when it
// steps through the list by two.
std::vector<std::string> engine_child_args(const fs::path& root, const fs::path& engine,
                                           const std::vector<fs::path>& font_dirs) {
  std::vector<std::string> args = {"--root", root.string(), "--engine", engine.string()};
  for (const fs::path& dir : font_dirs) {
    args.push_back("--fonts");
    args.push_back(dir.string());
  }
  return args;
}

int run_engine_child(const std::vector<std::string>& args) {
  fs::path root, engine;
  std::vector<fs::path> fonts;
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "--root") root = args[i + 1];
    else if (args[i] == "--engine") engine = args[i + 1];
    else if (args[i] == "--fonts") fonts.emplace_back(args[i + 1]);
    else return die("unknown argument " + args[i]);
  }
  if (root.empty() || engine.empty()) return die("--root and --engine are required");

  security::Whitelist wl;
  wl.entries.push_back({root, security::AccessMode::ReadWrite});
  wl.entries.push_back({engine, security::AccessMode::Read});
  for (const fs::path& dir : fonts) wl.entries.push_back({dir, security::AccessMode::Read});
  // The local time zone, so that a document's today is the user's date, not UTC's.
  for (const char* zone : {"/etc/localtime", "/usr/share/zoneinfo"}) {
    std::error_code ec;
    // A system may lack either path, so only those that exist are listed.
    if (fs::exists(zone, ec)) wl.entries.push_back({zone, security::AccessMode::Read});
  }
  // The whitelist must be complete by now: whatever the engine opens later, its own program file
  // and the font folders included, has to be covered by an entry above.
  auto verdict = executor::restrict_to_whitelist_with_verdict(wl, 1, /*runs_programs=*/true);
  if (!verdict) return die(verdict.error());
  if (auto failed = install_no_network_filter()) return die(*failed);
  // The engine gets main.typ and out.pdf as relative names, so the working directory decides where
  // they are read and written.
  if (::chdir(root.c_str()) != 0) return die(std::string("chdir: ") + std::strerror(errno));

  // The short format puts each diagnostic on one line, such as "main.typ:3:5: error: ...", which
  // is what diagnostic_lines in the parent picks apart.
  std::vector<std::string> argv = {"typst", "compile", "main.typ", "out.pdf", "--root", root.string(),
                                   "--diagnostic-format", "short"};
  for (const fs::path& dir : fonts) {
    argv.push_back("--font-path");
    argv.push_back(dir.string());
  }
  // The engine's own folders (package cache and data) lie inside the private folder.
  std::vector<std::string> env = {"HOME=" + root.string(), "XDG_CACHE_HOME=" + (root / ".cache").string(),
                                  "XDG_DATA_HOME=" + (root / ".data").string(), "LANG=C.UTF-8", "NO_COLOR=1"};
  if (const char* tz = std::getenv("TZ")) env.push_back(std::string("TZ=") + tz);
  // These arrays point into the strings of argv and env, so neither list may change once the
  // pointers are taken; execve needs the closing null in both.
  std::vector<char*> cargv, cenv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  for (auto& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  ::execve(engine.c_str(), cargv.data(), cenv.data());
  // Reached only when execve failed, since on success it does not return. 127 is the shell's usual
  // status for a command that could not be found.
  std::fprintf(stderr, "pdf-engine: cannot run the Typst engine %s: %s\n", engine.c_str(), std::strerror(errno));
  return 127;
}

}  // namespace quillmere::typst_pdf
