// Reading git's output: the porcelain status (as the status tool lists it and as the snapshot
// keeps it), the lines of `git log` in the two formats the log tool asks for, and the branch
// list. Nothing here runs git.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmere::git_tools {

// The lines of `text`, each without its line feed and a carriage return before it; empty lines
// are kept (callers skip them).
std::vector<std::string_view> output_lines(std::string_view text);

// Labels of the index (staged) letter and the work-tree letter of a porcelain status line:
// A added (index only), C copied, D deleted, M modified, R renamed, anything else "other".
std::string_view staged_status_label(char letter);
std::string_view unstaged_status_label(char letter);

struct FileStatus {
  std::string file;
  std::string status;
  bool operator==(const FileStatus&) const = default;
};

// `git status --porcelain=v1` split into the staged, unstaged and untracked lists, each in git's
// order; one line may land in both staged and unstaged. Paths are kept as git prints them
// (quotes and "old -> new" of a rename included).
struct StatusLists {
  std::vector<FileStatus> staged;
  std::vector<FileStatus> unstaged;
  std::vector<std::string> untracked;
};
StatusLists parse_status_lists(std::string_view porcelain);

// What the snapshot keeps of one repository: its branch ("" on a detached head) and one state per
// changed path: "new" (untracked), "staged" (changed in the index only) or "modified" (changed in
// the work tree).
struct RepoProbe {
  std::string branch;
  std::vector<std::pair<std::string, std::string>> files;
  bool operator==(const RepoProbe&) const = default;
};
// `git status --porcelain=v1 --branch` output: the "## " header names the branch.
RepoProbe parse_probe_status(std::string_view porcelain);

// One commit of the log tool: {hash, author, date, message}, or {hash, message} in the short form.
struct CommitRecord {
  std::string hash;
  std::string author;
  std::string date;
  std::string message;
  bool operator==(const CommitRecord&) const = default;
};
// A "%H|%an|%ad|%s" line: split at '|' into at most four fields, the subject keeping any further
// '|'; missing fields are "".
CommitRecord parse_log_line(std::string_view line);
// A "%h %s" line: split at its first space; no space gives an empty message.
CommitRecord parse_oneline_log_line(std::string_view line);

// `git branch --list`: each branch with whether it is the checked-out one (starred); `current` is
// the last starred name, "" when none is.
struct BranchList {
  std::string current;
  std::vector<std::pair<std::string, bool>> branches;
};
BranchList parse_branch_list(std::string_view output);

}  // namespace quillmere::git_tools
