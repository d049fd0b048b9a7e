// The shared lanes beside an executor's socket: bodies of every size each way (in the slot, or
// as a frame on the socket when larger), both ways of waking a reader, wake-ups under a
// ping-pong stress, the end of either side, the deadline, and a peer that writes garbage into
// the mapping.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <span>
#include <thread>

#include "executor/shared_channel.h"

namespace quillmere::executor {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Offsets of the mapping's layout, as a hostile peer would poke at them.
constexpr std::size_t kChildLaneSeq = 64 + 128;  // lane 1: the child's bodies to the parent
constexpr std::size_t kChildLaneLen = kChildLaneSeq + 8;
constexpr std::size_t kChildSlot = 4096 + SharedChannel::kSlotBytes;

struct Lanes {
  int sock[2] = {-1, -1};
  std::unique_ptr<SharedChannel> parent;
  std::unique_ptr<SharedChannel> child;  // the same mapping, so the checker sees both sides
  Lanes() {
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sock), 0);
    auto made = SharedChannel::create();
    EXPECT_TRUE(made) << (made ? "" : made.error());
    parent = std::move(*made);
    child = parent->other_side();
  }
  ~Lanes() {
    for (int fd : sock)
      if (fd >= 0) ::close(fd);
  }
  void close_child_end() {
    ::close(sock[1]);
    sock[1] = -1;
  }
  // A second, separate mapping of the same memory file: a peer in another process.
  unsigned char* foreign_view() {
    auto other = SharedChannel::attach(parent->fd());
    EXPECT_TRUE(other) << (other ? "" : other.error());
    views.push_back(std::move(*other));
    return views.back()->mapping();
  }
  std::vector<std::unique_ptr<SharedChannel>> views;
};

std::string body_of(std::size_t n, char seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 7);
  return s;
}

auto soon(std::chrono::milliseconds ms = 10s) { return Clock::now() + ms; }

class Wake : public ::testing::TestWithParam<bool> {};  // true: readers sleep at once

TEST_P(Wake, BodiesOfEverySizeEachWay) {
  Lanes l;
  if (GetParam()) {
    l.parent->set_spin(0ns);
    l.child->set_spin(0ns);
  }
  const std::size_t sizes[] = {0, 1, 4096, SharedChannel::kSlotBytes, SharedChannel::kSlotBytes + 1, 3u << 20};
  std::thread echo([&] {
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
      auto got = l.child->receive(l.sock[1], soon());
      ASSERT_TRUE(got) << got.error().text;
      std::string back = *got;
      std::reverse(back.begin(), back.end());
      if (GetParam()) std::this_thread::sleep_for(1ms);  // the parent is asleep by now
      ASSERT_TRUE(l.child->send(l.sock[1], back));
    }
  });
  for (std::size_t n : sizes) {
    const std::string body = body_of(n, static_cast<char>(n));
    ASSERT_TRUE(l.parent->send(l.sock[0], body)) << n;
    auto back = l.parent->receive(l.sock[0], soon());
    ASSERT_TRUE(back) << n << ": " << back.error().text;
    std::string expected = body;
    std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(*back, expected) << n;
  }
  echo.join();
}

// A body sent as pieces arrives as their join, taken split after the head asked (or all in the
// head when shorter), in the slot and, past the slot, on the socket.
TEST_P(Wake, PiecesAndSplitBodies) {
  Lanes l;
  if (GetParam()) {
    l.parent->set_spin(0ns);
    l.child->set_spin(0ns);
  }
  const std::size_t sizes[] = {0, 5, 4096, SharedChannel::kSlotBytes, 1u << 20};
  for (std::size_t n : sizes) {
    const std::string content = body_of(n, static_cast<char>(n + 3));
    const BodyPieces pieces{std::string("0123456789ab"), content, std::string("z")};
    const std::string joined = pieces.head + content + pieces.tail;
    std::thread child([&] { ASSERT_TRUE(l.child->send(l.sock[1], pieces)); });
    auto got = l.parent->receive_split(l.sock[0], soon(), 12);
    child.join();
    ASSERT_TRUE(got) << n << ": " << got.error().text;
    EXPECT_EQ(got->head, "0123456789ab") << n;
    EXPECT_TRUE(got->rest == joined.substr(12)) << n;
  }
  std::thread child([&] { ASSERT_TRUE(l.child->send(l.sock[1], std::string_view("short"))); });
  auto got = l.parent->receive_split(l.sock[0], soon(), 12);
  child.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->head, "short");
  EXPECT_EQ(got->rest, "");
}

// A body built in the slot: the content written in place through reserve(), then the head and
// tail around it by commit(), arrives as their join; one that would not fit is refused with
// nothing published, and the lane goes on in step.
TEST_P(Wake, BodiesBuiltInPlace) {
  Lanes l;
  if (GetParam()) {
    l.parent->set_spin(0ns);
    l.child->set_spin(0ns);
  }
  const std::string head = "0123456789ab", tail = "tail";
  const std::size_t room = SharedChannel::kSlotBytes - head.size();
  ASSERT_EQ(l.child->reserve(head.size()).size(), room);
  EXPECT_TRUE(l.child->reserve(SharedChannel::kSlotBytes).empty());
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{4096}, room - tail.size()}) {
    const std::string content = body_of(n, static_cast<char>(n + 5));
    std::thread child([&] {
      std::span<char> slot = l.child->reserve(head.size());
      std::memcpy(slot.data(), content.data(), n);
      ASSERT_TRUE(l.child->commit(l.sock[1], head, n, tail));
    });
    auto got = l.parent->receive_split(l.sock[0], soon(), head.size());
    child.join();
    ASSERT_TRUE(got) << n << ": " << got.error().text;
    EXPECT_EQ(got->head, head) << n;
    EXPECT_TRUE(got->rest == content + tail) << n;
  }
  for (std::size_t n : {room - tail.size() + 1, SharedChannel::kSlotBytes + 1}) {
    auto refused = l.child->commit(l.sock[1], head, n, tail);
    ASSERT_FALSE(refused) << n;
    EXPECT_EQ(refused.error().kind, IoError::Kind::Other) << n;
  }
  // Nothing was published: the next body is taken as the next one.
  std::thread child([&] { ASSERT_TRUE(l.child->send(l.sock[1], std::string_view("after"))); });
  auto after = l.parent->receive(l.sock[0], soon());
  child.join();
  ASSERT_TRUE(after) << after.error().text;
  EXPECT_EQ(*after, "after");
}

// Many exchanges with readers that sleep at once and writers that come at every moment: a lost
// wake-up would leave a reader asleep until its deadline.
TEST_P(Wake, NoWakeUpIsLost) {
  Lanes l;
  l.parent->set_spin(GetParam() ? 0ns : std::chrono::nanoseconds(2us));
  l.child->set_spin(0ns);
  constexpr int kRounds = 20000;
  std::thread echo([&] {
    for (int i = 0; i < kRounds; ++i) {
      auto got = l.child->receive(l.sock[1], soon(5s));
      ASSERT_TRUE(got) << i << ": " << got.error().text;
      for (int k = 0; k < (i % 5) * 50; ++k) __builtin_ia32_pause();
      ASSERT_TRUE(l.child->send(l.sock[1], *got));
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    const std::string body = (i % 997 == 0) ? body_of(SharedChannel::kSlotBytes + 10, 'b') : std::to_string(i);
    ASSERT_TRUE(l.parent->send(l.sock[0], body));
    auto back = l.parent->receive(l.sock[0], soon(5s));
    ASSERT_TRUE(back) << i << ": " << back.error().text;
    ASSERT_EQ(*back, body);
    for (int k = 0; k < (i % 3) * 80; ++k) __builtin_ia32_pause();
  }
  echo.join();
}

// Either end closing its socket ends the other's wait with end of stream, asleep or not.
TEST_P(Wake, TheEndOfEitherSide) {
  {
    Lanes l;
    if (GetParam()) l.parent->set_spin(0ns);
    std::thread dies([&] {
      std::this_thread::sleep_for(20ms);
      l.close_child_end();
    });
    auto r = l.parent->receive(l.sock[0], soon());
    dies.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, IoError::Kind::UnexpectedEof);
  }
  {
    Lanes l;
    if (GetParam()) l.child->set_spin(0ns);
    ASSERT_TRUE(l.parent->send(l.sock[0], "one"));
    EXPECT_EQ(*l.child->receive(l.sock[1], soon()), "one");
    ::close(l.sock[0]);
    l.sock[0] = -1;
    auto r = l.child->receive(l.sock[1], std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, IoError::Kind::UnexpectedEof);
  }
}

TEST_P(Wake, DeadlineEndsTheWait) {
  Lanes l;
  if (GetParam()) l.parent->set_spin(0ns);
  const auto begin = Clock::now();
  auto r = l.parent->receive(l.sock[0], begin + 100ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, IoError::Kind::TimedOut);
  EXPECT_GE(Clock::now() - begin, 100ms);
  EXPECT_LT(Clock::now() - begin, 5s);
}

INSTANTIATE_TEST_SUITE_P(SharedChannel, Wake, ::testing::Bool(),
                         [](const auto& info) { return info.param ? std::string("Sleeping") : std::string("Spinning"); });

// What a hostile child may write into the mapping: every case is a clean error, within the
// deadline, never an over-read or a crash.
TEST(SharedChannel, HostilePeer) {
  auto store32 = [](unsigned char* m, std::size_t at, std::uint32_t v) {
    std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(m + at)).store(v, std::memory_order_release);
  };
  auto store64 = [](unsigned char* m, std::size_t at, std::uint64_t v) {
    std::atomic_ref<std::uint64_t>(*reinterpret_cast<std::uint64_t*>(m + at)).store(v, std::memory_order_release);
  };
  const std::string doorbell(4, '\0');
  struct Case {
    const char* name;
    bool announce;  // set the lane's number and length
    std::uint64_t seq;
    std::uint32_t len;
    std::string on_socket;
    IoError::Kind kind;
  } cases[] = {
      {"a message number that skips one", true, 2, 4, doorbell, IoError::Kind::OutOfStep},
      {"a number going backwards", true, ~0ull, 4, doorbell, IoError::Kind::OutOfStep},
      {"a length beyond the slot", true, 1, SharedChannel::kSlotBytes + 1, doorbell, IoError::Kind::OutOfStep},
      {"a length near 4 GiB", true, 1, 0xFFFFFFF0u, doorbell, IoError::Kind::OutOfStep},
      {"a frame on the socket that nothing announced", false, 0, 0, std::string("\x08\0\0\0surprise", 12),
       IoError::Kind::OutOfStep},
      {"half a doorbell, then silence", false, 0, 0, std::string(2, '\0'), IoError::Kind::TimedOut},
      {"a frame announced on the socket that never comes", true, 1, SharedChannel::kOnSocket, doorbell,
       IoError::Kind::TimedOut},
  };
  for (const auto& c : cases) {
    for (bool asleep : {false, true}) {
      Lanes l;
      if (asleep) l.parent->set_spin(0ns);
      unsigned char* m = l.foreign_view();
      std::thread child([&] {
        if (asleep) std::this_thread::sleep_for(20ms);
        if (c.announce) {
          store32(m, kChildLaneLen, c.len);
          store64(m, kChildLaneSeq, c.seq);
        }
        ASSERT_EQ(::send(l.sock[1], c.on_socket.data(), c.on_socket.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(c.on_socket.size()));
      });
      const auto begin = Clock::now();
      auto r = l.parent->receive(l.sock[0], begin + 300ms);
      child.join();
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().kind, c.kind) << c.name << ": " << r.error().text;
      EXPECT_LT(Clock::now() - begin, 5s) << c.name;
    }
  }
  // A good first message, then the number set back to it: out of step, not taken twice.
  Lanes l;
  unsigned char* m = l.foreign_view();
  std::memcpy(m + kChildSlot, "okay", 4);
  store32(m, kChildLaneLen, 4);
  store64(m, kChildLaneSeq, 1);
  EXPECT_EQ(*l.parent->receive(l.sock[0], soon()), "okay");
  store64(m, kChildLaneSeq, 0);
  auto back = l.parent->receive(l.sock[0], soon(300ms));
  ASSERT_FALSE(back);
  EXPECT_EQ(back.error().kind, IoError::Kind::OutOfStep);
}

// A child that keeps changing the slot's bytes and length while the parent copies: each body is
// copied once, within the slot, and the decoder meets it as plain bytes.
TEST(SharedChannel, BytesChangingMidRead) {
  Lanes l;
  unsigned char* m = l.foreign_view();
  std::memset(m + kChildSlot, 0x41, SharedChannel::kSlotBytes);
  std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(m + kChildLaneLen)).store(4242);
  pid_t pid = ::fork();
  if (pid == 0) {
    // Another process, as a child is: it scribbles without end until it is killed.
    for (std::uint32_t i = 0;; ++i) {
      m[kChildSlot + (i * 2654435761u) % SharedChannel::kSlotBytes] = static_cast<unsigned char>(i);
      std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(m + kChildLaneLen))
          .store(i % 2 ? 4242 : SharedChannel::kSlotBytes, std::memory_order_relaxed);
    }
  }
  ASSERT_GT(pid, 0);
  for (std::uint64_t n = 1; n <= 2000; ++n) {
    std::atomic_ref<std::uint64_t>(*reinterpret_cast<std::uint64_t*>(m + kChildLaneSeq)).store(n, std::memory_order_release);
    auto body = l.parent->receive(l.sock[0], soon());
    ASSERT_TRUE(body) << body.error().text;
    EXPECT_TRUE(body->size() == 4242 || body->size() == SharedChannel::kSlotBytes) << body->size();
    (void)decode_body<FsOpResponse>(*body);
  }
  ::kill(pid, SIGKILL);
  int st = 0;
  ::waitpid(pid, &st, 0);
}

// The child maps only a memory file of the layout's size, sealed against resizing.
TEST(SharedChannel, AttachChecksTheMemoryFile) {
  auto plain = [](std::size_t size, unsigned seals) {
    int fd = ::memfd_create("t", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    if (seals) EXPECT_EQ(::fcntl(fd, F_ADD_SEALS, seals), 0);
    return fd;
  };
  struct Case {
    const char* name;
    int fd;
  } cases[] = {
      {"unsealed", plain(SharedChannel::mapping_bytes(), 0)},
      {"too small", plain(4096, F_SEAL_SHRINK | F_SEAL_GROW)},
      {"no layout mark", plain(SharedChannel::mapping_bytes(), F_SEAL_SHRINK | F_SEAL_GROW)},
      {"not a memory file", ::open("/dev/null", O_RDONLY | O_CLOEXEC)},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(SharedChannel::attach(c.fd)) << c.name;
    ::close(c.fd);
  }
  auto made = SharedChannel::create();
  ASSERT_TRUE(made);
  EXPECT_TRUE(SharedChannel::attach((*made)->fd()));
  // The seals hold: the child can neither cut the mapping short nor remove them.
  EXPECT_NE(::ftruncate((*made)->fd(), 4096), 0);
  EXPECT_NE(::fcntl((*made)->fd(), F_ADD_SEALS, F_SEAL_WRITE), 0);
  EXPECT_FALSE((*made)->child_ready());
  (*made)->other_side()->mark_child_ready();
  EXPECT_TRUE((*made)->child_ready());
}

}  // namespace
}  // namespace quillmere::executor
