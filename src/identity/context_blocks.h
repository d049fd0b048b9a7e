// Two facts about an agent's surroundings: the present date and time ("[CURRENT_TIME]" and the
// guidance to reason from it), and who the user is (the user configuration's name, languages,
// time zone and style, then the profile document). Also the user's first name and user name.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "layout/data_folders.h"
#include "utils/result.h"

namespace quillmere::identity {

namespace fs = std::filesystem;

// The four lines of the time block for a local wall-clock time and its offset east of UTC.
std::string current_time_block_at(std::chrono::local_seconds local, std::chrono::minutes utc_offset);
// The offset of the machine's time zone at that local time.
std::chrono::minutes local_utc_offset(std::chrono::local_seconds local);
std::string current_time_block();

// "No user context available." when neither source gives anything; fails with the read's error
// text when an existing file cannot be read.
Result<std::string> collect_user_context_md(const layout::DataDir& data);

struct UserDisplayInfo {
  std::optional<std::string> first_name;
  std::optional<std::string> username;
};
UserDisplayInfo load_user_display_info(const layout::DataDir& data);

}  // namespace quillmere::identity
