/*
 * Moves message bodies between a parent and its child through a shared memory file, with a socket
 * beside it for bodies too large for a slot and for waking a sleeping reader. create() makes and
 * maps the file on the parent's side, attach() checks and maps it on the child's, and both ends
 * then run the same code, with side_ choosing the lane to write and the lane to read. A body goes
 * in through send(), or through reserve() and commit(), and becomes visible when the lane's
 * sequence number rises; receive_split() waits for that number and copies the body out. The
 * private counts sent_ and received_ start at zero, like the words of a new file, and have to
 * advance in step with them.
 */
#include "executor/shared_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace quillmere::executor {

namespace {

// The layout of the mapping: a page of control words, then the slot of each lane. Lane 0 carries
// the parent's bodies to the child, lane 1 the child's to the parent. A lane's sequence number and
// length share a cache line; its reader's sleeping mark has a line of its own.
constexpr std::size_t kMagicAt = 0;
constexpr std::size_t kReadyAt = 4;
// Lane 0 has its number at 64, its length at 72 and its sleeping mark at 128; lane 1 has them at
// 192, 200 and 256. The number is a 64-bit atomic, so its offset must stay a multiple of 8.
constexpr std::size_t kLaneAt = 64;
constexpr std::size_t kLaneStride = 128;
constexpr std::size_t kSeqOffset = 0;
constexpr std::size_t kLenOffset = 8;
constexpr std::size_t kSleepingOffset = 64;
constexpr std::size_t kSlotsAt = 4096;
constexpr std::uint32_t kMagic = 0x51534331;  // the layout's version
constexpr std::uint32_t kReady = 0x52454459;
constexpr unsigned kSeals = F_SEAL_SHRINK | F_SEAL_GROW;

IoError out_of_step(std::string text) { return IoError{IoError::Kind::OutOfStep, std::move(text)}; }

// What a sleeping reader found on the socket once the doorbells were taken: nothing, the start of
// a frame, or the first bytes of what may be a doorbell or a frame.
enum class Pending { Nothing, Frame, Partial };

// Takes every doorbell (empty frame) waiting on the socket; stops at anything else, which is left
// there. The peer's end of the stream, or an error, is returned as such.
IoResult<Pending> take_doorbells(int sock) {
  for (;;) {
    unsigned char head[4];
    // Peeking leaves the bytes queued, so a real frame can still be read whole, header included,
    // by whoever takes it.
    ssize_t n = ::recv(sock, head, sizeof head, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return Pending::Nothing;
      return std::unexpected(IoError{IoError::Kind::Os, os_error_text(errno)});
    }
    if (n == 0) return std::unexpected(IoError{IoError::Kind::UnexpectedEof, "failed to fill whole buffer"});
    bool zero = true;
    for (ssize_t i = 0; i < n; ++i) zero = zero && head[i] == 0;
    if (!zero) return Pending::Frame;
    if (n < 4) return Pending::Partial;
    // Removes the four zero bytes just peeked, then looks again, as several doorbells may have
    // queued up.
    while (::recv(sock, head, sizeof head, MSG_DONTWAIT) < 0 && errno == EINTR) {
    }
  }
}

}  // namespace

// Shared by the channels made over one mapping (see other_side()); the memory is unmapped when the
// last of them goes.
struct SharedChannel::Mapping {
  unsigned char* base = nullptr;
  ~Mapping() {
    if (base) ::munmap(base, mapping_bytes());
  }
};

std::size_t SharedChannel::mapping_bytes() { return kSlotsAt + 2 * kSlotBytes; }

namespace {

template <class T>
std::atomic_ref<T> word(unsigned char* base, std::size_t at) {
  return std::atomic_ref<T>(*reinterpret_cast<T*>(base + at));
}
std::size_t lane_at(int lane) { return kLaneAt + static_cast<std::size_t>(lane) * kLaneStride; }
unsigned char* slot(unsigned char* base, int lane) { return base + kSlotsAt + static_cast<std::size_t>(lane) * SharedChannel::kSlotBytes; }

}  // namespace

SharedChannel::SharedChannel(std::shared_ptr<Mapping> map, Side side, int fd)
    : map_(std::move(map)), base_(map_->base), side_(side), fd_(fd), spin_(std::chrono::microseconds(50)) {}

SharedChannel::~SharedChannel() { close_fd(); }

void SharedChannel::close_fd() {
  if (fd_ >= 0) ::close(fd_);
  // Forgetting the number makes a second call, or the destructor after it, do nothing instead of
  // closing a descriptor that has since been reused.
  fd_ = -1;
}

Result<std::unique_ptr<SharedChannel>> SharedChannel::create() {
  int fd = ::memfd_create("quillmere-executor-lanes", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return fail("memfd_create: " + os_error_text(errno));
  auto give_up = [fd](const char* what) -> Result<std::unique_ptr<SharedChannel>> {
    // close() may change errno, so the cause is saved first.
    const int err = errno;
    ::close(fd);
    return fail(fmt::format("{}: {}", what, os_error_text(err)));
  };
  if (::ftruncate(fd, static_cast<off_t>(mapping_bytes())) != 0) return give_up("ftruncate");
  // The size has to be set before this, since the grow seal would refuse ftruncate(). F_SEAL_SEAL
  // then stops further seals from being added.
  if (::fcntl(fd, F_ADD_SEALS, kSeals | F_SEAL_SEAL) != 0) return give_up("sealing");
  void* base = ::mmap(nullptr, mapping_bytes(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (base == MAP_FAILED) return give_up("mmap");
  auto map = std::make_shared<Mapping>();
  map->base = static_cast<unsigned char*>(base);
  word<std::uint32_t>(map->base, kMagicAt).store(kMagic, std::memory_order_release);
  return std::unique_ptr<SharedChannel>(new SharedChannel(std::move(map), Side::Parent, fd));
}

Result<std::unique_ptr<SharedChannel>> SharedChannel::attach(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail("fstat: " + os_error_text(errno));
  // Checked before mapping, because touching a page beyond the file's end raises SIGBUS. The seals
  // checked next keep the size from changing afterwards.
  if (!S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) != mapping_bytes())
    return fail("the shared lanes have the wrong size");
  const int seals = ::fcntl(fd, F_GET_SEALS);
  if (seals < 0 || (static_cast<unsigned>(seals) & kSeals) != kSeals) return fail("the shared lanes are not sealed");
  void* base = ::mmap(nullptr, mapping_bytes(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (base == MAP_FAILED) return fail("mmap: " + os_error_text(errno));
  auto map = std::make_shared<Mapping>();
  map->base = static_cast<unsigned char*>(base);
  if (word<std::uint32_t>(map->base, kMagicAt).load(std::memory_order_acquire) != kMagic)
    return fail("the shared lanes have another layout");
  // With -1 here this channel never closes the descriptor, which stays with the caller.
  return std::unique_ptr<SharedChannel>(new SharedChannel(std::move(map), Side::Child, -1));
}

// The new side counts from zero, so it has to be made before bodies have passed: if a lane already
// stands at 2, its first receive expects 1 and fails as out of step.
std::unique_ptr<SharedChannel> SharedChannel::other_side() const {
  return std::unique_ptr<SharedChannel>(
      new SharedChannel(map_, side_ == Side::Parent ? Side::Child : Side::Parent, -1));
}

void SharedChannel::mark_child_ready() { word<std::uint32_t>(base_, kReadyAt).store(kReady, std::memory_order_release); }

bool SharedChannel::child_ready() const {
  return word<std::uint32_t>(base_, kReadyAt).load(std::memory_order_acquire) == kReady;
}

IoResult<void> SharedChannel::send(int sock, std::string_view body) { return send(sock, BodyPieces{{}, body, {}}); }

IoResult<void> SharedChannel::send(int sock, const BodyPieces& body) {
  const std::size_t size = body.size();
  if (size > kMaxFrameBody)
    return std::unexpected(IoError{IoError::Kind::Other, fmt::format("frame body of {} bytes exceeds the limit of {}",
                                                                      size, kMaxFrameBody)});
  const int lane = side_ == Side::Parent ? 0 : 1;
  const std::size_t at = lane_at(lane);
  if (size <= kSlotBytes) {
    unsigned char* to = slot(base_, lane);
    // Lays the pieces end to end. Empty ones are skipped because their data pointer may be null,
    // which memcpy does not allow even for zero bytes.
    for (std::string_view piece : {std::string_view(body.head), body.content, std::string_view(body.tail)}) {
      if (!piece.empty()) std::memcpy(to, piece.data(), piece.size());
      to += piece.size();
    }
    return publish(sock, size);
  }
  // Announced before the frame is written: a reader woken by the frame must find the new number,
  // or it would report a frame out of turn. The release store of the number also makes this
  // relaxed length visible with it.
  word<std::uint32_t>(base_, at + kLenOffset).store(kOnSocket, std::memory_order_relaxed);
  word<std::uint64_t>(base_, at + kSeqOffset).store(++sent_, std::memory_order_release);
  // A frame on the socket wakes a sleeping reader by itself.
  return write_frame(sock, body);
}

std::span<char> SharedChannel::reserve(std::size_t at) {
  char* from = reinterpret_cast<char*>(slot(base_, side_ == Side::Parent ? 0 : 1));
  // With at = 100 the span has 262144 - 100 = 262044 bytes. The head later given to commit() must
  // be exactly that long, since commit() takes the content to begin where the head ends.
  if (at >= kSlotBytes) return {};
  return {from + at, kSlotBytes - at};
}

IoResult<void> SharedChannel::commit(int sock, std::string_view head, std::size_t content, std::string_view tail) {
  // Testing content first keeps the subtraction from wrapping below zero. For a content of 262000
  // bytes, head and tail may share the remaining 144.
  if (content > kSlotBytes || head.size() + tail.size() > kSlotBytes - content)
    return std::unexpected(IoError{IoError::Kind::Other, "the body does not fit the shared lane"});
  unsigned char* to = slot(base_, side_ == Side::Parent ? 0 : 1);
  if (!head.empty()) std::memcpy(to, head.data(), head.size());
  if (!tail.empty()) std::memcpy(to + head.size() + content, tail.data(), tail.size());
  return publish(sock, head.size() + content + tail.size());
}

IoResult<void> SharedChannel::publish(int sock, std::size_t size) {
  const std::size_t at = lane_at(side_ == Side::Parent ? 0 : 1);
  word<std::uint32_t>(base_, at + kLenOffset).store(static_cast<std::uint32_t>(size), std::memory_order_relaxed);
  word<std::uint64_t>(base_, at + kSeqOffset).store(++sent_, std::memory_order_release);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  // An awake reader finds the number by itself, so no system call is made here.
  if (word<std::uint32_t>(base_, at + kSleepingOffset).load(std::memory_order_relaxed) == 0) return {};
  // The doorbell. A full socket already holds bytes that will wake the reader.
  static constexpr char kDoorbell[4] = {0, 0, 0, 0};
  std::size_t done = 0;
  while (done < sizeof kDoorbell) {
    // Only the first attempt may give up on a full socket. Once part of the doorbell is out, the
    // rest has to follow, blocking if need be, or the stray bytes would shift the start of the
    // next frame.
    ssize_t n = ::send(sock, kDoorbell + done, sizeof kDoorbell - done, MSG_NOSIGNAL | (done == 0 ? MSG_DONTWAIT : 0));
    if (n < 0) {
      if (errno == EINTR) continue;
      if (done == 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return {};
      return std::unexpected(IoError{IoError::Kind::Os, os_error_text(errno)});
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

IoResult<std::string> SharedChannel::receive(int sock, std::optional<std::chrono::steady_clock::time_point> deadline) {
  auto body = receive_split(sock, deadline, 0);
  if (!body) return std::unexpected(body.error());
  return std::move(body->rest);
}

IoResult<SplitBody> SharedChannel::receive_split(int sock, std::optional<std::chrono::steady_clock::time_point> deadline,
                                                 std::size_t head) {
  const int lane = side_ == Side::Parent ? 1 : 0;
  const std::size_t at = lane_at(lane);
  auto seq = word<std::uint64_t>(base_, at + kSeqOffset);
  auto sleeping = word<std::uint32_t>(base_, at + kSleepingOffset);

  // The published body, copied out: its number must be the next one, its length is read once,
  // each byte is copied once.
  auto take = [&](std::uint64_t number) -> IoResult<SplitBody> {
    if (number != received_ + 1)
      return std::unexpected(out_of_step(fmt::format("the executor's shared lane is out of step (message {} after {})",
                                                     number, received_)));
    received_ = number;
    const std::uint32_t len = word<std::uint32_t>(base_, at + kLenOffset).load(std::memory_order_relaxed);
    if (len == kOnSocket) {
      // A doorbell can be left over when the reader saw the number just after marking itself
      // sleeping and so never drained the socket. It then lies ahead of the announced frame.
      for (;;) {
        auto frame = read_frame_split(sock, deadline, head);
        if (!frame) return frame;
        // An empty frame is a doorbell that was not needed.
        if (!frame->head.empty() || !frame->rest.empty()) return frame;
      }
    }
    // The check and the copies use the same local len, so a peer changing the shared word
    // meanwhile cannot move the bound.
    if (len > kSlotBytes)
      return std::unexpected(out_of_step(fmt::format("the executor's shared lane announced {} bytes", len)));
    const char* from = reinterpret_cast<const char*>(slot(base_, lane));
    // A body shorter than head goes wholly into the first part: with head 100, a length of 60
    // gives 60 and 0 bytes, a length of 300 gives 100 and 200.
    const std::size_t h = std::min<std::size_t>(head, len);
    return SplitBody{std::string(from, h), std::string(from + h, len - h)};
  };

  const auto start = std::chrono::steady_clock::now();
  auto spin_until = start + spin_;
  if (deadline && *deadline < spin_until) spin_until = *deadline;
  for (unsigned i = 0;; ++i) {
    const std::uint64_t number = seq.load(std::memory_order_acquire);
    // Comes before the clock is consulted, so a body already in the slot is taken even if the
    // deadline has passed.
    if (number != received_) return take(number);
    // Reads the clock once in 16 rounds to keep the loop cheap.
    if ((i & 15) == 15 && std::chrono::steady_clock::now() >= spin_until) break;
    if (spin_.count() <= 0) break;
    __builtin_ia32_pause();
  }
  for (;;) {
    sleeping.store(1, std::memory_order_seq_cst);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    // This second look is needed: a body published after the last spin but before the mark brings
    // no doorbell, and sleeping on it would last until the deadline.
    std::uint64_t number = seq.load(std::memory_order_acquire);
    if (number != received_) {
      sleeping.store(0, std::memory_order_relaxed);
      return take(number);
    }
    auto woke = wait_readable(sock, deadline);
    sleeping.store(0, std::memory_order_relaxed);
    if (!woke) return std::unexpected(woke.error());
    // Doorbells left queued would make the next poll return at once with nothing new.
    auto pending = take_doorbells(sock);
    if (!pending) return std::unexpected(pending.error());
    number = seq.load(std::memory_order_acquire);
    // Tested before the socket's state is judged, because an announced large frame also shows up
    // as Frame, or as Partial when its first bytes are zero. take() then reads it from the socket,
    // where it was only peeked at.
    if (number != received_) return take(number);
    if (*pending == Pending::Frame)
      return std::unexpected(out_of_step("a frame arrived on the executor socket out of turn"));
    if (*pending == Pending::Partial) {
      // The first bytes of a doorbell: the rest follows at once from a peer in step.
      auto frame = read_frame(sock, deadline);
      if (!frame) return std::unexpected(frame.error());
      // An empty frame completes the doorbell; the loop then marks itself sleeping again and looks
      // for the number once more.
      if (!frame->empty()) return std::unexpected(out_of_step("a frame arrived on the executor socket out of turn"));
    }
  }
}

}  // namespace quillmere::executor
