// Opening one of the remote voice service's WebSocket streams (read-aloud, realtime transcription,
// dialogue): the address from el_ws_base and the stream's own path and query, the key in the
// `xi-api-key` header.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "utils/result.h"
#include "websocket/connection.h"
#include "websocket/socket_sessions.h"

namespace quillmere::elevenlabs_api {

// Connects to `target` (the path and query after the socket base) within `connect_timeout`, with
// a send queue of `send_queue` messages. Failures, as the streams' open commands give them: "the
// ws request build failed: {why}" (no usable base, or an address that does not parse), "the key
// header build failed: the key holds a control character", "the ws connect failed: {why}".
Result<std::unique_ptr<websocket::Connection>> connect_socket(std::string_view target, const std::string& key,
                                                               std::chrono::milliseconds connect_timeout,
                                                               std::size_t send_queue);

// The page's send on one of these streams: queues `command` for the session `id` of `registry` (a
// websocket::SessionRegistry), waiting for room while the session's thread runs. Failures, as the
// streams' send commands give them: "the session's socket is gone" (no session has the id), "the
// session's socket task is gone" (its thread has ended).
template <class Registry, class Command>
Status send_to_session(Registry& registry, const std::string& id, Command command) {
  auto session = registry.get(id);
  if (!session) return fail(std::string("the session's socket is gone"));
  if (session->queue.push(std::move(command), true) == websocket::Push::kGone)
    return fail(std::string("the session's socket task is gone"));
  return {};
}

// One line of a stream's log on standard output, flushed at once.
void qm_log(const std::string& line);

}  // namespace quillmere::elevenlabs_api
