// The elevated package run (through a runner of the test's own: nothing here is run as
// administrator), the sentence a failed run becomes, and the version checks after an install.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "mcp_installer/forge_standin.h"
#include "mcp_installer/package_install.h"
#include "support/temp_dir.h"

namespace quillmere::mcp_installer {
namespace {

namespace fs = std::filesystem;
using forge_fixture::write_script;
using quillmere::testing::ScopedEnv;
using quillmere::testing::TempDir;

// Records what it was asked to run and answers as told.
class RecordingRunner final : public PrivilegedRunner {
 public:
  // Hands back the same `answer` on every call until the test replaces it, so one runner can play
  // a success, a failed start and a failed run in turn.
  Result<RunOutput> run(const std::string& program, const std::vector<std::string>& args) override {
    calls.push_back({program, args});
    return answer;
  }
  std::vector<std::pair<std::string, std::vector<std::string>>> calls;
  Result<RunOutput> answer = RunOutput{true, "", ""};
};

TEST(InstallPackage, ThePackageManagerOfTheBuildWithTheLocalFile) {
  RecordingRunner runner;
  // The last argument picks the package manager: true gives `dnf` for an RPM, false gives `apt`
  // for a Debian package. The file's own extension plays no part in what is checked here.
  ASSERT_TRUE(install_package(runner, "/data/tmp/tessel-installs/a.rpm", true));
  ASSERT_TRUE(install_package(runner, "/data/tmp/tessel-installs/a.deb", false));
  ASSERT_EQ(runner.calls.size(), 2u);
  EXPECT_EQ(runner.calls[0].first, "pkexec");
  EXPECT_EQ(runner.calls[0].second, (std::vector<std::string>{"dnf", "install", "-y", "/data/tmp/tessel-installs/a.rpm"}));
  EXPECT_EQ(runner.calls[1].second, (std::vector<std::string>{"apt", "install", "-y", "/data/tmp/tessel-installs/a.deb"}));

  // An error result means that the program never started, and its text is passed on. A `RunOutput`
  // with `succeeded` false, as further down, means that it ran and failed, and its output is
  // turned into a sentence.
  runner.answer = fail("No such file or directory");
  auto unstarted = install_package(runner, "/p.deb", false);
  ASSERT_FALSE(unstarted);
  EXPECT_EQ(unstarted.error(), "elevation failed to start (pkexec): No such file or directory");
  runner.answer = RunOutput{false, "", "Error executing command as another user: Request dismissed\n"};
  auto dismissed = install_package(runner, "/p.deb", false);
  ASSERT_FALSE(dismissed);
  EXPECT_EQ(dismissed.error(), "The installation was cancelled: the admin password dialog was dismissed.");
}

TEST(ClassifyInstallFailure, TheFirstMatchingRowOfTheLowerCasedText) {
  struct Case {
    const char* err;
    const char* out;
    const char* result;
  };
  // Both outputs are searched, and the order of the rows decides: with "no space left on device"
  // in one and "cancelled" in the other, the cancel wins. When no row matches, only the error
  // output is quoted, by its first line that is not blank, with leading spaces kept and the
  // carriage return dropped. A plain "not found" must not pass for a missing pkexec.
  const Case cases[] = {
      {"Request dismissed", "", "The installation was cancelled: the admin password dialog was dismissed."},
      {"", "E: Could Not Get Lock /var/lib/dpkg/lock-frontend", "Another package operation is running: wait for it to finish and retry."},
      {"E: dpkg was interrupted", "", "Another package operation is running: wait for it to finish and retry."},
      {"no space left on device", "cancelled", "The installation was cancelled: the admin password dialog was dismissed."},
      {"write error: No Space Left", "", "Not enough disk space to install the app."},
      {"pkexec: command not found", "", "No elevation mechanism found on this system (pkexec missing)."},
      {"", "the package manager says what went wrong", "The install failed: unknown error"},
      {"\n  \r\n  E: broken dependency\r\nsecond", "", "The install failed:   E: broken dependency"},
      {"E: file not found", "", "The install failed: E: file not found"},
      {"ÉCHEC: CANCELED", "", "The installation was cancelled: the admin password dialog was dismissed."},
  };
  for (const Case& c : cases) EXPECT_EQ(classify_install_failure(c.err, c.out), c.result) << c.err << "|" << c.out;
}

TEST(ProcessRunner, CapturesBothOutputsAndTheExit) {
  auto runner = process_runner();
  // `read x` returns at once only if the child's input is at its end. With an open terminal as
  // input the run would hang here.
  auto ok = runner->run("sh", {"-c", "printf out; printf err >&2; read x; exit 0"});
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_TRUE(ok->succeeded);
  EXPECT_EQ(ok->out, "out");
  EXPECT_EQ(ok->err, "err");
  // A non-zero exit is still a result with its output, unlike a program that cannot be started,
  // which gives an error.
  auto failed = runner->run("sh", {"-c", "echo 'E: Could not get lock' >&2; exit 100"});
  ASSERT_TRUE(failed);
  EXPECT_FALSE(failed->succeeded);
  EXPECT_FALSE(runner->run("qm-no-such-elevation-program", {}));
}

TEST(CliVersion, TheFirstLineFromThePathOrNone) {
  TempDir dir;
  ScopedEnv path("PATH", dir.path().string() + ":/usr/bin:/bin");
  // The surrounding spaces are trimmed, and exit status 3 does not matter once a first line was
  // printed.
  write_script(dir.path() / "qm-v-ok", "echo ' Tool 2.1.0 '; echo more; exit 3");
  // Only the first line counts: it is empty here, so there is no version although the second line
  // holds one.
  write_script(dir.path() / "qm-v-blank", "echo; echo 2.1.0");
  EXPECT_EQ(cli_version("qm-v-ok"), "Tool 2.1.0");
  EXPECT_FALSE(cli_version("qm-v-blank"));
  EXPECT_FALSE(cli_version("qm-v-missing"));
}

TEST(PostInstallCheck, AnswersWithTheVersionOrGivesUpAfterTheLimit) {
  TempDir dir;
  ScopedEnv path("PATH", dir.path().string() + ":/usr/bin:/bin");
  const mcp_host::TesselProfile& word = *mcp_host::profile_by_app_id("wordtessel");
  // Present only as a flatpak: never a pass, and its program is never run.
  write_script(dir.path() / "flatpak", "exit 0");
  // Taken before the call to show that the check keeps trying for the full 600 milliseconds
  // instead of failing on its first look.
  const auto started = std::chrono::steady_clock::now();
  auto flatpak_only = post_install_check(word, "wordtessel-cli", std::chrono::milliseconds(600));
  ASSERT_FALSE(flatpak_only);
  EXPECT_EQ(flatpak_only.error(),
            "the install reported success but wordtessel-cli is not answering on the system yet — check the package manager");
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(600));
  write_script(dir.path() / "wordtessel-cli", "echo 'WordTessel 1.4.2'");
  // The flatpak script still says yes here, so it is the native program appearing on the PATH that
  // turns the failure into a pass.
  EXPECT_EQ(post_install_check(word, "wordtessel-cli", std::chrono::milliseconds(600)), "WordTessel 1.4.2");
}

}  // namespace
}  // namespace quillmere::mcp_installer
