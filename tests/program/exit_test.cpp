// The exit sequence: its steps in order, each unbuilt one naming in words what this build lacks,
// and no reaper line when nothing runs (a built step with nothing to stop says nothing).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "program/boot.h"
#include "app/log_capture.h"
#include "local_runtime/servers.h"
#include "support/temp_dir.h"

namespace quillmere::program {
namespace {

TEST(ExitSequence, StepsInOrderWithoutSignals) {
  quillmere::testing::LogCapture logs;
  exit_sequence();
  auto texts = logs.texts();
  // Steps 2 to 5 (the MCP sessions and live bridges, the command runs, the terminals, the local
  // models' downloads and servers) are built; step 1 is not yet.
  const int unbuilt[] = {1};
  ASSERT_EQ(texts.size(), std::size(unbuilt));
  for (std::size_t i = 0; i < std::size(unbuilt); ++i) {
    EXPECT_TRUE(texts[i].starts_with("exit step " + std::to_string(unbuilt[i]) + ": ")) << texts[i];
  }
  // The missing parts are named in words.
  static const std::regex missing(R"(skipped \(\D+ not part of this build\)$)");
  for (const auto& t : texts) {
    EXPECT_EQ(t.find("exit reaper"), std::string::npos);
    EXPECT_TRUE(std::regex_search(t, missing)) << t;
  }
}

// A model server still running at exit is ended by the exit sequence. The server is a stand-in
// that answers its health check on the port it is given.
TEST(ExitSequence, EndsTheLocalModelServers) {
  quillmere::testing::TempDataDir home;
  quillmere::testing::ScopedEnv variant("QUILLMERE_GPU_VARIANT", "cpu");
  auto server = home.root() / "stand-in-server";
  quillmere::testing::write_file(server, R"(#!/usr/bin/python3
import http.server, sys
port = int(sys.argv[sys.argv.index("--port") + 1])
class Health(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200); self.end_headers(); self.wfile.write(b'{"status":"ok"}')
    def log_message(self, *a): pass
http.server.HTTPServer(("127.0.0.1", port), Health).serve_forever()
)");
  ::chmod(server.c_str(), 0755);
  local_runtime::ServerStart start;
  start.resolve = [&](const std::filesystem::path&, std::string_view id) -> Result<local_runtime::ModelServerSpec> {
    return local_runtime::ModelServerSpec{std::string(id), home.root() / "w.gguf", std::nullopt, 8192, 1};
  };
  start.runtime = [&](const std::filesystem::path&) -> Result<std::filesystem::path> { return server; };
  start.report = [](auto...) {};
  auto port = local_runtime::model_servers().ensure_server_for("m", start);
  ASSERT_TRUE(port.has_value()) << port.error();
  pid_t pid = *local_runtime::model_servers().server_pid("m");

  quillmere::testing::LogCapture logs;
  exit_sequence();
  EXPECT_FALSE(local_runtime::model_servers().any_server_registered());
  EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid)));
  EXPECT_TRUE(logs.contains("[SPEC_615-A] exit reaper: killing 1 local runtime group(s)"));
}

}  // namespace
}  // namespace quillmere::program
