// Reading git's output: porcelain status lines (both readings), log lines of the two formats and
// the branch list.
#include <gtest/gtest.h>

#include "git_tools/parse.h"

namespace quillmere::git_tools {
namespace {

TEST(StatusLabels, LettersMapToLabels) {
  struct Case {
    char letter;
    const char* staged;
    const char* unstaged;
  };
  // 'A' is the one letter here that the two columns read differently: "added" when staged, "other"
  // when unstaged.
  const Case cases[] = {{'A', "added", "other"},     {'C', "copied", "copied"},   {'D', "deleted", "deleted"},
                        {'M', "modified", "modified"}, {'R', "renamed", "renamed"}, {'U', "other", "other"},
                        {'T', "other", "other"},     {'?', "other", "other"}};
  for (const Case& c : cases) {
    EXPECT_EQ(staged_status_label(c.letter), c.staged) << c.letter;
    EXPECT_EQ(unstaged_status_label(c.letter), c.unstaged) << c.letter;
  }
}

TEST(StatusLists, LinesLandInTheirLists) {
  // The first letter of a line speaks for the index, the second for the work tree, and the path
  // starts at the fourth character. "MM" therefore lands in both lists, the carriage return is
  // dropped, and the last line counts even without a newline.
  const std::string porcelain =
      "MM both.txt\r\n"
      " A intent.txt\n"
      "?? new file.txt\n"
      "R  old.txt -> new.txt\n"
      "\n"
      "M\n"  // shorter than a status line: skipped
      " D \"quoted name\"\n"
      "!! ignored.txt";
  StatusLists lists = parse_status_lists(porcelain);
  // A rename keeps its "old -> new" text as one path. "!!" has no special case, so it shows up as
  // "other" in both lists.
  EXPECT_EQ(lists.staged, (std::vector<FileStatus>{{"both.txt", "modified"},
                                                   {"old.txt -> new.txt", "renamed"},
                                                   {"ignored.txt", "other"}}));
  // The quotes git puts around a path are kept as part of it.
  EXPECT_EQ(lists.unstaged, (std::vector<FileStatus>{{"both.txt", "modified"},
                                                     {"intent.txt", "other"},
                                                     {"\"quoted name\"", "deleted"},
                                                     {"ignored.txt", "other"}}));
  EXPECT_EQ(lists.untracked, (std::vector<std::string>{"new file.txt"}));
}

TEST(ProbeStatus, StatesAndBranchHeader) {
  // The probe gives each file a single state, and the work tree column wins: "MM" and " D" both
  // read as "modified", while "staged" needs a blank second column.
  RepoProbe probe = parse_probe_status(
      "## main...origin/main [ahead 1]\n"
      "M  staged.txt\n"
      " M worktree.txt\n"
      "MM both.txt\n"
      " D gone.txt\n"
      "?? new.txt\n"
      "A  added.txt\n");
  EXPECT_EQ(probe.branch, "main");
  EXPECT_EQ(probe.files, (std::vector<std::pair<std::string, std::string>>{{"staged.txt", "staged"},
                                                                          {"worktree.txt", "modified"},
                                                                          {"both.txt", "modified"},
                                                                          {"gone.txt", "modified"},
                                                                          {"new.txt", "new"},
                                                                          {"added.txt", "staged"}}));
}

TEST(ProbeStatus, BranchOfEveryHeaderForm) {
  // The local name ends at the three dots, so its slashes survive. Both wordings for a branch
  // without commits are understood, and a detached head or a missing header gives an empty name.
  const std::pair<const char*, const char*> cases[] = {
      {"## main\n", "main"},
      {"## feature/x...origin/feature/x\n", "feature/x"},
      {"## No commits yet on trunk\n", "trunk"},
      {"## Initial commit on trunk\n", "trunk"},
      {"## HEAD (no branch)\n", ""},
      {"", ""},
  };
  for (const auto& [text, branch] : cases) EXPECT_EQ(parse_probe_status(text).branch, branch) << text;
}

TEST(LogLines, FullFormKeepsTheWholeSubject) {
  // Only the first three bars separate fields, so later ones stay in the subject. A line that ends
  // early leaves the remaining fields empty instead of failing.
  const std::pair<const char*, CommitRecord> cases[] = {
      {"abc|Ann|Mon Jan 1|fix: a | b", {"abc", "Ann", "Mon Jan 1", "fix: a | b"}},
      {"abc|Ann|Mon Jan 1|", {"abc", "Ann", "Mon Jan 1", ""}},
      {"abc|Ann", {"abc", "Ann", "", ""}},
      {"abc", {"abc", "", "", ""}},
  };
  for (const auto& [line, record] : cases) EXPECT_EQ(parse_log_line(line), record) << line;
}

TEST(LogLines, OneLineFormSplitsAtTheFirstSpace) {
  // This form has no author or date, so both stay empty. Only the first space splits, which keeps
  // the double space inside the subject.
  const std::pair<const char*, CommitRecord> cases[] = {
      {"abc1234 add the thing  twice", {"abc1234", "", "", "add the thing  twice"}},
      {"abc1234", {"abc1234", "", "", ""}},
      {"abc1234 ", {"abc1234", "", "", ""}},
  };
  for (const auto& [line, record] : cases) EXPECT_EQ(parse_oneline_log_line(line), record) << line;
}

TEST(BranchList, StarredLineIsCurrent) {
  // Only the star is treated as a marker. The "+" git prints for a branch checked out in another
  // worktree stays in the name, and blank lines are skipped.
  BranchList list = parse_branch_list("  feature\n* main\n+ linked\n\n");
  EXPECT_EQ(list.current, "main");
  EXPECT_EQ(list.branches, (std::vector<std::pair<std::string, bool>>{{"feature", false}, {"main", true}, {"+ linked", false}}));
  EXPECT_EQ(parse_branch_list("  a\n  b\n").current, "");
  // The detached placeholder passes through as the current branch, unlike in `parse_probe_status`,
  // which gives an empty name.
  EXPECT_EQ(parse_branch_list("* (HEAD detached at 1234567)\n").current, "(HEAD detached at 1234567)");
}

}  // namespace
}  // namespace quillmere::git_tools
