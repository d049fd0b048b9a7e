// Statements assembled at run time (filters, patches, IN lists), whose values each get the
// numbered placeholder "?n" in the order they were added; and rows read column by column with
// their storage class checked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "database/statement.h"

namespace quillmere::task_manager {

using SqlValue = std::variant<std::nullptr_t, std::int64_t, double, std::string>;

class SqlValues {
 public:
  // Adds a value; gives its placeholder number.
  int add(SqlValue value) {
    values_.push_back(std::move(value));
    return static_cast<int>(values_.size());
  }
  template <class T>
  int add_optional(const std::optional<T>& value) {
    if (!value) return add(nullptr);
    return add(SqlValue(*value));
  }
  int count() const { return static_cast<int>(values_.size()); }
  Status bind(database::Statement& statement) const {
    for (std::size_t i = 0; i < values_.size(); ++i) {
      const int index = static_cast<int>(i + 1);
      Status st = std::visit([&](const auto& v) { return statement.bind(index, v); }, values_[i]);
      if (!st) return st;
    }
    return {};
  }

 private:
  std::vector<SqlValue> values_;
};

// Reads a row's columns in order; a value of another storage class (or a NULL where one is
// required) fails naming the column.
class RowReader {
 public:
  explicit RowReader(const database::Statement& row) : row_(row) {}
  Status text(std::string& out);
  Status opt_text(std::optional<std::string>& out);
  Status integer(std::int64_t& out);
  Status opt_integer(std::optional<std::int64_t>& out);
  Status flag(bool& out);  // an integer; any value but 0 is true
  Status opt_real(std::optional<double>& out);  // a real number or an integer

 private:
  const database::Statement& row_;
  int col_ = 0;
};

// A patch's "column = ?n" assignments and their values, in the order they were set.
class SetClauses {
 public:
  void set(std::string_view column, SqlValue value);
  // An absent value sets the column to NULL.
  template <class T>
  void set_optional(std::string_view column, const std::optional<T>& value) {
    add_piece(column, values_.add_optional(value));
  }
  const std::vector<std::string>& pieces() const { return pieces_; }
  SqlValues& values() { return values_; }

 private:
  void add_piece(std::string_view column, int index);

  std::vector<std::string> pieces_;
  SqlValues values_;
};

// "UPDATE {table} SET {pieces joined by ", "} WHERE id = ?n", with the id bound after the values.
Status run_update(database::Connection& conn, std::string_view table, SetClauses& clauses, std::string_view id);

// Runs a query and reads every row with `read_row`; the three texts prefix the errors of
// preparing, running and reading a row. A row error ends the whole read.
template <class T, class ReadRow>
Result<std::vector<T>> collect_rows(database::Connection& conn, std::string_view sql, const SqlValues& values,
                                    std::string_view prepare_text, std::string_view run_text,
                                    std::string_view row_text, ReadRow&& read_row);

}  // namespace quillmere::task_manager

#include "database/connection.h"
#include <fmt/format.h>

namespace quillmere::task_manager {

template <class T, class ReadRow>
Result<std::vector<T>> collect_rows(database::Connection& conn, std::string_view sql, const SqlValues& values,
                                    std::string_view prepare_text, std::string_view run_text,
                                    std::string_view row_text, ReadRow&& read_row) {
  auto statement = conn.prepare(sql);
  if (!statement) return fail(fmt::format("{}: {}", prepare_text, statement.error()));
  if (auto st = values.bind(*statement); !st) return fail(fmt::format("{}: {}", prepare_text, st.error()));
  std::vector<T> out;
  for (;;) {
    auto row = statement->step();
    if (!row) return fail(fmt::format("{}: {}", run_text, row.error()));
    if (!*row) break;
    Result<T> item = read_row(*statement);
    if (!item) return fail(fmt::format("{}: {}", row_text, item.error()));
    out.push_back(std::move(*item));
  }
  return out;
}

}  // namespace quillmere::task_manager
