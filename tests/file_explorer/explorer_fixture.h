// A fresh data directory with one agent's canonical folders, the explorer's commands in a table,
// and a folder outside the data directory for links that lead out.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/command_driver.h"
#include "file_explorer/commands.h"
#include "file_explorer/listing.h"
#include "support/temp_dir.h"

namespace quillmere::file_explorer {

namespace fs = std::filesystem;

class ExplorerTest : public ::testing::Test, public quillmere::testing::CommandDriver {
 protected:
  void SetUp() override {
    {
      app::ModuleRegistration registration(table_, "file_explorer", {46});
      register_commands(table_);
    }
    agent_ = data() / "agents" / "ava";
    ASSERT_TRUE(ensure_agent_canonical(agent_));
    outside_ = env_.root() / "outside";
    fs::create_directories(outside_);
    quillmere::testing::write_file(outside_ / "keep.txt", "outside");
  }
  fs::path data() const { return fs::canonical(env_.data()); }
  fs::path files() const { return agent_ / "Files"; }
  std::string p(const fs::path& path) const { return path.string(); }

  // The payloads of the "fs-changed" events so far.
  std::vector<Json> changes() const {
    std::vector<Json> out;
    for (const auto& r : handle_->records())
      if (r.event == "fs-changed") out.push_back(r.payload);
    return out;
  }

  quillmere::testing::TempDataDir env_;
  fs::path agent_;
  fs::path outside_;
};

inline void touch(const fs::path& path, const std::string& bytes = "x") {
  fs::create_directories(path.parent_path());
  quillmere::testing::write_file(path, bytes);
}

}  // namespace quillmere::file_explorer
