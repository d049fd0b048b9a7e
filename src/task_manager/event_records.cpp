/*
 * Checks and normalizes what the event store is about to write. The rule check walks the parts one
 * after another and hands the harder values to small predicates, stopping with an error text at
 * the first part that does not fit. The other functions settle the sound policy, the reminder
 * offsets and the fields of an occurrence patch. No state is kept between calls.
 */
#include "task_manager/event_records.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "codec/codec.h"
#include "utils/text.h"

namespace quillmere::task_manager {

namespace {

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  // toupper is undefined for negative values other than EOF, and a plain char above 127 can be
  // negative, hence the cast.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Decimal digits with an optional leading "+", at least 1, within the signed 64-bit range.
bool positive_integer(std::string_view v) {
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return false;
  // Leading zeros add nothing to the number, so they do not count against its length.
  while (v.size() > 1 && v.front() == '0') v.remove_prefix(1);
  // Nineteen digits make at most 9999999999999999999, which still fits an unsigned 64-bit number,
  // so the loop cannot wrap; the last line then cuts at 9223372036854775807.
  if (v.size() > 19) return false;
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n >= 1 && n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
}

// Drops the hyphens and looks at the first eight characters left, so "2025-01-31" and
// "20250131T120000Z" both pass. It tests the form, not the calendar.
bool until_value(std::string_view v) {
  std::string digits;
  for (char c : v)
    if (c != '-') digits.push_back(c);
  if (digits.size() < 8) return false;
  return std::all_of(digits.begin(), digits.begin() + 8, [](char c) { return c >= '0' && c <= '9'; });
}

bool byday_value(std::string_view v) {
  static constexpr std::string_view kDays[] = {"MO", "TU", "WE", "TH", "FR", "SA", "SU"};
  std::size_t start = 0;
  for (;;) {
    const auto comma = v.find(',', start);
    // At the last item comma is npos, and npos - start is at least the length left, so substr
    // takes the rest.
    const std::string item = ascii_upper(utils::trim_whitespace(v.substr(start, comma - start)));
    // An empty item matches no day, so "MO,,TU" and a trailing comma are refused.
    if (std::find(std::begin(kDays), std::end(kDays), item) == std::end(kDays)) return false;
    if (comma == std::string_view::npos) return true;
    start = comma + 1;
  }
}

}  // namespace

Status validate_recurrence_rule(std::string_view rule) {
  std::string_view text = utils::trim_whitespace(rule);
  if (text.starts_with("RRULE:"))
    text.remove_prefix(6);
  else if (text.starts_with("rrule:"))
    text.remove_prefix(6);
  text = utils::trim_whitespace(text);
  if (text.empty()) return fail("an empty recurrence rule is not a rule");
  bool has_freq = false;
  std::size_t start = 0;
  for (;;) {
    const auto semi = text.find(';', start);
    const std::string_view part = utils::trim_whitespace(text.substr(start, semi - start));
    // Empty parts are skipped, which lets "FREQ=DAILY;" pass.
    if (!part.empty()) {
      const auto eq = part.find('=');
      if (eq == std::string_view::npos) return fail(fmt::format("invalid recurrence part '{}' (expected KEY=VALUE)", part));
      // Keys are compared in upper case, so "freq=daily" is accepted.
      const std::string key = ascii_upper(part.substr(0, eq));
      const std::string_view value = part.substr(eq + 1);
      if (key == "FREQ") {
        const std::string f = ascii_upper(value);
        if (f != "DAILY" && f != "WEEKLY" && f != "MONTHLY" && f != "YEARLY") {
          return fail(fmt::format("invalid recurrence FREQ '{}' (DAILY, WEEKLY, MONTHLY or YEARLY)", value));
        }
        has_freq = true;
      } else if (key == "INTERVAL") {
        if (!positive_integer(value)) return fail(fmt::format("invalid recurrence INTERVAL '{}' (a positive integer)", value));
      } else if (key == "UNTIL") {
        if (!until_value(value)) {
          return fail(fmt::format("invalid recurrence UNTIL '{}' (a YYYYMMDD or YYYY-MM-DD date)", value));
        }
      } else if (key == "COUNT") {
        if (!positive_integer(value)) return fail(fmt::format("invalid recurrence COUNT '{}' (a positive integer)", value));
      } else if (key == "BYDAY") {
        if (!byday_value(value)) {
          return fail(fmt::format("invalid recurrence BYDAY '{}' (a comma list of MO, TU, WE, TH, FR, SA, SU)", value));
        }
      } else {
        return fail(fmt::format(
            "unknown recurrence part '{}' (the supported grammar: FREQ, INTERVAL, UNTIL, COUNT, BYDAY)", key));
      }
    }
    if (semi == std::string_view::npos) break;
    start = semi + 1;
  }
  if (!has_freq) return fail("a recurrence rule requires FREQ (DAILY, WEEKLY, MONTHLY or YEARLY)");
  return {};
}

Result<std::optional<std::string>> validate_sound_policy(const std::optional<std::string>& policy) {
  auto parsed = parse_sound_policy(policy);
  if (!parsed) return fail(parsed.error());
  // The parsed form served only as a test; the text itself goes back.
  return policy;
}

std::optional<std::vector<std::int64_t>> normalize_reminders(std::optional<std::vector<std::int64_t>> reminders) {
  if (!reminders) return std::nullopt;
  std::erase_if(*reminders, [](std::int64_t v) { return v < 0; });
  if (reminders->empty()) return std::nullopt;
  // unique removes only neighbouring duplicates and resize keeps the front, so the sort has to
  // come first: {600, -5, 60, 600} ends as {60, 600}.
  std::sort(reminders->begin(), reminders->end());
  reminders->erase(std::unique(reminders->begin(), reminders->end()), reminders->end());
  if (reminders->size() > 8) reminders->resize(8);
  return reminders;
}

// A field not given is left out rather than written as null, so a reader of the override can tell
// unchanged from changed.
codec::Value occurrence_patch_value(const OccurrencePatch& patch) {
  codec::Value out = codec::Value::object();
  if (patch.title) out.set("title", *patch.title);
  if (patch.description) out.set("description", *patch.description);
  if (patch.start_at) out.set("start_at", *patch.start_at);
  if (patch.end_at) out.set("end_at", *patch.end_at);
  if (patch.all_day) out.set("all_day", *patch.all_day);
  return out;
}

}  // namespace quillmere::task_manager
