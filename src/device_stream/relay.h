// The viewers' loopback WebSocket of one stream session: "ws://127.0.0.1:<port>/<token>". Only a
// request whose path is "/" and the session's token is upgraded (any other gets 403, nothing
// else of the request counts); an upgrade has a time-limit; at most kMaxViewers connections per
// session. Each viewer gets the stored video size and codec configuration first, then every view
// message as one binary message; its binary messages are input frames. A viewer that falls
// kClientQueueMessages behind is cut off, the others lose nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quillmere::device_stream {

struct SessionState;

inline constexpr std::size_t kMaxViewers = 8;

std::string ws_endpoint(std::uint16_t port, std::string_view token);
// True exactly when the target's path (without its query) is "/" + token.
bool token_ok(std::string_view target, std::string_view token);

class Relay;
// Listens on 127.0.0.1 with a free port for the session; its port.
Result<std::pair<std::shared_ptr<Relay>, std::uint16_t>> start_relay(const std::shared_ptr<SessionState>& state,
                                                                      std::string token);
// Stops accepting (the connections end as the session marks its viewers ended).
void stop_relay(std::shared_ptr<Relay>& relay);

}  // namespace quillmere::device_stream
