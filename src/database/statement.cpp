#include "database/statement.h"

#include <fmt/format.h>

#include "database/connection.h"
#include "database/engine.h"

namespace quillmere::database {

Statement::Statement(Connection& owner, sqlite3_stmt* stmt, std::string sql)
    : owner_(&owner), stmt_(stmt), sql_(std::move(sql)) {}

Statement::Statement(Statement&& other) noexcept
    : owner_(other.owner_), stmt_(std::exchange(other.stmt_, nullptr)), sql_(std::move(other.sql_)) {}

Statement::~Statement() {
  if (!stmt_) return;
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  owner_->give_back(std::move(sql_), stmt_);
}

namespace {

Status bound(int rc, const Connection& owner, int index, sqlite3* db) {
  if (rc == SQLITE_OK) return {};
  return fail(fmt::format("Database {}: cannot bind parameter {}: {}", owner.name(), index, sqlite3_errmsg(db)));
}

}  // namespace

Status Statement::bind_null(int index) { return bound(sqlite3_bind_null(stmt_, index), *owner_, index, sqlite3_db_handle(stmt_)); }

Status Statement::bind_int64(int index, std::int64_t value) {
  return bound(sqlite3_bind_int64(stmt_, index, value), *owner_, index, sqlite3_db_handle(stmt_));
}

Status Statement::bind_double(int index, double value) {
  return bound(sqlite3_bind_double(stmt_, index, value), *owner_, index, sqlite3_db_handle(stmt_));
}

Status Statement::bind_text(int index, std::string_view value) {
  return bound(sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8), *owner_,
               index, sqlite3_db_handle(stmt_));
}

Status Statement::bind_blob(int index, std::string_view value) {
  // A zero-length blob is still a blob, not NULL: the engine needs a non-null pointer for that.
  static const char kEmpty = 0;
  return bound(sqlite3_bind_blob64(stmt_, index, value.empty() ? &kEmpty : value.data(), value.size(),
                                   SQLITE_TRANSIENT),
               *owner_, index, sqlite3_db_handle(stmt_));
}

Result<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(fmt::format("Database {}: {}", owner_->name(), sqlite3_errmsg(sqlite3_db_handle(stmt_))));
}

Result<std::int64_t> Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) {
      sqlite3_reset(stmt_);
      return fail(row.error());
    }
    if (!*row) break;
  }
  const std::int64_t changed = sqlite3_changes64(sqlite3_db_handle(stmt_));
  sqlite3_reset(stmt_);
  return changed;
}

void Statement::reset() { sqlite3_reset(stmt_); }

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

std::string Statement::column_name(int column) const {
  const char* name = sqlite3_column_name(stmt_, column);
  return name ? name : "";
}

bool Statement::is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

std::int64_t Statement::column_int64(int column) const { return sqlite3_column_int64(stmt_, column); }

double Statement::column_double(int column) const { return sqlite3_column_double(stmt_, column); }

Statement::ColumnType Statement::column_type(int column) const {
  switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_INTEGER: return ColumnType::kInteger;
    case SQLITE_FLOAT: return ColumnType::kFloat;
    case SQLITE_TEXT: return ColumnType::kText;
    case SQLITE_BLOB: return ColumnType::kBlob;
    default: return ColumnType::kNull;
  }
}

std::string Statement::column_text(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  const int size = sqlite3_column_bytes(stmt_, column);
  return text ? std::string(text, static_cast<std::size_t>(size)) : std::string();
}

std::string Statement::column_blob(int column) const {
  const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
  const int size = sqlite3_column_bytes(stmt_, column);
  return bytes ? std::string(bytes, static_cast<std::size_t>(size)) : std::string();
}

std::int64_t Statement::times_run() const { return sqlite3_stmt_status(stmt_, SQLITE_STMTSTATUS_RUN, 0); }

}  // namespace quillmere::database
