// The bridge's HTTP server on 127.0.0.1:47810 under /qm-bridge/: routing, the token check every
// request but the public ping must pass, the CORS answers, and the routes of the command loop
// (the event stream, results, hello) and of the user's hand-offs (send-to-chat, copy-path).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/app_handle.h"
#include "base/result.h"
#include "office_bridge/http_listener.h"

namespace quillmere::office_bridge {

// Starts the listener once per process on `port`; a second call does nothing. A bind failure is
// logged and leaves the bridge off for the life of the process.
void start_server(app::AppHandlePtr app, std::uint16_t port);
// The port the running server listens on, 0 when none.
std::uint16_t server_port();
// Stops the listener and every open stream (exit, tests). A later start_server starts again.
void stop_server();

void handle_request(HttpExchange& exchange, const app::AppHandlePtr& app);

bool request_authorized(const HttpExchange& exchange, const std::optional<std::string>& query);
bool constant_time_eq(std::string_view a, std::string_view b);
// No Origin, "null", or exactly http://localhost or http://127.0.0.1 with an optional port: the
// scheme, host and port are compared whole, so http://localhost.evil.example is not allowed.
bool origin_allowed(const std::optional<std::string>& origin);

void respond_json(HttpExchange& exchange, int status, const nlohmann::json& value);
void respond_error(HttpExchange& exchange, int status, std::string_view text);
void respond_preflight(HttpExchange& exchange);

// The body of a POST route under its cap, parsed as JSON; on failure the answer has been sent
// (413 with `too_large_text`, 400 "unreadable body" or "invalid JSON") and none comes back.
std::optional<nlohmann::json> read_json_body(HttpExchange& exchange, std::optional<std::uint64_t> cap,
                                             std::string_view too_large_text);

// The routes of the command loop.
void handle_commands_stream(HttpExchange& exchange, const std::optional<std::string>& query,
                            const app::AppHandlePtr& app);
void handle_results(HttpExchange& exchange);
void handle_hello(HttpExchange& exchange, const app::AppHandlePtr& app);
// The user's hand-offs (send_to_chat.cpp).
void handle_send_to_chat(HttpExchange& exchange, const app::AppHandlePtr& app);
void handle_copy_path(HttpExchange& exchange, const app::AppHandlePtr& app);

inline constexpr std::uint64_t kHelloCap = 4096;
inline constexpr std::uint64_t kResultsCap = 262144;
inline constexpr std::uint64_t kSendToChatCap = 16384;
// The copy-path body holds an id and a flag; it gets a cap like every other route.
inline constexpr std::uint64_t kCopyPathCap = 4096;
inline constexpr std::string_view kStreamHead =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
    "Access-Control-Allow-Origin: *\r\nConnection: close\r\n\r\n";

}  // namespace quillmere::office_bridge
