// open_files with a stand-in "gio" on PATH that records each call and fails for a file without an
// application: one opener per file with a proper file URI, the failures reported per file, and
// every entry checked before anything opens.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "desktop_assistant/open_files.h"
#include "support/temp_dir.h"

namespace quillmere::desktop_assistant {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quillmere::testing::read_file;
using quillmere::testing::ScopedEnv;
using quillmere::testing::write_file;

// Fixture whose "gio" script appends its arguments to calls.txt. The tests read that file through
// calls() without waiting, so they rely on every opener having run by the time open_files returns.
class OpenFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path gio = dir_.root() / "bin/gio";
    // "$*" joins the arguments with blanks, giving one line per call, and ">>" keeps the calls in
    // order. "$2" is the URI after the word "open"; a URI containing "noapp" is still recorded
    // before the script exits with 2.
    write_file(gio, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"$QM_TEST_OUT\"\n"
                    "case \"$2\" in *noapp*) echo \"gio: $2: No application is registered\" >&2; exit 2;; esac\n");
    fs::permissions(gio, fs::perms::owner_all);
  }
  // Gives an empty string when no opener ran, so a test can compare with "" to show that nothing
  // was opened.
  std::string calls() { return fs::exists(out_) ? read_file(out_) : ""; }
  quillmere::testing::TempDataDir dir_;
  fs::path out_ = dir_.root() / "calls.txt";
  ScopedEnv path_{"PATH", (dir_.root() / "bin").string()};
  ScopedEnv out_env_{"QM_TEST_OUT", (dir_.root() / "calls.txt").string()};
};

TEST_F(OpenFiles, EachFileGetsItsOwnOpenerAndFailuresAreReported) {
  write_file(dir_.home() / "a b é.txt", "x");
  write_file(dir_.home() / "two.md", "x");
  write_file(dir_.home() / "noapp.xyz", "x");
  // The number 5 and the empty string are skipped without an error, and blanks around a path are
  // trimmed, so three of the five entries remain.
  auto out = open_files({{"paths", {"~/a b é.txt", 5, "", " ~/noapp.xyz ", "~/two.md"}}});
  ASSERT_TRUE(out) << out.error();
  const std::string home = dir_.home().string();
  // One failure is enough to make "opened" false, while "count" still gives the successes: three
  // tried, one failed, two opened.
  EXPECT_EQ((*out)["opened"], false);
  EXPECT_EQ((*out)["count"], 2);
  // Lists the files that were tried, in the order given, the failed one included.
  EXPECT_EQ((*out)["paths"], (json{home + "/a b é.txt", home + "/noapp.xyz", home + "/two.md"}));
  ASSERT_EQ((*out)["failed"].size(), 1u);
  EXPECT_EQ((*out)["failed"][0]["path"], home + "/noapp.xyz");
  EXPECT_EQ((*out)["failed"][0]["error"],
            fmt::format("gio failed: gio: file://{}/noapp.xyz: No application is registered", home));
  // The blank becomes %20 and "é" its two UTF-8 bytes, %C3%A9, while the slashes stay. The last
  // line shows that two.md was still opened after noapp.xyz failed.
  EXPECT_EQ(calls(), fmt::format("open file://{0}/a%20b%20%C3%A9.txt\nopen file://{0}/noapp.xyz\nopen file://{0}/two.md\n",
                                 home));
}

TEST_F(OpenFiles, EveryEntryIsCheckedBeforeAnythingOpens) {
  write_file(dir_.home() / "ok.txt", "x");
  write_file(dir_.home() / ".ssh/id_rsa", "KEY");
  write_file(dir_.data() / "agents/ada/Files/report.txt", "x");
  fs::create_directories(dir_.home() / "folder");
  // One more than the cap of 20. The entries are all the same valid file, so the cap counts
  // entries and not distinct paths.
  std::vector<std::string> many(21, "~/ok.txt");
  struct Case {
    json paths;
    std::string error;
  };
  const Case cases[] = {
      {json::array(), "Missing required parameter: paths (a non-empty list)."},
      {42, "Missing required parameter: paths (a non-empty list)."},
      {many, "Too many paths (21): the batch cap is 20."},
      {{"~/ok.txt", "~/.ssh/id_rsa"},
       "Path '~/.ssh/id_rsa' is a protected location — the Desktop Assistant never routes credential stores or the "
       "Quillmere vault."},
      // A relative entry lies under the data directory, the vault itself.
      {{"agents/ada/Files/report.txt"},
       "Path 'agents/ada/Files/report.txt' is a protected location — the Desktop Assistant never routes credential "
       "stores or the Quillmere vault."},
      {{"~/ok.txt", "~/missing.txt"}, "File not found: ~/missing.txt"},
      {{"~/folder"}, "'~/folder' is a folder — folders open in Quillmere's own file-manager windows, which are not "
                     "available in this build; open the files inside it instead."},
  };
  for (const Case& c : cases) EXPECT_EQ(open_files({{"paths", c.paths}}).error(), c.error) << c.paths.dump();
  // Two of the lists begin with the valid ~/ok.txt, which would appear here if files were opened
  // while the list was still being checked.
  EXPECT_EQ(calls(), "");
  // A plain string is taken as a list of one, and trimmed like a list entry.
  auto one = open_files({{"paths", "  ~/ok.txt "}});
  ASSERT_TRUE(one) << one.error();
  EXPECT_EQ((*one)["opened"], true);
  EXPECT_EQ((*one)["count"], 1);
}

}  // namespace
}  // namespace quillmere::desktop_assistant
