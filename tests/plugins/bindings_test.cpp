// An agent's plugin binding as the tool calls read it: the parsed file is kept between calls, and
// every change of the file (the program's own replace, a rewrite in place, a removal, another data
// directory) shows on the very next call.
#include "plugins/bindings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fsio/file_io.h"
#include "support/temp_dir.h"

namespace quillmere::plugins {
namespace {

namespace fs = std::filesystem;

// A bindings file whose editor binding switches `tool` on or off. Both forms have the same size,
// so only the file's identity or times tell them apart.
std::string bindings_text(bool enabled) {
  return std::string(R"({"bindings":[{"plugin_id":"thimraeditor","tool_overrides":{"probe":{"enabled":)") +
         (enabled ? "true " : "false") + "}}}]}";
}

std::optional<bool> probe_switch(const std::string& agent) {
  return binding_tool_enabled(agent_plugin_binding(agent, "thimraeditor"), "probe");
}

class KeptBindings : public ::testing::Test {
 protected:
  fs::path file(const std::string& agent) const { return dir_.data() / "agents" / agent / "plugin_bindings.json"; }
  void write(const std::string& agent, const std::string& text) {
    ASSERT_TRUE(fsio::create_parent_dirs(file(agent)));
    ASSERT_TRUE(fsio::atomic_replace(file(agent), text));
  }
  void TearDown() override { set_bindings_settle_time(kBindingsSettleTime); }

  quillmere::testing::TempDataDir dir_;
};

// Kept copies trusted whatever the file's times say: each step below proves that the change it
// makes is told by the file's identity alone.
constexpr std::chrono::milliseconds kTrustAtOnce{-3'600'000};

TEST_F(KeptBindings, EveryChangeOfTheFileShowsOnTheNextCall) {
  set_bindings_settle_time(kTrustAtOnce);
  write("ada", bindings_text(true));
  EXPECT_EQ(probe_switch("ada"), true);
  EXPECT_EQ(probe_switch("ada"), true);

  // The program's own write: a new file renamed over the old one, of the same size.
  write("ada", bindings_text(false));
  EXPECT_EQ(probe_switch("ada"), false);
  write("ada", bindings_text(true));
  EXPECT_EQ(probe_switch("ada"), true);

  // The editor binding removed from the file; then the file itself removed.
  write("ada", R"({"bindings":[{"plugin_id":"web-search"}]})");
  EXPECT_EQ(probe_switch("ada"), std::nullopt);
  write("ada", bindings_text(false));
  EXPECT_EQ(probe_switch("ada"), false);
  fs::remove(file("ada"));
  EXPECT_EQ(probe_switch("ada"), std::nullopt);

  // A file that is no longer JSON, then a folder in its place.
  write("ada", bindings_text(false));
  EXPECT_EQ(probe_switch("ada"), false);
  write("ada", "{broken");
  EXPECT_EQ(probe_switch("ada"), std::nullopt);
  fs::remove(file("ada"));
  fs::create_directories(file("ada"));
  EXPECT_EQ(probe_switch("ada"), std::nullopt);
}

TEST_F(KeptBindings, ARewriteInPlaceOfTheSameSizeIsSeen) {
  // The same inode and size: only the times change, and within one clock tick not even those. A
  // file changed within the settle time is read again on every call.
  write("ada", bindings_text(true));
  EXPECT_EQ(probe_switch("ada"), true);
  ASSERT_TRUE(fsio::rewrite_in_place(file("ada"), bindings_text(false)));
  EXPECT_EQ(probe_switch("ada"), false);
  ASSERT_TRUE(fsio::rewrite_in_place(file("ada"), bindings_text(true)));
  EXPECT_EQ(probe_switch("ada"), true);
}

TEST_F(KeptBindings, EachAgentAndDataDirectoryHasItsOwnFile) {
  set_bindings_settle_time(kTrustAtOnce);
  write("ada", bindings_text(false));
  write("bo", bindings_text(true));
  EXPECT_EQ(probe_switch("ada"), false);
  EXPECT_EQ(probe_switch("bo"), true);

  // Another data directory: its own file for the same agent, and none at all.
  quillmere::testing::TempDataDir other;
  ASSERT_TRUE(fsio::create_parent_dirs(other.data() / "agents" / "ada" / "plugin_bindings.json"));
  ASSERT_TRUE(fsio::atomic_replace(other.data() / "agents" / "ada" / "plugin_bindings.json", bindings_text(true)));
  EXPECT_EQ(probe_switch("ada"), true);
  EXPECT_EQ(probe_switch("bo"), std::nullopt);
  EXPECT_EQ(agent_plugin_binding(std::optional<layout::DataDir>(dir_.located()), "ada", {"thimraeditor"}).has_value(), true);
  EXPECT_EQ(agent_plugin_binding(std::optional<layout::DataDir>(), "ada", {"thimraeditor"}), std::nullopt);
}

}  // namespace
}  // namespace quillmere::plugins
