/*
 * Reads typed columns from a row and builds UPDATE statements with numbered placeholders. Each
 * reader checks the column first and moves on only when that succeeds, so calls must follow the
 * query's column order.
 */
#include "task_manager/sql_values.h"

#include "task_manager/records.h"

namespace quillmere::task_manager {

using ColumnType = database::Statement::ColumnType;

Status RowReader::text(std::string& out) {
  if (auto st = expect_column(row_, col_, ColumnType::kText, false); !st) return st;
  out = row_.column_text(col_++);
  return {};
}

Status RowReader::opt_text(std::optional<std::string>& out) {
  if (auto st = expect_column(row_, col_, ColumnType::kText, true); !st) return st;
  // NULL leaves the given optional as it was, so callers should pass an empty one.
  if (!row_.is_null(col_)) out = row_.column_text(col_);
  ++col_;
  return {};
}

Status RowReader::integer(std::int64_t& out) {
  if (auto st = expect_column(row_, col_, ColumnType::kInteger, false); !st) return st;
  out = row_.column_int64(col_++);
  return {};
}

Status RowReader::opt_integer(std::optional<std::int64_t>& out) {
  if (auto st = expect_column(row_, col_, ColumnType::kInteger, true); !st) return st;
  if (!row_.is_null(col_)) out = row_.column_int64(col_);
  ++col_;
  return {};
}

Status RowReader::flag(bool& out) {
  std::int64_t v = 0;
  if (auto st = integer(v); !st) return st;
  out = v != 0;
  return {};
}

Status RowReader::opt_real(std::optional<double>& out) {
  const ColumnType t = row_.column_type(col_);
  if (t == ColumnType::kFloat || t == ColumnType::kInteger) {
    out = row_.column_double(col_);
  } else if (t != ColumnType::kNull) {
    // This type cannot match, so the call is made for its error, which names the column.
    return expect_column(row_, col_, ColumnType::kFloat, true);
  }
  ++col_;
  return {};
}

// The value is added first because its number goes into the text: the second one set gives "column
// = ?2".
void SetClauses::set(std::string_view column, SqlValue value) { add_piece(column, values_.add(std::move(value))); }

void SetClauses::add_piece(std::string_view column, int index) {
  pieces_.push_back(fmt::format("{} = ?{}", column, index));
}

Status run_update(database::Connection& conn, std::string_view table, SetClauses& clauses, std::string_view id) {
  std::string joined;
  for (const std::string& piece : clauses.pieces()) joined += (joined.empty() ? "" : ", ") + piece;
  SqlValues& values = clauses.values();
  // After two assignments the id is ?3. It stays among the clauses' values, so they serve one
  // update only, and at least one assignment is needed for valid SQL.
  const int id_index = values.add(std::string(id));
  auto statement = conn.prepare(fmt::format("UPDATE {} SET {} WHERE id = ?{}", table, joined, id_index));
  if (!statement) return fail(statement.error());
  if (auto st = values.bind(*statement); !st) return st;
  if (auto ran = statement->run(); !ran) return fail(ran.error());
  return {};
}

}  // namespace quillmere::task_manager
