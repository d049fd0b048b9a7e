// The program's mode choice and the child modes' command-line errors, through the real binary.
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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

// Runs quillmere-engine with the given arguments, standard error captured, standard output dropped.
RunResult run_engine(const std::vector<std::string>& args) {
  std::string cmd = shell_quote(QM_ENGINE_PATH);
  for (const auto& a : args) cmd += " " + shell_quote(a);
  cmd += " 2>&1 >/dev/null </dev/null";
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

}  // namespace
