// A fresh data directory, the process's vault unlocked with a test key, and the provider
// commands registered on a command driver.
#pragma once

#include <gtest/gtest.h>

#include "agents/test_vault.h"
#include "program/modules.h"
#include "providers/commands.h"
#include "support/command_driver.h"
#include "support/temp_dir.h"

namespace quillmere::providers::testing {

class ProviderTest : public ::testing::Test, public quillmere::testing::CommandDriver {
 protected:
  ProviderTest() { program::register_module_commands(table_, "providers"); }

  quillmere::testing::TempDataDir data_;
  agents::testing::TestVault vault_{7};
};

}  // namespace quillmere::providers::testing
