// The bridge token: the secret the connector presents on every request to the bridge server, and
// the two places the connector and the program share (the editors' per-user plugins folder and
// the connector's folder inside it). The token lives in `bridge_token` in the connector folder
// only; it is read from disk on every call, so a removed file yields a fresh token next time.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::office_bridge {

inline constexpr std::string_view kConnectorGuid = "{92E223CA-A616-4DE4-9470-C06939A8B3AC}";

// <XDG data home>/onlyoffice/desktopeditors/sdkjs-plugins; none without an XDG data home
// (XDG_DATA_HOME when absolute, else $HOME/.local/share).
std::optional<std::filesystem::path> user_plugins_root();
std::optional<std::filesystem::path> connector_dest();

// Reads the token, or makes one and stores it. The file is created whole, exclusively and with
// mode 0600 (owner only): two callers that find no file at once end with the same token, and
// nobody else on the machine can read it. None (with a warning) when it can be neither read nor
// stored.
std::optional<std::string> bridge_token();
// 64 lower-case hex digits from 32 bytes of /dev/urandom; none when the source fails.
std::optional<std::string> generate_token();

}  // namespace quillmere::office_bridge
