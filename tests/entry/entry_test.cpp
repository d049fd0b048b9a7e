// The program's mode choice and the child modes' command-line errors, through the real binary.
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace {

struct RunResult {
  int status;
  std::string err;
};

std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''"; else out += c;
  }
  return out + "'";
}

// Runs quillmere-engine with the given arguments, standard error captured, standard output dropped
// (or captured too, with `with_stdout`). A non-empty `env_prefix` ("env -i ...") sets its environment.
RunResult run_engine(const std::vector<std::string>& args, const std::string& env_prefix = {},
                     bool with_stdout = false, const std::string& exe = QM_ENGINE_PATH) {
  std::string cmd = env_prefix + shell_quote(exe);
  for (const auto& a : args) cmd += " " + shell_quote(a);
  cmd += with_stdout ? " 2>&1 </dev/null" : " 2>&1 >/dev/null </dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  std::array<char, 512> buf{};
  while (size_t n = fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  int status = pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

struct ChildCase {
  std::vector<std::string> args;
  std::string expected_err;
};

class ChildUsage : public ::testing::TestWithParam<ChildCase> {};

TEST_P(ChildUsage, PrintsTheUsageErrorAndExitsWithOne) {
  RunResult r = run_engine(GetParam().args);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, GetParam().expected_err);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ChildUsage,
    ::testing::Values(
        ChildCase{{"executor"}, "executor: usage: quillmere-engine executor --fd <N>\n"},
        ChildCase{{"shell-exec"}, "shell-exec: usage: quillmere-engine shell-exec --fd <N>\n"},
        ChildCase{{"executor", "--fd"}, "executor: --fd expects an integer\n"},
        ChildCase{{"executor", "--fd", "x7"}, "executor: --fd expects an integer\n"},
        ChildCase{{"shell-exec", "--fd", "7z"}, "shell-exec: --fd expects an integer\n"},
        ChildCase{{"executor", "--verbose"}, "executor: unknown argument: --verbose\n"},
        ChildCase{{"shell-exec", "-f"}, "shell-exec: unknown argument: -f\n"}));

// Any other first argument, or none, starts the desktop application: run in a bare environment
// without a display, it gets as far as opening one (its log says so), and no child mode answers.
TEST(DesktopMode, AnyOtherFirstArgumentStartsTheDesktopApplication) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {"--help"}, {"Executor"}, {"executor2"}, {"shell-exec2"}, {"/tmp/notes.txt"}, {"--fd", "3"}};
  for (const auto& args : cases) {
    quillmere::testing::TempDir home;
    const std::string h = shell_quote(home.path().string());
    RunResult r = run_engine(args, "env -i PATH=/usr/bin:/bin HOME=" + h + " XDG_RUNTIME_DIR=" + h + " ", true);
    const std::string shown = args.empty() ? "(none)" : args[0];
    EXPECT_EQ(r.status, 1) << shown;
    EXPECT_NE(r.err.find("cannot open a display"), std::string::npos) << shown << ": " << r.err;
    EXPECT_EQ(r.err.find("executor:"), std::string::npos) << shown << ": " << r.err;
    EXPECT_EQ(r.err.find("shell-exec:"), std::string::npos) << shown << ": " << r.err;
  }
}

// The desktop application is a library that the program finds beside itself (the build tree) or
// in ../lib/quillmere (the installed layout), never through the loader's search path; the child
// modes do not need it at all.
TEST(DesktopMode, TheDesktopLibraryIsFoundRelativeToTheExecutable) {
  namespace fs = std::filesystem;
  quillmere::testing::TempDir root, home;
  fs::create_directories(root.path() / "bin");
  const fs::path exe = root.path() / "bin/quillmere-engine";
  fs::copy_file(QM_ENGINE_PATH, exe);
  const std::string h = shell_quote(home.path().string());
  const std::string env = "env -i PATH=/usr/bin:/bin HOME=" + h + " XDG_RUNTIME_DIR=" + h + " ";

  RunResult child = run_engine({"executor"}, env, true, exe.string());
  EXPECT_EQ(child.status, 1);
  EXPECT_EQ(child.err, "executor: usage: quillmere-engine executor --fd <N>\n");
  const std::string library_dir = shell_quote(fs::path(QM_DESKTOP_LIBRARY).parent_path().string());
  RunResult missing = run_engine({}, env + "LD_LIBRARY_PATH=" + library_dir + " ", true, exe.string());
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("cannot load the desktop application"), std::string::npos) << missing.err;

  fs::create_directories(root.path() / "lib/quillmere");
  fs::create_symlink(QM_DESKTOP_LIBRARY, root.path() / "lib/quillmere/libquillmere-desktop.so");
  RunResult installed = run_engine({}, env, true, exe.string());
  EXPECT_EQ(installed.status, 1);
  EXPECT_NE(installed.err.find("cannot open a display"), std::string::npos) << installed.err;
}

}  // namespace
