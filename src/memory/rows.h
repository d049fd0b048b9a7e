// Reading the rows of the memory's list queries: every row through `read`, or the first failure
// as "{prepare text}: {cause}" / "{read text}: {cause}", never a partial list.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/result.h"
#include "database/statement.h"

namespace quillmere::memory {

template <class T, class Read>
Result<std::vector<T>> read_all_rows(Result<database::Statement> q, std::string_view prepare_text,
                                     std::string_view read_text, Read&& read) {
  if (!q) return fail(fmt::format("{}: {}", prepare_text, q.error()));
  std::vector<T> out;
  for (;;) {
    auto row = q->step();
    if (!row) return fail(fmt::format("{}: {}", read_text, row.error()));
    if (!*row) break;
    out.push_back(read(*q));
  }
  return out;
}

// The same with the texts "{subject} prepare failed" and "{subject} read failed".
template <class T, class Read>
Result<std::vector<T>> read_rows(Result<database::Statement> q, std::string_view subject, Read&& read) {
  return read_all_rows<T>(std::move(q), fmt::format("{} prepare failed", subject), fmt::format("{} read failed", subject),
                          std::forward<Read>(read));
}

inline std::optional<std::string> optional_text(const database::Statement& q, int column) {
  if (q.is_null(column)) return std::nullopt;
  return q.column_text(column);
}

}  // namespace quillmere::memory
