// What changed between two releases, from the program's CHANGELOG.md ("## [1.2.0] - date"
// headings, Markdown under each), and the hand-off to the desktop's software manager, where the
// user installs an update from the distribution's packages. The program never runs a downloaded
// update itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/result.h"

namespace quillmere::desktop_integration {

struct ChangelogVersion {
  std::string version;
  std::string body;
};

std::vector<ChangelogVersion> parse_changelog_versions(std::string_view text);
// The versions after `from` up to and including `to`, as "## v\n<body>" joined by blank lines;
// nothing when either is not a heading of the list or none lies between.
std::optional<std::string> changelog_slice(const std::vector<ChangelogVersion>& versions, std::string_view from,
                                           std::string_view to);

// <resource root>/resources/CHANGELOG.md, else the source tree's copy.
Result<std::string> read_embedded_changelog();
Result<std::optional<std::string>> update_get_changelog(const std::string& current_version, const std::string& new_version);

struct ManagerCandidate {
  std::string_view program;
  std::string_view mode;  // the argument after --mode
};
// gnome-software --mode updates, then plasma-discover --mode update.
std::vector<ManagerCandidate> manager_candidates();
// Starts the first candidate found on the search path, not waited for.
Status open_software_manager_updates();

}  // namespace quillmere::desktop_integration
