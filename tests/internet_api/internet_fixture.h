// A fresh data directory, the process's vault unlocked with a test key, and the internet
// commands registered on a command driver as the program registers them.
#pragma once

#include <gtest/gtest.h>

#include "agents/test_vault.h"
#include "program/modules.h"
#include "support/command_driver.h"
#include "support/temp_dir.h"

namespace quillmere::internet_api::testing {

class InternetTest : public ::testing::Test, public quillmere::testing::CommandDriver {
 protected:
  InternetTest() { program::register_module_commands(table_, "internet_api"); }

  // Points the three search services at `base` (a loopback server's address).
  void use_hosts(const std::string& base) {
    quillmere::testing::write_file(data_.data() / "system" / "internet" / "hosts.json",
                                   Json{{"brave", base}, {"serper", base}, {"duckduckgo", base}}.dump());
  }

  quillmere::testing::TempDataDir data_;
  agents::testing::TestVault vault_{11};
};

}  // namespace quillmere::internet_api::testing
