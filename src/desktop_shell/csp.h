// The content-security policy of the application's pages, and its assembly with script hashes.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace quillmere::desktop_shell {

// The policy of the built application.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' asset: http://asset.localhost data: blob: https:; "
    "media-src 'self' asset: http://asset.localhost data: blob:; font-src 'self' data:; "
    "connect-src 'self' ipc: http://ipc.localhost asset: http://asset.localhost http://127.0.0.1:* "
    "http://localhost:* ws://127.0.0.1:* ws://localhost:*; worker-src 'self' blob:; "
    "frame-src http: https: asset: http://asset.localhost";

// The policy while the front end is served by its development server.
inline constexpr std::string_view kDevContentSecurityPolicy =
    "default-src 'self'; script-src 'self' http://localhost:5173; "
    "style-src 'self' 'unsafe-inline' http://localhost:5173; "
    "img-src 'self' asset: http://asset.localhost data: blob: https: http://localhost:5173; "
    "media-src 'self' asset: http://asset.localhost data: blob:; font-src 'self' data:; "
    "connect-src 'self' ipc: http://ipc.localhost asset: http://asset.localhost http://127.0.0.1:* "
    "http://localhost:* ws://127.0.0.1:* ws://localhost:* ws://localhost:5173; "
    "worker-src 'self' blob:; frame-src http: https: asset: http://asset.localhost";

// `policy` with each source of the two lists appended, in order, to its script-src directive.
// When the policy has no script-src, one is added with the sources of default-src (the directive
// it falls back to) followed by the new ones. Sources already in the directive are not repeated.
std::string policy_with_script_sources(std::string_view policy, std::span<const std::string_view> first,
                                       std::span<const std::string_view> second = {});

}  // namespace quillmere::desktop_shell
