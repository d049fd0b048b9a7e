/*
 * Checks two helpers of the PDF export without running the engine: the one that reduces engine
 * output to short diagnostic lines, and the one that lists the user's font folders. The second
 * test builds a temporary home and points the environment at it before asking for the list.
 */
#include <algorithm>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "typst_pdf/pdf_export.h"

namespace quillmere::typst_pdf {
namespace {

TEST(DiagnosticLines, KeepOnlySeverityAndMessage) {
  struct Case {
    const char* output;
    const char* lines;
  };
  // In "main.typ:2:5: error: unknown variable: foo" the position goes, the severity moves into
  // brackets and the later colon stays in the message. Several diagnostics are joined by a newline
  // with none at the end, and a carriage return is dropped too.
  const Case cases[] = {
      {"main.typ:2:5: error: unknown variable: foo\n", "[error] unknown variable: foo"},
      {"downloading @preview/x:0.1.0\nmain.typ:1:8: error: failed to download package (x: refused)\n",
       "[error] failed to download package (x: refused)"},
      {"error: input file not found\r\n", "[error] input file not found"},
      {"main.typ:1:1: warning: unknown font family: x\nmain.typ:3:1: error: expected expression\n",
       "[warning] unknown font family: x\n[error] expected expression"},
      {"progress text only\n", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(diagnostic_lines(c.output), c.lines) << c.output;
}

// The engine reads the user's own font folders, as fontconfig names them, and no other place of
// the home folder (nor anything else under /home).
TEST(FontFolders, TheUsersOwnFontFoldersOnly) {
  namespace fs = std::filesystem;
  quillmere::testing::TempDir dir;
  const fs::path home = dir.path() / "home";
  // The last two are decoys: being named fonts is not enough to be listed.
  for (const char* sub : {".local/share/fonts", ".fonts", "Documents", "Downloads/fonts"})
    fs::create_directories(home / sub);
  quillmere::testing::ScopedEnv h("HOME", home.string());
  // An inherited XDG_DATA_HOME would take the place of .local/share under the temporary home.
  quillmere::testing::ScopedEnv data("XDG_DATA_HOME", std::nullopt);
  const auto folders = fontconfig_font_folders();
  const auto has = [&](const fs::path& p) { return std::find(folders.begin(), folders.end(), p) != folders.end(); };
  EXPECT_TRUE(has(home / ".local/share/fonts"));
  for (const fs::path& f : folders) {
    EXPECT_NE(f, fs::path("/home"));
    const std::string text = f.string();
    // Folders outside the temporary home, such as the system's, are not judged here.
    if (text.starts_with(home.string()))
      EXPECT_TRUE(f == home / ".local/share/fonts" || f == home / ".fonts") << text;
  }
}

}  // namespace
}  // namespace quillmere::typst_pdf
