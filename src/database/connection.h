// Connection: one open database file. It is configured when opened (the key of a sealed file
// first, then a busy timeout, write-ahead logging, NORMAL syncs and foreign keys) and keeps a
// cache of prepared statements. A Connection is used by one thread at a time: a Database hands
// it to the work on its sequence, and nothing else holds it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "database/database_key.h"
#include "database/statement.h"
#include "utils/result.h"

struct sqlite3;

namespace quillmere::database {

struct ConnectionOptions {
  std::string name;  // the database's name in error texts
  std::filesystem::path path;
  const DatabaseKey* key = nullptr;  // the key of a sealed file; null: a plain file
  std::chrono::milliseconds busy_timeout{5000};
  bool write_ahead_log = true;  // else the rollback journal (a scratch copy being re-keyed)
  bool create = true;           // create the file when it is missing
};

class Connection {
 public:
  // Opens the file (never through a link at its own name). Failures: "Database {name}: cannot
  // open {path}: {engine's text}"; for a sealed file that the key does not open, or a file that
  // is no database: "Database {name}: {path} cannot be read with this key: it is sealed under
  // another key, or it is not a database."; a plain open of such a file: "Database {name}:
  // {path} is not a database (or it is sealed)."; then the texts of the configuration steps.
  static Result<std::unique_ptr<Connection>> open(const ConnectionOptions& options);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const std::string& name() const { return name_; }

  // A prepared statement of one SQL statement, from the cache when it holds an idle one of the
  // same text. Failure: "Database {name}: {engine's text}".
  Result<Statement> prepare(std::string_view sql);
  // Prepares and binds in one call.
  template <class... Args>
  Result<Statement> query(std::string_view sql, const Args&... args) {
    auto statement = prepare(sql);
    if (!statement) return statement;
    if (auto st = statement->bind_all(args...); !st) return fail(st.error());
    return statement;
  }
  // Prepares, binds and runs one statement; the number of rows it changed.
  template <class... Args>
  Result<std::int64_t> execute(std::string_view sql, const Args&... args) {
    auto statement = query(sql, args...);
    if (!statement) return fail(statement.error());
    return statement->run();
  }
  // Runs a script of statements without parameters (schema steps), uncached.
  Status exec_script(std::string_view sql);

  // Runs work(*this) -> Status in one transaction (BEGIN IMMEDIATE): committed when it
  // succeeds, rolled back when it fails or when the commit itself fails. Not nested.
  template <class F>
  Status transaction(F&& work) {
    if (auto st = begin(); !st) return st;
    Status result = std::forward<F>(work)(*this);
    if (result && !in_transaction()) {
      return fail(fail_text("the work ended the transaction itself; its changes were committed early"));
    }
    if (result) result = commit();
    if (!result) rollback();
    return result;
  }

  std::int64_t last_insert_rowid() const;
  bool in_transaction() const;
  Result<std::int64_t> user_version();

  // Gives the file a new key (the engine's rekey); every page is sealed again under it.
  Status rekey(const DatabaseKey& key);

  // Statements compiled by prepare so far (a use served by the cache compiles nothing).
  std::int64_t statements_compiled() const { return compiled_; }

 private:
  friend class Statement;
  Connection(sqlite3* db, std::string name);

  Status begin();
  Status commit();
  void rollback();
  std::string fail_text(std::string_view what) const;
  std::string engine_error() const;
  // A Statement returning its compiled statement: kept for the next prepare, or finalized.
  void give_back(std::string sql, sqlite3_stmt* stmt);

  sqlite3* db_;
  std::string name_;
  std::unordered_multimap<std::string, sqlite3_stmt*> idle_;
  std::int64_t compiled_ = 0;
};

}  // namespace quillmere::database
