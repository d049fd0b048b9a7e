/*
 * Opens one SQLite file through the engine's C API, sets it up and lends out compiled statements.
 * The raw handle goes into a Connection as soon as it is open, so a later failure in open closes
 * it on return. prepare takes a statement out of the idle map and give_back puts it in again, so
 * the map holds just those not in use. Transactions are plain SQL, and the engine's autocommit
 * flag is the one record of whether a transaction is open.
 */
#include "database/connection.h"

#include <openssl/crypto.h>

#include <fmt/format.h>

#include "database/engine.h"

namespace quillmere::database {

namespace {

// Idle statements kept per connection; past this a returned statement is finalized.
constexpr std::size_t kStatementCacheLimit = 64;

// The engine's raw-key form, x'<64 hex digits>': the key is used as it is, with no passphrase
// derivation of its own (the key is already derived). The text is wiped by its holder.
class RawKeyText {
 public:
  explicit RawKeyText(const DatabaseKey& key) {
    static constexpr char kHex[] = "0123456789abcdef";
    // Three characters around 64 hex digits make 67. Reserving them up front keeps the string from
    // moving to a new buffer as it grows, which would leave part of the key in freed memory that
    // the destructor cannot wipe.
    text_.reserve(3 + 2 * crypto::kKeySize);
    text_ += "x'";
    for (std::uint8_t byte : key.view()) {
      text_ += kHex[byte >> 4];
      text_ += kHex[byte & 0xf];
    }
    text_ += '\'';
  }
  ~RawKeyText() { OPENSSL_cleanse(text_.data(), text_.size()); }
  RawKeyText(const RawKeyText&) = delete;
  RawKeyText& operator=(const RawKeyText&) = delete;

  const char* data() const { return text_.data(); }
  int size() const { return static_cast<int>(text_.size()); }

 private:
  std::string text_;
};

// Semicolons count as blank, so a stray ";" after a statement passes; an SQL comment there does
// not.
bool is_blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n;") == std::string_view::npos;
}

}  // namespace

Connection::Connection(sqlite3* db, std::string name) : db_(db), name_(std::move(name)) {}

Connection::~Connection() {
  // Idle statements must be finalized first: sqlite3_close_v2 keeps the database open behind the
  // scenes until its last statement is gone.
  for (auto& [sql, stmt] : idle_) sqlite3_finalize(stmt);
  idle_.clear();
  sqlite3_close_v2(db_);
}

std::string Connection::fail_text(std::string_view what) const { return fmt::format("Database {}: {}", name_, what); }

// The engine keeps the message of the latest call on the handle, so ask for it before making
// another call.
std::string Connection::engine_error() const { return fail_text(sqlite3_errmsg(db_)); }

Result<std::unique_ptr<Connection>> Connection::open(const ConnectionOptions& options) {
  sqlite3* db = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_FULLMUTEX |
                    (options.create ? SQLITE_OPEN_CREATE : 0);
  const int opened = sqlite3_open_v2(options.path.c_str(), &db, flags, nullptr);
  if (opened != SQLITE_OK) {
    // A failed open usually still yields a handle, which has the fuller message and must be
    // closed. Without one only the result code is left, and closing null does nothing.
    std::string why = db ? sqlite3_errmsg(db) : sqlite3_errstr(opened);
    sqlite3_close_v2(db);
    return fail(fmt::format("Database {}: cannot open {}: {}", options.name, options.path.string(), why));
  }
  std::unique_ptr<Connection> conn(new Connection(db, options.name));

  // The key goes in before anything reads the file.
  if (options.key) {
    RawKeyText key(*options.key);
    if (sqlite3_key_v2(db, "main", key.data(), key.size()) != SQLITE_OK) return fail(conn->engine_error());
  }
  // The first read of the schema proves the key (or, for a plain file, that it is a database).
  const int read = sqlite3_exec(db, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr);
  if (read == SQLITE_NOTADB) {
    return fail(options.key ? fmt::format("Database {}: {} cannot be read with this key: it is sealed under "
                                          "another key, or it is not a database.",
                                          options.name, options.path.string())
                            : fmt::format("Database {}: {} is not a database (or it is sealed).", options.name,
                                          options.path.string()));
  }
  if (read != SQLITE_OK) return fail(conn->engine_error());

  sqlite3_busy_timeout(db, static_cast<int>(options.busy_timeout.count()));
  auto mode = conn->prepare(options.write_ahead_log ? "PRAGMA journal_mode=WAL" : "PRAGMA journal_mode=DELETE");
  if (!mode) return fail(mode.error());
  auto row = mode->step();
  if (!row) return fail(row.error());
  const std::string wanted = options.write_ahead_log ? "wal" : "delete";
  if (!*row || mode->column_text(0) != wanted) {
    return fail(conn->fail_text(fmt::format("the journal mode could not be set to {}", wanted)));
  }
  mode->reset();
  if (auto st = conn->exec_script("PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;"); !st) return fail(st.error());
  return conn;
}

Result<Statement> Connection::prepare(std::string_view sql) {
  if (auto it = idle_.find(std::string(sql)); it != idle_.end()) {
    sqlite3_stmt* stmt = it->second;
    std::string text = it->first;
    // Taking the entry out keeps two users of the same SQL from sharing one cursor and its
    // bindings. The text is copied first because erasing destroys the map's key.
    idle_.erase(it);
    return Statement(*this, stmt, std::move(text));
  }
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, &tail) !=
      SQLITE_OK) {
    return fail(engine_error());
  }
  // Empty text, or text with only comments, compiles without an error but gives a null statement.
  if (!stmt) return fail(fail_text("the SQL text holds no statement"));
  // The engine compiles the first statement only and points tail just past it. For "SELECT 1;
  // SELECT 2" the rest is " SELECT 2", so the text is refused instead of its second half being
  // silently dropped.
  const std::string_view rest(tail, static_cast<std::size_t>(sql.data() + sql.size() - tail));
  if (!is_blank(rest)) {
    sqlite3_finalize(stmt);
    return fail(fail_text("one statement at a time: the SQL text goes on after its first statement"));
  }
  ++compiled_;
  return Statement(*this, stmt, std::string(sql));
}

void Connection::give_back(std::string sql, sqlite3_stmt* stmt) {
  // The limit counts idle statements of all texts together, including several of the same text.
  if (idle_.size() >= kStatementCacheLimit) {
    sqlite3_finalize(stmt);
    return;
  }
  idle_.emplace(std::move(sql), stmt);
}

Status Connection::exec_script(std::string_view sql) {
  char* message = nullptr;
  // sqlite3_exec reads up to a terminating zero, which a string_view does not promise.
  const std::string text(sql);
  if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::string why = message ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    return fail(fail_text(why));
  }
  return {};
}

Status Connection::begin() {
  if (in_transaction()) return fail(fail_text("a transaction is already open"));
  // IMMEDIATE takes the write lock at once, so a competing writer shows up here, after the busy
  // timeout, and not halfway through the work.
  return exec_script("BEGIN IMMEDIATE");
}

Status Connection::commit() { return exec_script("COMMIT"); }

void Connection::rollback() {
  // After some errors, such as a full disk, SQLite has already rolled back by itself, and a second
  // ROLLBACK would only fail.
  if (in_transaction()) (void)exec_script("ROLLBACK");
}

bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

Result<std::int64_t> Connection::user_version() {
  auto statement = prepare("PRAGMA user_version");
  if (!statement) return fail(statement.error());
  auto row = statement->step();
  if (!row) return fail(row.error());
  return *row ? statement->column_int64(0) : 0;
}

Status Connection::rekey(const DatabaseKey& key) {
  RawKeyText text(key);
  if (sqlite3_rekey_v2(db_, "main", text.data(), text.size()) != SQLITE_OK) return fail(engine_error());
  return {};
}

}  // namespace quillmere::database
