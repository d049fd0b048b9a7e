// The unified diff that a tool card shows for a file an agent changed: the text before and the
// text after, line by line, with three lines of context around each change.
//
// Lines are compared whole, line endings included, so a change of a line ending shows. The
// differ finds a shortest edit script while it stays below a bound of changed lines; past the
// bound (two unrelated large texts) it shows the changed middle as one removal and one addition
// after the common first and last lines, which is still a correct diff, only a longer one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillmere::text_edits {

// "--- a/{path}" / "+++ b/{path}" (or "/dev/null" for a side that did not exist) and the hunks;
// the empty text when both sides are equal. A last line without a line feed is followed by
// "\ No newline at end of file".
std::string change_diff(std::string_view path, std::string_view before, std::string_view after,
                        bool before_existed = true);

// The same, cut at `limit` bytes at a line boundary, with a last line saying how much was left
// out, so a card of a huge rewrite stays small.
std::string change_diff_for_card(std::string_view path, std::string_view before, std::string_view after,
                                 bool before_existed = true, std::size_t limit = 64 * 1024);

}  // namespace quillmere::text_edits
