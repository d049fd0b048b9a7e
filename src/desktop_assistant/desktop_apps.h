// The catalogue of the user's installed graphical applications, read from their desktop entry
// files in the XDG data folders (the data home first, so a user's copy overrides the system's),
// the ranking of catalogue entries against a search text, the Exec line's field codes and
// quoting, and the look-up of an application's icon in the icon themes as a data URL.
//
// The catalogue is never kept: each load_catalog reads every folder again. Only icon look-ups are
// cached, for the life of the process (icon_cache.h).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/result.h"

namespace quillmere::desktop_assistant {

namespace fs = std::filesystem;

struct DesktopApp {
  std::string id;  // the file name without ".desktop"
  std::string name;  // "Name", else the id
  std::string exec;  // "Exec" as written, field codes included; never empty
  std::optional<std::string> icon;
  std::optional<std::string> comment;
  std::optional<std::string> startup_wm_class;
  std::optional<std::vector<std::string>> mime_types;
  std::optional<std::vector<std::string>> categories;
  bool terminal = false;
  bool operator==(const DesktopApp&) const = default;
};

// <data home>/applications, then each XDG data folder's applications folder.
std::vector<fs::path> app_dirs();
// Every usable entry, the first folder winning for an id, sorted by lower-cased name.
std::vector<DesktopApp> load_catalog();
// The main group of one desktop file; none for a hidden entry, one that is not an application or
// one without an Exec line. The id is left empty.
std::optional<DesktopApp> parse_desktop_entry(std::string_view text);
// "<id>.desktop" from the first folder that has a usable one; none for an id with "/" or "..".
std::optional<DesktopApp> load_desktop_app_by_id(std::string_view id);

// The Exec text without its field codes, words joined by single blanks.
std::string strip_field_codes(std::string_view exec);
// The file name of the program the Exec line starts.
std::string exec_basename(std::string_view exec);
// A regular file of that name in some PATH folder.
bool binary_on_path(std::string_view program);

// The Exec line as the program's argument list, by the desktop-entry rules: arguments split at
// blanks, a double-quoted argument taken whole with \" \` \$ \\ unescaped, "%%" a percent sign.
// %f and %u take the first of `files` (as a path or a file URI), %F and %U all of them, each as
// one argument; %i, %c and %k their values, the other codes nothing. When the line has no file
// code the files are appended. A line with an unclosed quote, or that leaves no program, fails.
Result<std::vector<std::string>> exec_argv(const DesktopApp& app, const std::vector<std::string>& files);

// Entries best first: exact name or id 3, a prefix 2, a substring 1; ties by lower-cased name,
// then catalogue order.
std::vector<const DesktopApp*> rank_app_matches(const std::vector<DesktopApp>& catalogue, std::string_view query);

// An icon name (or an absolute .png or .svg path) as a data URL; none when no file is found.
std::optional<std::string> resolve_app_icon_data_url(std::string_view icon);
// "data:<type>;base64,<bytes>", or "" when the file cannot be read.
std::string encode_icon_data_url(const fs::path& path);

// A path as a file URI: "file://" and the path's bytes, each byte other than an ASCII letter,
// digit or one of "-._~/" percent-encoded.
std::string path_to_file_uri(std::string_view path);

}  // namespace quillmere::desktop_assistant
