#include "executor/child.h"

#include <unistd.h>

#include <span>

#include <fmt/core.h>

#include "executor/landlock.h"

namespace quillmere::executor {

IoResult<void> serve_loop(int fd, const ExecutorState& state, SharedChannel* lanes) {
  for (;;) {
    auto body = lanes ? lanes->receive(fd, std::nullopt) : read_frame(fd, std::nullopt);
    if (!body) {
      if (body.error().kind == IoError::Kind::UnexpectedEof) return {};
      return std::unexpected(body.error());
    }
    auto req = decode_body<FsOpRequest>(*body);
    if (!req) return std::unexpected(IoError{IoError::Kind::Other, req.error()});
    // A read through the lanes goes straight into the answer's slot, after the answer's head and
    // with room left for its record: a file that fits is never copied in this process.
    ReadRoom room;
    if (lanes && std::holds_alternative<op::Read>(req->op)) {
      const std::span<char> slot = lanes->reserve(kAnswerHeadBytes);
      const std::size_t tail = kReadTailRoom + state.agent_id.size() + state.session_id.size() + fs_op_path(req->op).size();
      if (slot.size() > tail) room = ReadRoom{slot.data(), slot.size() - tail, std::nullopt};
    }
    FsOpResponse resp = handle_request(state, std::move(*req), room.data ? &room : nullptr);
    if (room.used) {
      auto around = encode_read_answer_around(*room.used, resp.audit);
      if (!around) return std::unexpected(IoError{IoError::Kind::Other, around.error()});
      auto st = lanes->commit(fd, around->head, *room.used, around->tail);
      room.file = fsio::UniqueFd(-1);  // closed while the parent takes the answer
      if (st) continue;
      if (st.error().kind != IoError::Kind::Other) return st;
      // It did not fit after all: the content leaves the slot and goes the usual way.
      std::get<res::Read>(resp.result).data.assign(room.data, *room.used);
    }
    // A read's content goes from the answer straight into the lane or onto the socket.
    auto answer = encode_body_pieces(resp);
    if (!answer) return std::unexpected(IoError{IoError::Kind::Other, answer.error()});
    if (auto st = lanes ? lanes->send(fd, *answer) : write_frame(fd, *answer); !st) return st;
  }
}

int run_with_stream(int fd) {
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  int passed = -1;
  auto frame = read_frame_taking_fd(fd, &passed);
  fsio::UniqueFd lanes_fd(passed);
  auto hs = frame ? decode_body<Handshake>(*frame) : Result<Handshake>(fail(""));
  if (!frame || !hs) {
    fmt::print(stderr, "executor: handshake read failed: {}\n", frame ? hs.error() : frame.error().text);
    return 1;
  }
  // Mapped now, while nothing confines the child; the lanes are an optimisation, so a memory file
  // that cannot be used leaves the child on the socket alone.
  std::unique_ptr<SharedChannel> lanes;
  if (lanes_fd.get() >= 0)
    if (auto attached = SharedChannel::attach(lanes_fd.get())) lanes = std::move(*attached);
  lanes_fd = fsio::UniqueFd(-1);
  const SnapshotId snapshot = hs->whitelist.snapshot();
  Status confined = restrict_to_whitelist(hs->whitelist);
  if (confined && lanes) lanes->mark_child_ready();
  HandshakeAck ack{snapshot, confined.has_value(), confined ? std::nullopt : std::optional<std::string>(confined.error())};
  if (auto st = write_msg(fd, ack); !st) {
    fmt::print(stderr, "executor: ack write failed: {}\n", st.error().text);
    return 1;
  }
  if (!confined) {
    fmt::print(stderr, "executor: restrict failed: {}\n", confined.error());
    return 1;
  }
  ExecutorState state{std::move(hs->agent_id), std::move(hs->session_id), std::move(hs->whitelist), snapshot};
  if (auto st = serve_loop(fd, state, lanes.get()); !st) {
    fmt::print(stderr, "executor: serve ended: {}\n", st.error().text);
    return 1;
  }
  return 0;
}

}  // namespace quillmere::executor
