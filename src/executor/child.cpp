#include "executor/child.h"

#include <unistd.h>

#include <fmt/core.h>

#include "executor/landlock.h"

namespace quillmere::executor {

IoResult<void> serve_loop(int fd, const ExecutorState& state) {
  for (;;) {
    auto req = read_msg<FsOpRequest>(fd);
    if (!req) {
      if (req.error().kind == IoError::Kind::UnexpectedEof) return {};
      return std::unexpected(req.error());
    }
    FsOpResponse resp = handle_request(state, std::move(*req));
    if (auto st = write_msg(fd, resp); !st) return st;
  }
}

int run_with_stream(int fd) {
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  auto hs = read_msg<Handshake>(fd);
  if (!hs) {
    fmt::print(stderr, "executor: handshake read failed: {}\n", hs.error().text);
    return 1;
  }
  const SnapshotId snapshot = hs->whitelist.snapshot();
  Status confined = restrict_to_whitelist(hs->whitelist);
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
  if (auto st = serve_loop(fd, state); !st) {
    fmt::print(stderr, "executor: serve ended: {}\n", st.error().text);
    return 1;
  }
  return 0;
}

}  // namespace quillmere::executor
