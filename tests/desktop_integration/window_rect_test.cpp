// The saved window rectangles through the command table: what the page saves comes back as it
// was, a damaged file reads as none, and a label can never name a file outside the data directory.
#include "desktop_integration/window_rect.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/command_table.h"
#include "program/modules.h"
#include "support/command_driver.h"
#include "support/temp_dir.h"

namespace quillmere::desktop_integration {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

class WindowRect : public ::testing::Test, public quillmere::testing::CommandDriver {
 protected:
  void SetUp() override { program::register_module_commands(table_, "desktop_integration"); }
  void write(const std::string& name, const std::string& text) { std::ofstream(data_.data() / name) << text; }
  quillmere::testing::TempDataDir data_;
};

TEST_F(WindowRect, WhatIsSavedReadsBackByLabel) {
  EXPECT_EQ(ok("read_window_rect"), Json(nullptr));
  ok("save_window_rect", {{"x", -1920}, {"y", 24}, {"width", 1280}, {"height", 900}});
  ok("save_window_rect", {{"x", 5}, {"y", 6}, {"width", 300}, {"height", 200}, {"windowLabel", "preview-2"}});
  EXPECT_EQ(ok("read_window_rect"), (Json{{"x", -1920}, {"y", 24}, {"width", 1280}, {"height", 900}}));
  EXPECT_EQ(ok("read_window_rect", {{"windowLabel", "main"}}), ok("read_window_rect"));
  EXPECT_EQ(ok("read_window_rect", {{"windowLabel", "preview-2"}}), (Json{{"x", 5}, {"y", 6}, {"width", 300}, {"height", 200}}));
  // The file is the pretty record, its keys in their order.
  std::ifstream in(data_.data() / ".window_rect_main.json");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "{\n  \"x\": -1920,\n  \"y\": 24,\n  \"width\": 1280,\n  \"height\": 900\n}");
}

TEST_F(WindowRect, ADamagedFileReadsAsNone) {
  const char* cases[] = {
      "",
      "not json",
      R"({"x": 1, "y": 2, "width": 3})",
      R"({"x": 1, "y": 2, "width": -3, "height": 4})",
      R"({"x": 4294967296, "y": 2, "width": 3, "height": 4})",
      R"({"x": 1.5, "y": 2, "width": 3, "height": 4})",
      R"([1, 2, 3, 4])",
  };
  for (const char* text : cases) {
    write(".window_rect_main.json", text);
    EXPECT_EQ(ok("read_window_rect"), Json(nullptr)) << text;
  }
}

TEST_F(WindowRect, TheProgramsWindowLabelsWithAColonAreKept) {
  ok("save_window_rect", {{"x", 1}, {"y", 2}, {"width", 3}, {"height", 4}, {"windowLabel", "office-app:w_1"}});
  EXPECT_EQ(ok("read_window_rect", {{"windowLabel", "office-app:w_1"}}), (Json{{"x", 1}, {"y", 2}, {"width", 3}, {"height", 4}}));
  EXPECT_TRUE(fs::exists(data_.data() / ".window_rect_office-app:w_1.json"));
}

TEST_F(WindowRect, ALabelThatIsNotPlainIsRefused) {
  for (const char* label : {"../../escape", "a/b", "", ".hidden", "x y", "main\n"}) {
    EXPECT_EQ(error("save_window_rect", {{"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}, {"windowLabel", label}}),
              std::string("Invalid window label: ") + label);
    EXPECT_EQ(error("read_window_rect", {{"windowLabel", label}}), std::string("Invalid window label: ") + label);
  }
  // Nothing was written anywhere but where the data directory keeps its own files.
  EXPECT_FALSE(fs::exists(data_.data().parent_path().parent_path() / ".window_rect_escape.json"));
  EXPECT_TRUE(fs::is_empty(data_.data()));
  // Sizes are unsigned: a negative width is an argument error.
  EXPECT_NE(error("save_window_rect", {{"x", 0}, {"y", 0}, {"width", -1}, {"height", 1}}).find("width"), std::string::npos);
}

}  // namespace
}  // namespace quillmere::desktop_integration
