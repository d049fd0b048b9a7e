// The executor child: reads its Handshake, confines itself to the whitelist with Landlock while it
// is still single-threaded, acknowledges with the whitelist's snapshot, then answers one
// FsOpRequest after another until the parent closes the stream. It never serves unconfined.
#pragma once

#include "executor/file_ops.h"
#include "executor/protocol.h"
#include "executor/shared_channel.h"

namespace quillmere::executor {

// A read through the lanes is read straight into the answer's slot, after the answer's head, in
// a room that leaves this much beside the record's three texts (agent, session, path) for the
// rest of the record: the presence byte, the time, the texts' lengths, the snapshot, the
// operation, the decision and a reason, with a margin.
inline constexpr std::size_t kReadTailRoom = 128;

// 0 when the parent ended the conversation, 1 otherwise. Takes ownership of `fd`. A memory file
// that comes with the handshake is mapped as the shared lanes (shared_channel.h) before the
// confinement; without one, or when it cannot be mapped, every frame goes over the socket.
int run_with_stream(int fd);
// Answers requests until the parent closes the stream: through `lanes` when given, else frames on
// the socket alone.
IoResult<void> serve_loop(int fd, const ExecutorState& state, SharedChannel* lanes = nullptr);

}  // namespace quillmere::executor
