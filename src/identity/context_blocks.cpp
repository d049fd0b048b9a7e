/*
 * Turns the clock and the user's stored files into text blocks for a prompt, and pulls two short
 * names out of the same configuration. The time path reads the clock once, derives the local wall
 * time and offset from that one reading, and passes both to a formatter that depends only on its
 * arguments. The user path reads an encrypted JSON configuration and an encrypted Markdown
 * profile, each optional, and joins what they yield. The context collector reports a failed read
 * to its caller, while the display-name loader falls back to empty fields. No state is kept
 * between calls.
 */
#include "identity/context_blocks.h"

#include <ctime>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "layout/data_folders.h"
#include "crypto/encrypted_file.h"
#include "identity/document_paths.h"
#include "utils/data_dir.h"
#include "utils/text.h"

namespace quillmere::identity {

namespace {

// Indexed by weekday::c_encoding(), which counts from Sunday as 0, so the order must stay Sunday
// first.
constexpr const char* kWeekdays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

// The value of a key that holds a non-empty JSON string.
std::optional<std::string> string_key(const nlohmann::json& doc, const char* key) {
  // A missing key, a value of another type and an empty string all read as none, which lets
  // callers chain fallbacks without telling the cases apart. A string of blanks still counts as a
  // value.
  const auto it = doc.find(key);
  if (it == doc.end() || !it->is_string()) return std::nullopt;
  std::string value = it->get<std::string>();
  if (value.empty()) return std::nullopt;
  return value;
}

}  // namespace

// Splits the local time into a calendar day and the time since its midnight. floor, unlike a
// truncating cast, also picks the right day for times before 1970. Months count from 1, hence the
// minus 1 on the table index.
std::string current_time_block_at(std::chrono::local_seconds local, std::chrono::minutes utc_offset) {
  using namespace std::chrono;
  const auto day = floor<days>(local);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> hms{local - day};
  const weekday wd{day};
  const long total = utc_offset.count();
  // The sign is printed separately and the digits come from the magnitude, because dividing a
  // negative total would put a minus on the minutes too. For -210 minutes the magnitude is 210,
  // giving 3 and 30, printed as "-03:30".
  const long magnitude = total < 0 ? -total : total;
  const std::string fixed = fmt::format("{}, {:02} {} {:04}, {:02}:{:02}", kWeekdays[wd.c_encoding()],
                                        static_cast<unsigned>(ymd.day()), kMonths[static_cast<unsigned>(ymd.month()) - 1],
                                        static_cast<int>(ymd.year()), hms.hours().count(), hms.minutes().count());
  const std::string offset = fmt::format("{}{:02}:{:02}", total < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
  return "[CURRENT_TIME]\n"
         "Current date and time (local): " + fixed + " (UTC offset: " + offset + ").\n"
         "Use THIS date for any time-sensitive request. When the user says \"today\", \"this week\", \"this weekend\", "
         "\"latest\", \"recent\", or \"now\", reason from the date above \xE2\x80\x94 never guess or invent a date. For "
         "web searches about current/news/recent events, include the current date in the query (e.g. the real "
         "upcoming weekend dates).\n"
         "\n";
}

// Finds the offset by a round trip through the C library: the wall-clock fields go to mktime,
// which applies the machine's zone rules, and localtime_r then reports the offset in force at that
// instant. The result is cut to whole minutes.
std::chrono::minutes local_utc_offset(std::chrono::local_seconds local) {
  using namespace std::chrono;
  const auto day = floor<days>(local);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> hms{local - day};
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0, while the chrono types use the plain year
  // and months from 1.
  tm.tm_year = static_cast<int>(ymd.year()) - 1900;
  tm.tm_mon = static_cast<int>(static_cast<unsigned>(ymd.month())) - 1;
  tm.tm_mday = static_cast<int>(static_cast<unsigned>(ymd.day()));
  tm.tm_hour = static_cast<int>(hms.hours().count());
  tm.tm_min = static_cast<int>(hms.minutes().count());
  tm.tm_sec = static_cast<int>(hms.seconds().count());
  // A negative value makes mktime decide whether daylight saving time applies; 0 would declare
  // standard time and could give the wrong offset in summer.
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  std::tm resolved{};
  // A time the C library can't convert yields offset zero instead of an error.
  if (t == static_cast<std::time_t>(-1) || localtime_r(&t, &resolved) == nullptr) return minutes{0};
  return duration_cast<minutes>(seconds{resolved.tm_gmtoff});
}

std::string current_time_block() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  // Adding the offset to the UTC seconds gives the wall-clock reading that local_seconds expects:
  // with an offset of 3600, second 0 becomes 01:00 local. The offset comes from the instant
  // itself, so an hour that occurs twice when clocks go back is not ambiguous here.
  const auto local = std::chrono::local_seconds{std::chrono::seconds{now + tm.tm_gmtoff}};
  return current_time_block_at(local, std::chrono::duration_cast<std::chrono::minutes>(std::chrono::seconds{tm.tm_gmtoff}));
}

// Collects up to two parts, configuration first and profile second. A file that isn't there is
// skipped, but one that exists and can't be read ends the call with its error, even if the other
// part was already built.
Result<std::string> collect_user_context_md(const layout::DataDir& data) {
  std::vector<std::string> parts;
  const fs::path config = utils::user_config_path(data);
  if (path_exists(config)) {
    auto bytes = crypto::read_or_default_encrypted_file(config, "");
    if (!bytes) return fail(bytes.error());
    // With exceptions turned off, malformed JSON gives a discarded value that is not an object, so
    // a broken configuration adds no lines and the profile is still tried.
    const auto doc = nlohmann::json::parse(*bytes, nullptr, false);
    if (doc.is_object()) {
      std::vector<std::string> lines;
      // The user name stands in only when display_name is missing, not a string or empty, so at
      // most one name line appears.
      if (auto name = string_key(doc, "display_name")) lines.push_back("- Name: " + *name);
      else if (auto user = string_key(doc, "username")) lines.push_back("- Name: " + *user);
      if (auto v = string_key(doc, "preferred_language")) lines.push_back("- Display language: " + *v);
      if (auto v = string_key(doc, "native_language")) lines.push_back("- Usual language: " + *v);
      if (auto v = string_key(doc, "timezone")) lines.push_back("- Timezone: " + *v);
      // The stored word "none" means no preference and gets no line; the comparison is exact, so
      // "None" would be printed.
      if (auto v = string_key(doc, "communication_style"); v && *v != "none")
        lines.push_back("- Communication style: " + *v);
      if (!lines.empty()) {
        std::string part = "The user you are talking to:";
        for (const auto& line : lines) part += "\n" + line;
        parts.push_back(std::move(part));
      }
    }
  }
  const fs::path profile = utils::user_profile_md_path(data);
  if (path_exists(profile)) {
    auto bytes = crypto::read_or_default_encrypted_file(profile, "");
    if (!bytes) return fail(bytes.error());
    const std::string text = trimmed_text(*bytes);
    if (!text.empty()) parts.push_back("User profile:\n" + text);
  }
  if (parts.empty()) return std::string("No user context available.");
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += "\n\n";
    out += part;
  }
  return out;
}

// Every failure (no file, unreadable file, JSON that isn't an object) returns empty fields, so
// callers can't tell a broken configuration from an absent one.
UserDisplayInfo load_user_display_info(const layout::DataDir& data) {
  UserDisplayInfo info;
  const fs::path config = utils::user_config_path(data);
  if (!path_exists(config)) return info;
  auto bytes = crypto::read_or_default_encrypted_file(config, "");
  if (!bytes) return info;
  const auto doc = nlohmann::json::parse(*bytes, nullptr, false);
  if (!doc.is_object()) return info;
  if (auto name = string_key(doc, "display_name")) {
    const auto words = utils::split_words(*name);
    // A name made only of blanks can have no words; the whole name is then kept, so first_name is
    // set whenever display_name is a non-empty string.
    info.first_name = words.empty() ? *name : std::string(words.front());
  }
  info.username = string_key(doc, "username");
  return info;
}

}  // namespace quillmere::identity
