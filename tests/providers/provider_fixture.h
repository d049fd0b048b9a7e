// A fresh data directory, the process's vault unlocked with a test key, and the provider
// commands registered on a command driver, with the chat engine's key test installed as the
// program installs it.
#pragma once

#include <gtest/gtest.h>

#include "agents/test_vault.h"
#include "chat_engine/key_probe.h"
#include "program/modules.h"
#include "providers/commands.h"
#include "providers/key_probe.h"
#include "support/command_driver.h"
#include "support/temp_dir.h"

namespace quillmere::providers::testing {

class ProviderTest : public ::testing::Test, public quillmere::testing::CommandDriver {
 protected:
  ProviderTest() {
    program::register_module_commands(table_, "providers");
    set_key_probe(&chat_engine::probe_provider_key);
  }

  quillmere::testing::TempDataDir data_;
  agents::testing::TestVault vault_{7};
};

}  // namespace quillmere::providers::testing
