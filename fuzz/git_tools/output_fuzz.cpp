// Git's output as the tools read it: file names in it are whatever the repository holds. Every
// reader takes the same bytes; none may fail, and what they give back must be parts of the input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "git_tools/parse.h"

namespace git = quillmere::git_tools;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  git::StatusLists lists = git::parse_status_lists(input);
  for (const auto& f : lists.staged) {
    if (input.find(f.file) == std::string_view::npos) __builtin_trap();
  }
  git::RepoProbe probe = git::parse_probe_status(input);
  for (const auto& [path, state] : probe.files) {
    if (state != "new" && state != "staged" && state != "modified") __builtin_trap();
    if (path.empty()) __builtin_trap();
  }
  for (std::string_view line : git::output_lines(input)) {
    git::CommitRecord full = git::parse_log_line(line);
    if (std::count(line.begin(), line.end(), '|') >= 3 &&
        full.hash + "|" + full.author + "|" + full.date + "|" + full.message != line) {
      __builtin_trap();
    }
    git::CommitRecord brief = git::parse_oneline_log_line(line);
    if (line.find(' ') != std::string_view::npos && brief.hash + " " + brief.message != line) __builtin_trap();
  }
  git::BranchList branches = git::parse_branch_list(input);
  (void)branches;
  return 0;
}
