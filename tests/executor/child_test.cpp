// The real executor child: start, handshake check, refusal without Landlock, reaping, request
// limits, the scrubbed environment, and routing through the registry with its audit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "executor/child.h"
#include "executor/registry.h"
#include "executor/sandboxer.h"
#include "security/audit_store.h"
#include "support/temp_dir.h"
#include "landlock_levels.h"

namespace quillmere::executor {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::read_file;
using quillmere::testing::write_file;

bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

class Child : public ::testing::Test {
 protected:
  void SetUp() override {
    w_ = fs::canonical(tmp_.path()) / "w";
    fs::create_directories(w_);
  }
  Whitelist list() const { return Whitelist{}.with(w_, AccessMode::ReadWrite); }
  std::unique_ptr<Executor> start(Whitelist wl) {
    auto e = LandlockSandboxer(QM_ENGINE_PATH).spawn_executor({"ada", "s1", std::move(wl)});
    EXPECT_TRUE(e) << (e ? "" : e.error());
    return e ? std::move(*e) : nullptr;
  }
  std::string token_for(const Whitelist& wl) { return issuer_.issue("ada", "s1", wl.snapshot(), std::chrono::seconds(600)); }

  quillmere::testing::TempDir tmp_;
  fs::path w_;
  security::TokenIssuer issuer_;
};

TEST_F(Child, ServesConfinedAndIsReapedWhenDropped) {
  write_file(w_ / "f.txt", "hi");
  auto wl = list().with(w_ / "absent-drive", AccessMode::Read);
  auto ex = start(wl);
  ASSERT_TRUE(ex);
  EXPECT_EQ(ex->snapshot(), wl.snapshot());  // the missing entry still counts
  auto r = ex->request(token_for(wl), op::Read{(w_ / "f.txt").string()});
  ASSERT_TRUE(r);
  EXPECT_EQ(std::get<res::Read>(r->result).data, "hi");
  const pid_t pid = ex->pid();
  ex.reset();
  EXPECT_TRUE(process_gone(pid));
}

TEST_F(Child, RefusesWithoutLandlockAndServesNothing) {
  auto e = LandlockSandboxer(QM_NO_LANDLOCK_WRAPPER).spawn_executor({"ada", "s1", list()});
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error(), "executor: Landlock restrict failed — landlock: ruleset not enforced on this kernel");
}

TEST_F(Child, ScrubbedEnvironment) {
  quillmere::testing::ScopedEnv key("OPENAI_API_KEY", "sk-test-secret");
  quillmere::testing::ScopedEnv other("QM_SOME_TOKEN", "t0ken");
  auto ex = start(list());
  ASSERT_TRUE(ex);
  const std::string env = read_file(fs::path("/proc") / std::to_string(ex->pid()) / "environ");
  EXPECT_EQ(env.find("sk-test-secret"), std::string::npos);
  EXPECT_EQ(env.find("t0ken"), std::string::npos);
  EXPECT_NE(env.find("PATH="), std::string::npos);
  // Only its socket and the three standard descriptors are open in the child.
  size_t fds = 0;
  for (const auto& e : fs::directory_iterator(fs::path("/proc") / std::to_string(ex->pid()) / "fd")) {
    (void)e;
    ++fds;
  }
  EXPECT_EQ(fds, 4u);
}

// The log record of a skipped whitelist entry never reaches the child's standard streams, which
// it shares with its parent.
TEST_F(Child, LogRecordsStayOutOfItsStreams) {
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  auto child = spawn_child(QM_ENGINE_PATH, "executor", ChildStdio{-1, out[1], out[1], false});
  ::close(out[1]);
  ASSERT_TRUE(child) << child.error();
  auto [fd, pid] = *child;
  ASSERT_TRUE(write_msg(fd, Handshake{"ada", "s1", list().with(w_ / "absent-drive", AccessMode::Read)}));
  auto ack = read_msg<HandshakeAck>(fd, std::chrono::steady_clock::now() + std::chrono::seconds(30));
  ASSERT_TRUE(ack) << ack.error().text;
  EXPECT_TRUE(ack->ok);
  ::close(fd);  // the child ends on end of stream
  reap_child(pid, std::chrono::seconds(10));
  std::string written;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) written.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  EXPECT_EQ(written, "");
}

// Frames go through the shared lanes; one larger than a lane's slot goes over the socket, each
// way, and the next small one takes the lane again.
TEST_F(Child, LanesCarryFramesAndLargeOnesTakeTheSocket) {
  auto ex = start(list());
  ASSERT_TRUE(ex);
  EXPECT_TRUE(ex->uses_shared_lanes());
  const std::string token = token_for(list());
  std::string large(3u << 20, 'x');
  for (size_t i = 0; i < large.size(); i += 4099) large[i] = static_cast<char>('a' + i % 26);
  struct Case {
    std::string name;
    std::string content;
  } cases[] = {{"small.txt", "hi"}, {"large.bin", large}, {"page.txt", std::string(4096, 'p')}};
  for (const auto& c : cases) {
    auto w = ex->request(token, op::Write{(w_ / c.name).string(), c.content});
    ASSERT_TRUE(w) << w.error().text;
    ASSERT_TRUE(std::holds_alternative<res::Written>(w->result)) << describe(w->result);
    auto r = ex->request(token, op::Read{(w_ / c.name).string()});
    ASSERT_TRUE(r) << r.error().text;
    ASSERT_TRUE(std::holds_alternative<res::Read>(r->result)) << describe(r->result);
    EXPECT_EQ(std::get<res::Read>(r->result).data, c.content) << c.name;
  }
}

// A child that dies while the parent waits for its answer, or between two requests, ends the
// request with an error at once, not at its time limit.
TEST_F(Child, DeathOfTheChildEndsTheRequest) {
  for (bool while_waiting : {false, true}) {
    auto ex = start(list());
    ASSERT_TRUE(ex);
    const std::string token = token_for(list());
    ASSERT_TRUE(ex->request(token, op::Stat{w_.string()}));
    const pid_t pid = ex->pid();
    std::thread killer;
    if (while_waiting) {
      ::kill(pid, SIGSTOP);  // the request waits: the child cannot answer it
      killer = std::thread([pid] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ::kill(pid, SIGKILL);
      });
    } else {
      ::kill(pid, SIGKILL);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const auto begin = std::chrono::steady_clock::now();
    auto r = ex->request(token, op::Stat{w_.string()}, std::chrono::seconds(20));
    if (killer.joinable()) killer.join();
    ASSERT_FALSE(r) << while_waiting;
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
    EXPECT_FALSE(ex->request(token, op::Stat{w_.string()}));
  }
}

// The time limit holds through the lanes too: a child that does not answer is stopped and the
// handle stays broken.
TEST_F(Child, TimeLimitThroughTheLanes) {
  auto ex = start(list());
  ASSERT_TRUE(ex);
  ASSERT_TRUE(ex->uses_shared_lanes());
  const std::string token = token_for(list());
  ::kill(ex->pid(), SIGSTOP);
  auto r = ex->request(token, op::Stat{w_.string()}, std::chrono::milliseconds(100));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, IoError::Kind::TimedOut);
  EXPECT_FALSE(ex->request(token, op::Stat{w_.string()}, std::chrono::seconds(5)));
}

TEST_F(Child, RequestTimeLimitBreaksTheHandle) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  Executor ex("ada", "s1", SnapshotId{}, sv[0], -1);  // the other end never answers
  auto r = ex.request("t", op::Stat{"/x"}, std::chrono::milliseconds(100));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, IoError::Kind::TimedOut);
  // A late answer is never taken for the next request.
  ASSERT_TRUE(write_msg(sv[1], FsOpResponse{res::Written{}, std::nullopt}));
  EXPECT_FALSE(ex.request("t", op::Stat{"/x"}, std::chrono::milliseconds(100)));
  ::close(sv[1]);
}

// A request sent and awaited later: the time limit counts from the send, so a child that stops
// while the parent is busy past the limit is given no more time at the await (which ends at once)
// and is killed, the handle broken; an answer that came in time is taken however late the await
// is. A second send while one is in flight breaks the handle; an await with none is an error.
TEST_F(Child, SendThenAwaitKeepsTheLimitFromTheSend) {
  write_file(w_ / "f.txt", "hi");
  const std::string token = token_for(list());
  for (bool stop : {false, true}) {
    auto ex = start(list());
    ASSERT_TRUE(ex);
    EXPECT_FALSE(ex->await());
    EXPECT_FALSE(ex->in_flight());
    ASSERT_TRUE(ex->request(token, op::Stat{w_.string()}));  // started and answering
    if (stop) ::kill(ex->pid(), SIGSTOP);
    ASSERT_TRUE(ex->send(FsOpRequest{token, op::Read{(w_ / "f.txt").string()}, true}, std::chrono::milliseconds(100)));
    EXPECT_TRUE(ex->in_flight());
    std::this_thread::sleep_for(std::chrono::milliseconds(250));  // the parent busy past the limit
    const auto t0 = std::chrono::steady_clock::now();
    auto r = ex->await();
    EXPECT_FALSE(ex->in_flight());
    if (!stop) {
      ASSERT_TRUE(r) << r.error().text;
      EXPECT_EQ(std::get<res::Read>(r->result).data, "hi");
      ASSERT_TRUE(ex->send(FsOpRequest{token, op::Stat{w_.string()}}));
      auto twice = ex->send(FsOpRequest{token, op::Stat{w_.string()}});
      ASSERT_FALSE(twice);
      EXPECT_EQ(twice.error().text, "the executor stream is out of step");
      EXPECT_FALSE(ex->await());
      EXPECT_FALSE(ex->request(token, op::Stat{w_.string()}));
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, IoError::Kind::TimedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(50));
    int status = 0;
    ASSERT_EQ(::waitpid(ex->pid(), &status, 0), ex->pid());  // killed, not left stopped
    EXPECT_TRUE(WIFSIGNALED(status));
    auto next = ex->request(token, op::Stat{w_.string()}, std::chrono::seconds(5));
    ASSERT_FALSE(next);
    EXPECT_EQ(next.error().text, "the executor stream is out of step");
  }
}

// The registry's two-step road: the executor stays locked from the send to finish(), and what
// the child answered is committed to the audit log, also when the answer is dropped unfinished.
TEST_F(Child, SentOperationsKeepTheLockAndTheRecord) {
  write_file(w_ / "a.txt", "routed");
  auto reg = std::make_shared<ExecutorRegistry>();
  EXPECT_EQ(send_fs_op(*reg, "ada", "s1", FsOpRequest{{}, op::Read{(w_ / "a.txt").string()}}), nullptr);
  auto wl = list();
  reg->insert("ada", "s1", start(wl), token_for(wl));
  const auto records = [&] {
    auto audit = reg->audit();
    std::lock_guard lock(audit->mutex);
    return audit->sink.chain().records().size();
  };
  auto sent = send_fs_op(*reg, "ada", "s1", FsOpRequest{{}, op::Read{(w_ / "a.txt").string()}});
  ASSERT_NE(sent, nullptr);
  const auto locked_elsewhere = [&] {
    bool free = false;
    std::thread([&] {
      auto& m = reg->lookup_entry("ada", "s1")->mutex;
      if ((free = m.try_lock())) m.unlock();
    }).join();
    return !free;
  };
  EXPECT_TRUE(locked_elsewhere());  // one request in flight
  EXPECT_EQ(std::get<res::Read>(sent->finish()).data, "routed");
  EXPECT_EQ(std::get<res::IoError>(sent->finish()).msg, "executor transport error");  // once only
  EXPECT_EQ(records(), 1u);
  {
    auto dropped = send_fs_op(*reg, "ada", "s1", FsOpRequest{{}, op::Stat{(w_ / "a.txt").string()}});
    ASSERT_NE(dropped, nullptr);
  }
  EXPECT_EQ(records(), 2u);
  EXPECT_FALSE(locked_elsewhere());
  // The stream is in step after the dropped answer.
  EXPECT_EQ(std::get<res::Read>(route_fs_op(*reg, "ada", "s1", op::Read{(w_ / "a.txt").string()})).data, "routed");
}

// An answer announced beyond the frame limit is refused unread, and the stream is then
// mid-frame: the handle is broken, so the next request gets the broken-handle error and the
// refused body's bytes (here a whole, valid answer) are never taken for its answer. On the
// socket alone and through the lanes (the long answer announced in the lane, sent on the socket).
TEST_F(Child, AnswerBeyondTheFrameLimitBreaksTheHandle) {
  auto good = encode_body(FsOpResponse{res::Written{}, std::nullopt});
  ASSERT_TRUE(good);
  std::string framed(4, '\0');
  for (int i = 0; i < 4; ++i) framed[i] = static_cast<char>((good->size() >> (8 * i)) & 0xFF);
  framed += *good;
  for (bool lanes : {false, true}) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    std::unique_ptr<SharedChannel> parent_lanes;
    unsigned char* m = nullptr;
    if (lanes) {
      auto made = SharedChannel::create();
      ASSERT_TRUE(made) << (made ? "" : made.error());
      parent_lanes = std::move(*made);
      m = parent_lanes->mapping();
    }
    Executor ex("ada", "s1", SnapshotId{}, sv[0], -1, std::move(parent_lanes));
    std::thread peer([&] {
      if (lanes) {
        // Lane 1 (the child's): its length, then its number, as a child that sends on the socket.
        constexpr std::size_t kSeq = 64 + 128, kLen = kSeq + 8;
        std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(m + kLen))
            .store(SharedChannel::kOnSocket, std::memory_order_relaxed);
        std::atomic_ref<std::uint64_t>(*reinterpret_cast<std::uint64_t*>(m + kSeq)).store(1, std::memory_order_release);
      }
      const std::string over = std::string("\x01\0\0\x08", 4) + framed;  // 128 MiB + 1
      ASSERT_EQ(::send(sv[1], over.data(), over.size(), MSG_NOSIGNAL), static_cast<ssize_t>(over.size()));
    });
    auto r = ex.request("t", op::Stat{"/x"}, std::chrono::seconds(5));
    peer.join();
    ASSERT_FALSE(r) << lanes;
    EXPECT_NE(r.error().text.find("exceeds the limit"), std::string::npos) << r.error().text;
    auto next = ex.request("t", op::Stat{"/x"}, std::chrono::seconds(5));
    ASSERT_FALSE(next) << lanes << ": the refused body was taken for an answer";
    EXPECT_EQ(next.error().text, "the executor stream is out of step");
    ::close(sv[1]);
  }
}

TEST_F(Child, RegistryRoutesAuditsAndWaitsForPending) {
  auto reg = std::make_shared<ExecutorRegistry>();
  // No executor: denied and audited with a zero snapshot.
  auto none = route_fs_op(*reg, "", "", op::Read{"/x"});
  EXPECT_EQ(std::get<res::Denied>(none).reason, DenyReason::NoExecutor);
  {
    auto audit = reg->audit();
    std::lock_guard lock(audit->mutex);
    ASSERT_EQ(audit->sink.chain().records().size(), 1u);
    EXPECT_EQ(audit->sink.chain().records()[0].record.snapshot_id, SnapshotId{});
  }
  // Pending: the operation waits for the executor inserted 200 ms later.
  reg->mark_pending("ada", "s1");
  std::thread binder([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto wl = list();
    reg->insert("ada", "s1", start(wl), token_for(wl));
    reg->clear_pending("ada", "s1");
  });
  write_file(w_ / "a.txt", "routed");
  auto got = route_fs_op(*reg, "ada", "s1", op::Read{(w_ / "a.txt").string()});
  binder.join();
  EXPECT_EQ(std::get<res::Read>(got).data, "routed");
  auto denied = route_fs_op(*reg, "ada", "s1", op::Read{(tmp_.path() / "x").string()});
  EXPECT_EQ(std::get<res::Denied>(denied).reason, DenyReason::AppScope);
  {
    auto audit = reg->audit();
    std::lock_guard lock(audit->mutex);
    EXPECT_EQ(audit->sink.chain().records().size(), 3u);
    EXPECT_TRUE(audit->sink.chain().verify());
  }
  // Clearing the mark ends the wait with a denial.
  reg->mark_pending("bob", "s2");
  std::thread clearer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    reg->clear_pending("bob", "s2");
  });
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(std::get<res::Denied>(route_fs_op(*reg, "bob", "s2", op::Stat{"/x"})).reason, DenyReason::NoExecutor);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  clearer.join();
  // Token refresh.
  EXPECT_NE(reg->refresh_token("nobody", "s", "00", "t").error().find("no live executor entry"), std::string::npos);
  EXPECT_NE(reg->refresh_token("ada", "s1", std::string(64, '0'), "t").error().find("snapshot mismatch"), std::string::npos);
  EXPECT_TRUE(reg->refresh_token("ada", "s1", security::snapshot_hex(list().snapshot()), "bad-token"));
  EXPECT_EQ(std::get<res::Denied>(route_fs_op(*reg, "ada", "s1", op::Stat{w_.string()})).reason, DenyReason::BadToken);
  // A dead child: transport errors, no audit.
  auto entry = reg->lookup_entry("ada", "s1");
  ::kill(entry->executor->pid(), SIGKILL);
  auto dead = route_fs_op(*reg, "ada", "s1", op::Stat{w_.string()});
  EXPECT_EQ(std::get<res::IoError>(dead).msg, "executor transport error");
}

TEST_F(Child, PersistentAuditFromTheRegistry) {
  quillmere::testing::TempDir data;
  auto reg = ExecutorRegistry::with_persistent_audit(data.path());
  route_fs_op(*reg, "ada", "s1", op::Stat{"/x"});
  auto scan = security::scan_audit_log(security::audit_path(layout::DataDir::adopt(data.path())));
  ASSERT_TRUE(scan);
  EXPECT_EQ(scan->readable, 1u);
}

// The confined child answers for what lies beyond a link just as the in-process checks do: a
// stat through a link out of the granted folder tells nothing about the outside.
TEST_F(Child, StatThroughALinkOutIsRefused) {
  write_file(tmp_.path() / "outside/s.txt", "outside secret!");
  fs::create_directory_symlink(fs::canonical(tmp_.path()) / "outside", w_ / "ldir");
  write_file(w_ / "sub/f.txt", "inside");
  fs::create_directory_symlink("sub", w_ / "rinner");
  auto ex = start(list());
  ASSERT_TRUE(ex);
  const std::string token = token_for(list());
  for (const char* rel : {"ldir/s.txt", "ldir/missing", "ldir"}) {
    auto r = ex->request(token, op::Stat{(w_ / rel).string()});
    ASSERT_TRUE(r);
    auto* d = std::get_if<res::Denied>(&r->result);
    ASSERT_NE(d, nullptr) << rel << ": " << describe(r->result);
    EXPECT_EQ(d->reason, DenyReason::AppScope);
  }
  auto inside = ex->request(token, op::Stat{(w_ / "rinner/f.txt").string()});
  ASSERT_TRUE(inside);
  EXPECT_EQ(describe(inside->result), describe(FsOpResult{res::Statted{true, false, true, 6}}));
}

// What a process has mapped from files, one path a line.
std::string mapped_files(pid_t pid) {
  std::ifstream in(fs::path("/proc") / std::to_string(pid) / "maps");
  std::string line, out;
  while (std::getline(in, line)) {
    auto slash = line.find('/');
    if (slash != std::string::npos) out += line.substr(slash) + "\n";
  }
  return out;
}

// The scheduler state of a process ('S' while it sleeps in a read), or 0 when it is gone.
char process_state(pid_t pid) {
  std::string stat = read_file(fs::path("/proc") / std::to_string(pid) / "stat");
  auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

// A child mode is the executable alone: it maps neither the desktop library nor GTK, WebKit or
// what they bring, and runs on one thread (the confinement needs it, and nothing else sets the
// process up for it).
TEST_F(Child, ChildModesMapNoDesktopLibraries) {
  auto ex = start(list());
  ASSERT_TRUE(ex);
  // The shell child, waiting for its handshake.
  auto shell = spawn_child(QM_ENGINE_PATH, "shell-exec");
  ASSERT_TRUE(shell) << shell.error();
  const auto [shell_fd, shell_pid] = *shell;
  const fs::path engine = fs::canonical(QM_ENGINE_PATH);
  for (int i = 0; i < 1000; ++i) {
    std::error_code ec;
    if (fs::read_symlink(fs::path("/proc") / std::to_string(shell_pid) / "exe", ec) == engine &&
        process_state(shell_pid) == 'S')
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (pid_t pid : {ex->pid(), shell_pid}) {
    const std::string maps = mapped_files(pid);
    EXPECT_NE(maps.find(engine.string()), std::string::npos) << maps;
    for (const char* desktop : {"quillmere-desktop", "libgtk", "libgdk", "libwebkit", "libjavascriptcore", "libsoup",
                                "libgstreamer", "libEGL"})
      EXPECT_EQ(maps.find(desktop), std::string::npos) << pid << " maps " << desktop << ":\n" << maps;
    const std::string status = read_file(fs::path("/proc") / std::to_string(pid) / "status");
    EXPECT_NE(status.find("\nThreads:\t1\n"), std::string::npos) << status;
  }
  ::close(shell_fd);
  int st = 0;
  ::waitpid(shell_pid, &st, 0);
}

// Reads through the lanes at the sizes where the way changes: into the answer's slot (the room
// after its head, short of the record), just past that room, past the slot (the socket), and a
// FIFO and a folder, refused as before without blocking the child, at each Landlock level.
class ReadsAtLevel : public ::testing::TestWithParam<int> {};

TEST_P(ReadsAtLevel, EverySizeWhereTheWayChanges) {
  QM_SKIP_ABOVE_KERNEL_LEVEL(GetParam());
  quillmere::testing::TempDir tmp;
  const fs::path w = fs::canonical(tmp.path()) / "w";
  fs::create_directories(w / "dir");
  ASSERT_EQ(::mkfifo((w / "fifo").c_str(), 0600), 0);
  const Whitelist wl = Whitelist{}.with(w, AccessMode::ReadWrite);
  auto ex = LandlockSandboxer(levels::engine_at_level(GetParam(), tmp.path())).spawn_executor({"ada", "s1", wl});
  ASSERT_TRUE(ex) << ex.error();
  ASSERT_TRUE((*ex)->uses_shared_lanes());
  security::TokenIssuer issuer;
  const std::string token = issuer.issue("ada", "s1", wl.snapshot(), std::chrono::seconds(600));
  const std::string path = (w / "f.bin").string();
  const std::size_t slot = SharedChannel::kSlotBytes;
  const std::size_t room = slot - kAnswerHeadBytes - (kReadTailRoom + 3 + 2 + path.size());
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{4096}, room - 2, room - 1, room, room + 1,
                           slot - 1, slot, slot + 1, 3 * slot}) {
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>('a' + (i * 13) % 26);
    write_file(path, content);
    for (int again = 0; again < 2; ++again) {
      auto r = (*ex)->request(token, op::Read{path});
      ASSERT_TRUE(r) << size << ": " << r.error().text;
      ASSERT_TRUE(std::holds_alternative<res::Read>(r->result)) << size << ": " << describe(r->result);
      EXPECT_TRUE(std::get<res::Read>(r->result).data == content) << size;
      ASSERT_TRUE(r->audit) << size;
      EXPECT_EQ(r->audit->path, path);
    }
  }
  for (const char* refused : {"fifo", "dir"}) {
    auto r = (*ex)->request(token, op::Read{(w / refused).string()}, std::chrono::seconds(10));
    ASSERT_TRUE(r) << refused << ": " << r.error().text;
    EXPECT_TRUE(std::holds_alternative<res::IoError>(r->result)) << refused << ": " << describe(r->result);
  }
  // The lane is still in step after the refusals.
  auto last = (*ex)->request(token, op::Read{path});
  ASSERT_TRUE(last && std::holds_alternative<res::Read>(last->result));
}

INSTANTIATE_TEST_SUITE_P(Levels, ReadsAtLevel, ::testing::ValuesIn(levels::escape_levels()), levels::level_name);

}  // namespace
}  // namespace quillmere::executor
