// The companion profiles and how an app's install is recognised, with programs of the test's own
// on a PATH of its own.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "mcp_host/profiles.h"
#include "support/temp_dir.h"

namespace quillmere::mcp_host {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::ScopedEnv;
using quillmere::testing::TempDir;

// Checks the table of app profiles, the search for a native program, the reading of its version
// and how resolve joins these into one install state. The programs are shell scripts that
// write_script puts in a temporary folder and makes executable, so none of the apps has to be
// installed. Tests that depend on the search replace PATH through a scoped object. The resolve
// test edits a copy of a profile, so the shared table stays as it was.
void write_script(const fs::path& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  ::chmod(path.c_str(), 0755);
}

TEST(Profiles, TheTableAndItsLookUp) {
  ASSERT_EQ(profiles().size(), 3u);
  const TesselProfile* word = profile_by_app_id("wordtessel");
  ASSERT_NE(word, nullptr);
  EXPECT_EQ(word->display_name, "WordTessel");
  EXPECT_EQ(word->cli_program, "wordtessel-cli");
  EXPECT_EQ(word->live_port, 7981);
  EXPECT_EQ(word->auth, LiveAuth::KeyFile);
  const TesselProfile* grid = profile_by_app_id("gridtessel");
  ASSERT_NE(grid, nullptr);
  // The dereference needs a profile with a live port, which pdftessel lacks. The two styles
  // differ: one writes the port alone, the other puts the loopback address before it.
  EXPECT_EQ(format_addr(grid->addr_style, *grid->live_port), "7979");
  EXPECT_EQ(format_addr(word->addr_style, *word->live_port), "127.0.0.1:7981");
  const TesselProfile* pdf = profile_by_app_id("pdftessel");
  ASSERT_NE(pdf, nullptr);
  EXPECT_FALSE(pdf->live_port);
  EXPECT_TRUE(pdf->connect_args.empty());
  EXPECT_EQ(pdf->flatpak_id, "io.fernhollow.pdftessel");
  // The match is exact, so a change of case or a trailing space finds nothing.
  for (const char* unknown : {"", "WordTessel", "wordtessel ", "writer"}) EXPECT_EQ(profile_by_app_id(unknown), nullptr);
  EXPECT_EQ(install_format_key(InstallFormat::Flatpak), "flatpak");
  EXPECT_EQ(install_format_debug(InstallFormat::Absent), "Absent");
}

TEST(NativeBinary, UsrBinComesFirstThenPathInOrder) {
  TempDir dir;
  const fs::path early = dir.path() / "early", late = dir.path() / "late";
  fs::create_directories(early);
  fs::create_directories(late);
  // A decoy: if PATH were searched before /usr/bin, the result for "sh" would be this script.
  write_script(early / "sh", "exit 0");
  write_script(late / "qm-tessel-probe", "exit 0");
  fs::create_directories(early / "qm-tessel-probe");  // a folder of that name is passed over
  // The double colon leaves an empty entry in the middle, which must not end the search before it
  // reaches the later folder.
  ScopedEnv path("PATH", early.string() + "::" + late.string());
  ASSERT_TRUE(fs::is_regular_file("/usr/bin/sh"));
  EXPECT_EQ(native_binary("sh"), "/usr/bin/sh");
  EXPECT_EQ(native_binary("qm-tessel-probe"), (late / "qm-tessel-probe").string());
  EXPECT_FALSE(native_binary("qm-tessel-missing"));
  // Seen from the early folder this path leads to a real executable, yet a name that climbs out of
  // a searched folder must not be found.
  EXPECT_FALSE(native_binary("../late/qm-tessel-probe"));
  ScopedEnv no_path("PATH", std::nullopt);
  EXPECT_FALSE(native_binary("qm-tessel-probe"));
}

TEST(NativeVersion, TheFirstLineTrimmedOrNone) {
  TempDir dir;
  // Octal 377 is a byte that is never valid UTF-8, so it comes back as the replacement character.
  // A blank first line gives no version even when text follows it.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"printf '  Tessel 1.2.3 \\nsecond line\\n'", "Tessel 1.2.3"},
      {"printf 'v\\377 2\\n'", "v\uFFFD 2"},
      {"exit 0", std::nullopt},
      {"printf '   \\nlater\\n'", std::nullopt},
  };
  int n = 0;
  for (const auto& [body, expected] : cases) {
    const fs::path script = dir.path() / ("probe" + std::to_string(n++));
    write_script(script, body);
    EXPECT_EQ(native_version(script.string()), expected) << body;
  }
  EXPECT_FALSE(native_version((dir.path() / "missing").string()));
}

TEST(NativeVersion, AProgramThatNeverEndsIsStoppedWithWhatItPrinted) {
  TempDir dir;
  const fs::path pid_file = dir.path() / "pid";
  const fs::path script = dir.path() / "stuck";
  // The shell writes its own id and then becomes sleep through exec, keeping that id. Without exec
  // the file would name the shell while a child did the hanging.
  write_script(script, "echo $$ > '" + pid_file.string() + "'; echo 'Stuck 2.0'; exec sleep 600");
  EXPECT_EQ(native_version(script.string()), "Stuck 2.0");
  pid_t pid = -1;
  std::ifstream(pid_file) >> pid;
  // A missing file leaves -1 and unreadable text gives 0; kill would take either for a group of
  // processes rather than one.
  ASSERT_GT(pid, 0);
  // Signal 0 only asks whether the process exists. An ended process that nobody has reaped still
  // counts, so this also checks the reaping.
  EXPECT_NE(::kill(pid, 0), 0) << "the probe is still running";
}

TEST(Resolve, AFoundProgramWithoutAKnownPackageIsDebAndAMissingOneIsAbsent) {
  TempDir dir;
  write_script(dir.path() / "qm-tessel-cli", "echo 'qm-tessel 4.5'");
  ScopedEnv path("PATH", dir.path().string() + ":/usr/bin:/bin");
  TesselProfile profile = *profile_by_app_id("pdftessel");
  // No package has this name, so the format has to follow from the program found on PATH.
  profile.app_id = "qm-no-such-package-anywhere";
  profile.cli_program = "qm-tessel-cli";
  InstallState found = resolve(profile);
  EXPECT_EQ(found.format, InstallFormat::Deb);
  EXPECT_EQ(found.version, "qm-tessel 4.5");
  EXPECT_FALSE(found.degraded);

  profile.cli_program = "qm-tessel-missing";
  // An app installed as a Flatpak could still count when the native program is missing, so this id
  // is changed too and the outcome does not depend on the machine.
  profile.flatpak_id = "io.invalid.qm-no-such-app";
  InstallState absent = resolve(profile);
  EXPECT_EQ(absent.format, InstallFormat::Absent);
  EXPECT_FALSE(absent.version);
  EXPECT_FALSE(absent.degraded);
}

}  // namespace
}  // namespace quillmere::mcp_host
