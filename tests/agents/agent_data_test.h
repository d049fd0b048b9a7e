// A fresh data directory for each test (QUILLMERE_DATA_DIR and HOME point into it), with the
// folders the agent tests write into.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace quillmere::agents::testing {

class AgentDataTest : public ::testing::Test {
 protected:
  std::filesystem::path agents() const { return dd.data() / "agents"; }
  std::filesystem::path sessions() const { return dd.data() / "user/SESSIONS"; }
  // Makes agents/<name> an agent folder holding `config` as its config.json.
  void add_agent(const std::string& name, const std::string& config = "{}") const {
    quillmere::testing::write_file(agents() / name / "config.json", config);
  }

  quillmere::testing::TempDataDir dd;
};

}  // namespace quillmere::agents::testing
