// A shared-memory lane each way beside an executor's socket, so that a request and its answer
// cross without a system call when both ends are awake.
//
// The parent makes a memory file (sealed against shrinking and growing, so the child cannot cut
// the mapping from under it), hands it to the child with the handshake and maps it; the child maps
// it too and marks it ready before its acknowledgement. Each direction has one slot: the writer
// copies a frame's body in, stores its length, then publishes it by counting it in the lane's
// sequence number (release); the reader, which keeps its own count, takes the body when the
// number is exactly one more (acquire) and copies it out, reading the length once and bounding it
// by the slot, before anything parses it. A body larger than the slot travels on the socket as a
// frame, announced in the lane by a length of kOnSocket. The conversation is one request, then
// its answer, so a slot is never written again before its reader took it.
//
// Waking: a reader asks the sequence number for a short while, then marks itself sleeping and
// sleeps in poll() on the socket. A writer that sees the mark after publishing sends a doorbell,
// an empty frame (a body of length 0 is never a message). Both sides store, then fence
// (sequentially consistent), then load: the reader its mark and then the number, the writer the
// number and then the mark, so at least one of them sees the other and no wake-up is lost. A
// sleeping reader still sees the peer close the socket, as before.
//
// The peer is not trusted: a number that is not the next one, a length beyond the slot, or data
// on the socket that nothing announced is an error of kind OutOfStep, never a crash, an over-read
// or a wait past the deadline.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "executor/protocol.h"

namespace quillmere::executor {

class SharedChannel {
 public:
  enum class Side { Parent, Child };
  static constexpr std::size_t kSlotBytes = 256 * 1024;
  static constexpr std::uint32_t kOnSocket = 0xFFFFFFFFu;

  // The parent's end: a new sealed memory file, mapped. `fd()` is what the child is given.
  static Result<std::unique_ptr<SharedChannel>> create();
  // The child's end over the memory file `fd` it was given (its size and seals are checked; the
  // descriptor stays the caller's).
  static Result<std::unique_ptr<SharedChannel>> attach(int fd);
  ~SharedChannel();
  SharedChannel(const SharedChannel&) = delete;
  SharedChannel& operator=(const SharedChannel&) = delete;

  int fd() const { return fd_; }
  // Closes the memory file; the mapping stays.
  void close_fd();
  // The child's mark, set before its acknowledgement; the parent uses the lanes only when set.
  void mark_child_ready();
  bool child_ready() const;

  // One body to the peer: in the slot when it fits, else as a frame on `sock`.
  IoResult<void> send(int sock, std::string_view body);
  // The same with the body as pieces, each copied into the slot (or sent) where it belongs.
  IoResult<void> send(int sock, const BodyPieces& body);
  // A body built in the slot itself: `reserve(at)` is the slot's room after the body's first
  // `at` bytes, where a piece is written in place (a file read straight into it); `commit` then
  // writes `head` before the `content` bytes written there and `tail` after them, and publishes
  // the body as `send` does. A body that does not fit the slot is refused (kind Other) and
  // nothing is published: the caller sends it the usual way.
  std::span<char> reserve(std::size_t at);
  IoResult<void> commit(int sock, std::string_view head, std::size_t content, std::string_view tail);
  // The peer's next body; `deadline` bounds the whole wait.
  IoResult<std::string> receive(int sock, std::optional<std::chrono::steady_clock::time_point> deadline);
  // The same, copied out of the slot in two parts: its first `head` bytes and the rest.
  IoResult<SplitBody> receive_split(int sock, std::optional<std::chrono::steady_clock::time_point> deadline,
                                    std::size_t head);

  // How long `receive` asks the lane before it sleeps (tests set 0 to force the sleeping path).
  void set_spin(std::chrono::nanoseconds spin) { spin_ = spin; }
  // The other side over the same mapping, for a peer in this process (tests).
  std::unique_ptr<SharedChannel> other_side() const;

  // The raw mapping (tests play a hostile peer through it).
  unsigned char* mapping() const { return base_; }
  static std::size_t mapping_bytes();

 private:
  struct Mapping;
  SharedChannel(std::shared_ptr<Mapping> map, Side side, int fd);
  // Publishes the `size` bytes in this side's slot, waking a sleeping reader.
  IoResult<void> publish(int sock, std::size_t size);

  std::shared_ptr<Mapping> map_;
  unsigned char* base_;
  Side side_;
  int fd_;
  std::uint64_t sent_ = 0;      // bodies this side published
  std::uint64_t received_ = 0;  // bodies this side took
  std::chrono::nanoseconds spin_;
};

}  // namespace quillmere::executor
