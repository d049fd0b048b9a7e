// The boot-time strip of retired plugin bindings from every agent's plugin_bindings.json.
#include "agents/retired_bindings.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/log_capture.h"
#include "support/temp_dir.h"

namespace quillmere::agents {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::LogCapture;
using quillmere::testing::read_file;
using quillmere::testing::TempDir;
using quillmere::testing::write_file;

// Gives each test a fresh data directory and builds the path where the strip looks for an agent's
// bindings.
struct StripFixture : ::testing::Test {
  TempDir dir;
  fs::path bindings(const std::string& agent) { return dir.path() / "agents" / agent / "plugin_bindings.json"; }
};

TEST_F(StripFixture, RemovesRetiredBindingsKeepingOrderAndOtherKeys) {
  // Two of the five entries are retired, libreoffice and thimraoffice. The entry without a
  // plugin_id can't be matched to a retired plugin and must stay.
  write_file(bindings("nova"), R"({"version":2,"bindings":[
    {"plugin_id":"web-search","enabled":true},{"plugin_id":"libreoffice"},{"enabled":false},
    {"plugin_id":"thimraoffice","enabled":true},{"plugin_id":"task-manager","zeta":1,"alpha":2}],"after":true})");
  LogCapture logs;
  strip_retired_plugin_bindings(layout::DataDir::adopt(dir.path()));
  // The ordered parser keeps keys as they stand in the file; the plain one would sort them and
  // hide a changed order, such as zeta after alpha.
  auto doc = nlohmann::ordered_json::parse(read_file(bindings("nova")));
  EXPECT_EQ(doc.dump(), R"({"version":2,"bindings":[{"plugin_id":"web-search","enabled":true},{"enabled":false},)"
                        R"({"plugin_id":"task-manager","zeta":1,"alpha":2}],"after":true})");
  EXPECT_TRUE(logs.contains("[SPEC_438A] stripped 2 retired plugin binding(s) from " + bindings("nova").string()));
}

TEST_F(StripFixture, LeavesFilesWithoutRetiredBindingsAndUnreadableOnesUntouched) {
  const std::string clean = R"({"bindings":[{"plugin_id":"web-search"}]})";
  write_file(bindings("clean"), clean);
  const std::string sealed = std::string("QMENC1\x01", 7) + std::string(40, '\xAB');
  // These 47 bytes are not JSON, so the strip can't parse them and must leave them as they are.
  write_file(bindings("sealed"), sealed);
  // Here bindings is an object instead of a list. Even though it names a retired plugin, the file
  // is left alone.
  write_file(bindings("odd"), R"({"bindings":{"plugin_id":"libreoffice"}})");
  auto before = fs::last_write_time(bindings("clean"));
  LogCapture logs;
  strip_retired_plugin_bindings(layout::DataDir::adopt(dir.path()));
  EXPECT_EQ(read_file(bindings("clean")), clean);
  // Equal content would not show a rewrite with the same bytes; the unchanged write time does.
  EXPECT_EQ(fs::last_write_time(bindings("clean")), before);
  EXPECT_EQ(read_file(bindings("sealed")), sealed);
  EXPECT_EQ(read_file(bindings("odd")), R"({"bindings":{"plugin_id":"libreoffice"}})");
  EXPECT_TRUE(logs.records().empty());
}

}  // namespace
}  // namespace quillmere::agents
