// The stand-ins a mirroring start needs beside the adb server: the host of the mirroring server's
// archive with the settings that name it, a phone on USB as the adb server's script, and a
// workspace holding a debug build's APK.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "device_stream/server_jar.h"
#include "support/loopback_http.h"
#include "support/temp_dir.h"

namespace quillmere::testing {

// A loopback server answering every request with the archive's bytes, and the mirroring settings
// (<data>/user/settings/device_mirror.json) naming it: {base}/server, the archive's SHA-256, the
// stand-in server's class org.example.Mirror and the tunnel's socket prefix.
class MirrorServerHost {
 public:
  explicit MirrorServerHost(const TempDataDir& data, std::string archive = "a stand-in server archive")
      : settings_(data.data() / "user" / "settings" / "device_mirror.json"), archive_(std::move(archive)) {
    std::filesystem::create_directories(settings_.parent_path());
    write_settings();
  }

  // (Re)writes the settings with `socket_prefix` as the tunnel's.
  void write_settings(std::string_view socket_prefix = "mirror_") const {
    write_file(settings_, nlohmann::json{{"server_url", server_.base_url() + "/server"},
                                         {"server_sha256", device_stream::sha256_hex(archive_)},
                                         {"server_class", "org.example.Mirror"},
                                         {"socket_prefix", socket_prefix}}
                              .dump());
  }

 private:
  std::filesystem::path settings_;
  std::string archive_;
  LoopbackHttpServer server_{[this](const RecordedRequest&) {
    Reply r;
    r.pieces = {{std::chrono::milliseconds(0), archive_}};
    return r;
  }};
};

// The adb server's script for one phone on USB (`devices_line` as adb lists it) that wakes, launches
// com.example.app and streams as `mirror` says.
inline nlohmann::json usb_phone_script(const std::string& devices_line, nlohmann::json mirror) {
  return {{"devices", devices_line},
          {"shell",
           {{"input keyevent KEYCODE_WAKEUP", ""},
            {"monkey -p com.example.app -c android.intent.category.LAUNCHER 1", "Events injected: 1\n"}}},
          {"mirror", std::move(mirror)}};
}

// A debug build of com.example.app (version code 3) in the workspace `ws`: its output metadata
// and the APK with `apk` as its bytes.
inline void write_debug_build(const std::filesystem::path& ws, const std::string& apk) {
  std::filesystem::create_directories(ws / "out/apk/debug");
  write_file(ws / "out/apk/debug/output-metadata.json",
             R"({"applicationId":"com.example.app","elements":[{"outputFile":"app-debug.apk","versionCode":3}]})");
  write_file(ws / "out/apk/debug/app-debug.apk", apk);
}

}  // namespace quillmere::testing
