// The mirroring server the device runs (pushed by the stream session), kept as one verified copy
// in the program's Android SDK folder: <toolchains>/android-sdk/mirror-server-5.0.1.jar.
//
// Its download address, its SHA-256, its main class and the prefix of its device socket are the
// pin of one release; they cannot be had here, so they are settings of the user's
// (user/settings/device_mirror.json: server_url, server_sha256, server_class, socket_prefix) and
// an unset pin fails in words. A file is pushed only when its bytes match the digest: a download
// is hashed in memory before anything is written, and a mismatching one is never written.
#pragma once

#include <filesystem>
#include <string>

#include "base/result.h"

namespace quillmere::device_stream {

inline constexpr std::string_view kServerRelease = "5.0.1";

struct ServerPin {
  std::string url;
  std::string sha256;  // 64 lower-case hex digits
  std::string main_class;
  std::string socket_prefix;
};
// The pin read from the settings now (fields empty when unset or unreadable).
ServerPin server_pin();

Result<std::filesystem::path> server_jar_path();
// The path of a copy whose digest matches the pin, downloading it when missing or stale.
Result<std::filesystem::path> ensure_server_jar();
std::string sha256_hex(std::string_view bytes);

}  // namespace quillmere::device_stream
