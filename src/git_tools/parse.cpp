/*
 * Turns text that git has already printed into small records. The status and branch parsers first
 * cut their input with output_lines and then read each line by fixed columns or marker characters,
 * while the two log parsers take a single line from the caller. Lines too short to hold a status
 * entry are dropped and missing fields stay empty, so no parser reports an error. No state is kept
 * between calls.
 */
#include "git_tools/parse.h"

#include "utils/text.h"

namespace quillmere::git_tools {

// The views point into `text`, so its buffer must outlive them. "a\n\nb\n" gives "a", "" and "b":
// a final line feed adds no empty line.
std::vector<std::string_view> output_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string_view staged_status_label(char letter) {
  switch (letter) {
    case 'A': return "added";
    case 'C': return "copied";
    case 'D': return "deleted";
    case 'M': return "modified";
    case 'R': return "renamed";
    default: return "other";
  }
}

std::string_view unstaged_status_label(char letter) {
  // The work tree has no "added" state: a path git adds shows in the index letter.
  return letter == 'A' ? "other" : staged_status_label(letter);
}

StatusLists parse_status_lists(std::string_view porcelain) {
  StatusLists lists;
  for (std::string_view line : output_lines(porcelain)) {
    // Two state letters, a space and at least one path character; shorter lines would break the
    // fixed offsets below.
    if (line.size() < 4) continue;
    const char x = line[0];
    const char y = line[1];
    std::string path(utils::trim_whitespace(line.substr(3)));
    // The two letters are judged separately, so "MM a.txt" is listed as modified in both lists,
    // while "M  a.txt" is only staged.
    if (x != ' ' && x != '?') lists.staged.push_back({path, std::string(staged_status_label(x))});
    if (y != ' ' && y != '?') lists.unstaged.push_back({path, std::string(unstaged_status_label(y))});
    if (x == '?' && y == '?') lists.untracked.push_back(path);
  }
  return lists;
}

namespace {

// The branch of a "## " header: "main...origin/main [ahead 1]", "main", "No commits yet on
// main", "Initial commit on main" or "HEAD (no branch)".
std::string header_branch(std::string_view header) {
  // These prefixes must go first, since the cut at the first space below would leave just "No" or
  // "Initial".
  for (std::string_view unborn : {"No commits yet on ", "Initial commit on "}) {
    if (header.starts_with(unborn)) return std::string(utils::trim_whitespace(header.substr(unborn.size())));
  }
  if (header.starts_with("HEAD (no branch)")) return "";
  // A ref name holds neither "..." nor a space.
  size_t end = std::min(header.find("..."), header.find(' '));
  // For "main...origin/main [ahead 1]" the dots at 4 come before the space at 18, giving "main";
  // with neither found, the whole header is the name.
  return std::string(utils::trim_whitespace(header.substr(0, end)));
}

}  // namespace

RepoProbe parse_probe_status(std::string_view porcelain) {
  RepoProbe probe;
  bool first = true;
  for (std::string_view line : output_lines(porcelain)) {
    // Only the very first line can be the header.
    if (first && line.starts_with("## ")) {
      probe.branch = header_branch(line.substr(3));
      first = false;
      continue;
    }
    first = false;
    if (line.size() < 4) continue;
    std::string path(utils::trim_whitespace(line.substr(3)));
    if (path.empty()) continue;
    const char x = line[0];
    const char y = line[1];
    if (x == '?' && y == '?') {
      probe.files.emplace_back(std::move(path), "new");
    } else if (y == ' ') {
      if (x == ' ') continue;
      probe.files.emplace_back(std::move(path), "staged");
    } else {
      // A work-tree change wins over an index change, so "MM" gives one "modified" entry.
      probe.files.emplace_back(std::move(path), "modified");
    }
  }
  return probe;
}

CommitRecord parse_log_line(std::string_view line) {
  CommitRecord record;
  std::string* fields[] = {&record.hash, &record.author, &record.date};
  for (std::string* field : fields) {
    size_t bar = line.find('|');
    *field = std::string(line.substr(0, bar));
    // The last field found has already taken the whole rest of the line.
    if (bar == std::string_view::npos) return record;
    line.remove_prefix(bar + 1);
  }
  record.message = std::string(line);
  return record;
}

CommitRecord parse_oneline_log_line(std::string_view line) {
  CommitRecord record;
  size_t space = line.find(' ');
  record.hash = std::string(line.substr(0, space));
  if (space != std::string_view::npos) record.message = std::string(line.substr(space + 1));
  return record;
}

BranchList parse_branch_list(std::string_view output) {
  BranchList list;
  for (std::string_view line : output_lines(output)) {
    if (line.empty()) continue;
    const bool starred = line.starts_with('*');
    size_t stars = line.find_first_not_of('*');
    std::string name(utils::trim_whitespace(stars == std::string_view::npos ? std::string_view{} : line.substr(stars)));
    // Copied here before the next statement moves `name` away.
    if (starred) list.current = name;
    list.branches.emplace_back(std::move(name), starred);
  }
  return list;
}

}  // namespace quillmere::git_tools
