/*
 * Turns a path with its query and a key into an open WebSocket connection, and writes log lines
 * for the streams. Base, address and key are checked in that order, each failure returning before
 * websocket::connect is reached. The caller owns the connection it gets.
 */
#include "elevenlabs_api/socket.h"

#include <cstdio>

#include <fmt/format.h>

#include "elevenlabs_api/calls.h"

namespace quillmere::elevenlabs_api {

Result<std::unique_ptr<websocket::Connection>> connect_socket(std::string_view target, const std::string& key,
                                                               std::chrono::milliseconds connect_timeout,
                                                               std::size_t send_queue) {
  auto base = el_ws_base();
  if (!base) return fail(fmt::format("the ws request build failed: {}", base.error()));
  websocket::ClientOptions options;
  options.url = *base + std::string(target);
  // The parsed form is dropped; parsing here only lets a malformed address be reported as a build
  // failure instead of a connect failure.
  if (auto url = websocket::parse_url(options.url); !url)
    return fail(fmt::format("the ws request build failed: {}", url.error().message));
  // A line break inside the key could otherwise end the header early and start another.
  if (!header_value_ok(key)) return fail(std::string("the key header build failed: the key holds a control character"));
  options.headers = {{"xi-api-key", key}};
  options.connect_timeout = connect_timeout;
  options.limits.send_queue = send_queue;
  auto conn = websocket::connect(options);
  if (!conn) return fail(fmt::format("the ws connect failed: {}", conn.error().message));
  return std::move(*conn);
}

void qm_log(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace quillmere::elevenlabs_api
