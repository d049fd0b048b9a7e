// A fresh data directory with the module's commands registered on a headless handle.
#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/command_driver.h"
#include "support/temp_dir.h"
#include "thimra_editor/commands.h"

namespace quillmere::thimra_editor {

namespace fs = std::filesystem;

class EditorFixture : public ::testing::Test, protected quillmere::testing::CommandDriver {
 protected:
  EditorFixture() {
    app::ModuleRegistration registration(table_, "thimra_editor", {20});
    register_commands(table_);
  }
  // A file below the data directory, its folders made.
  fs::path put(const std::string& rel, const std::string& bytes) {
    const fs::path p = env_.data() / rel;
    fs::create_directories(p.parent_path());
    quillmere::testing::write_file(p, bytes);
    return p;
  }
  const fs::path& data() const { return env_.data(); }

  quillmere::testing::TempDataDir env_;
};

}  // namespace quillmere::thimra_editor
