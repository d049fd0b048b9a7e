// Statement: one prepared statement of a Connection, borrowed from the connection's cache. When
// the Statement is dropped it is reset, its bindings are cleared and it goes back to the cache,
// so the next prepare of the same SQL text reuses the compiled statement. A Statement belongs
// to its connection's sequence and must not outlive the Connection.
//
// Parameters are numbered from 1, columns from 0, as the engine numbers them.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "utils/result.h"

struct sqlite3_stmt;

namespace quillmere::database {

class Connection;

// Bytes bound or read as a BLOB (a plain string binds as TEXT).
struct Blob {
  std::string_view bytes;
};

class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;
  ~Statement();

  // Binds one parameter: an integer or bool (INTEGER), a floating-point number (REAL), text
  // (std::string, std::string_view, const char*), a Blob, nullptr or an empty optional (NULL).
  template <class T>
  Status bind(int index, const T& value);
  // Binds the arguments to parameters 1, 2, ... in order.
  template <class... Args>
  Status bind_all(const Args&... args) {
    int index = 0;
    Status status;
    ((status = status ? bind(++index, args) : status), ...);
    return status;
  }

  // Runs the statement one step: true when a row is ready to read, false when it is done.
  Result<bool> step();
  // Steps to the end, reading no rows; the number of rows the statement changed.
  Result<std::int64_t> run();
  // Ready to run again from the start (bindings kept).
  void reset();

  // The storage class of a column's value in the current row.
  enum class ColumnType { kInteger, kFloat, kText, kBlob, kNull };

  int column_count() const;
  ColumnType column_type(int column) const;
  std::string column_name(int column) const;
  bool is_null(int column) const;
  std::int64_t column_int64(int column) const;
  double column_double(int column) const;
  std::string column_text(int column) const;
  std::string column_blob(int column) const;

  // How many times the engine has run this compiled statement (over all its uses through the
  // cache): a statement taken again from the cache keeps counting.
  std::int64_t times_run() const;

 private:
  friend class Connection;
  Statement(Connection& owner, sqlite3_stmt* stmt, std::string sql);

  Status bind_null(int index);
  Status bind_int64(int index, std::int64_t value);
  Status bind_double(int index, double value);
  Status bind_text(int index, std::string_view value);
  Status bind_blob(int index, std::string_view value);

  Connection* owner_;
  sqlite3_stmt* stmt_;
  std::string sql_;
};

template <class T>
Status Statement::bind(int index, const T& value) {
  if constexpr (std::is_same_v<T, std::nullptr_t> || std::is_same_v<T, std::nullopt_t>) {
    return bind_null(index);
  } else if constexpr (std::is_same_v<T, bool> || std::integral<T>) {
    return bind_int64(index, static_cast<std::int64_t>(value));
  } else if constexpr (std::floating_point<T>) {
    return bind_double(index, static_cast<double>(value));
  } else if constexpr (std::is_same_v<T, Blob>) {
    return bind_blob(index, value.bytes);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return bind_text(index, std::string_view(value));
  } else if constexpr (requires { value.has_value(); *value; }) {
    return value.has_value() ? bind(index, *value) : bind_null(index);
  } else {
    static_assert(sizeof(T) == 0, "no column type for this value");
  }
}

}  // namespace quillmere::database
