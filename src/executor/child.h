// The executor child: reads its Handshake, confines itself to the whitelist with Landlock while it
// is still single-threaded, acknowledges with the whitelist's snapshot, then answers one
// FsOpRequest after another until the parent closes the stream. It never serves unconfined.
#pragma once

#include "executor/file_ops.h"
#include "executor/protocol.h"

namespace quillmere::executor {

// 0 when the parent ended the conversation, 1 otherwise. Takes ownership of `fd`.
int run_with_stream(int fd);
IoResult<void> serve_loop(int fd, const ExecutorState& state);

}  // namespace quillmere::executor
