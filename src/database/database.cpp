/*
 * Runs the work on one database file as jobs on a thread of its own. enqueue puts a job in the
 * queue, serve takes jobs out in order, and execute runs each under the connection mutex, where
 * the job opens the file if needed. Two mutexes split the state: one guards the queue and its
 * closed flag, the other the connection, so callers can hand in work while a job is running.
 */
#include "database/database.h"

#include <optional>

#include "crypto/sealed_io_gate.h"
#include "crypto/vault.h"
#include "database/sealed_databases.h"
#include "fsio/file_io.h"

namespace quillmere::database {

Database::Database(DatabaseOptions options) : options_(std::move(options)), owner_("db-" + options_.name) {
  if (sealed()) SealedDatabases::instance().add(this);
  owner_.start([this](std::stop_token stop) { serve(std::move(stop)); });
}

Database::~Database() {
  if (sealed()) SealedDatabases::instance().remove(this);
  {
    std::lock_guard lock(queue_mutex_);
    // Once this is set the queue can only shrink, so the owner thread is sure to reach its end.
    closed_ = true;
  }
  owner_.stop();  // the work already queued runs first
  std::lock_guard lock(connection_mutex_);
  connection_.reset();
  open_ = false;
}

std::string Database::closed_text() const { return fmt::format("The database {} is closed.", name()); }

void Database::enqueue(Job job, std::move_only_function<void()> refuse) {
  if (on_owner_thread()) {
    // Work handed in by work of this database: waiting for it in the queue would wait forever.
    const bool outer = std::exchange(nested_, true);
    // Called directly, not through execute: the connection mutex is already held by the outer job
    // and cannot be locked twice by one thread.
    job();
    nested_ = outer;
    return;
  }
  {
    std::lock_guard lock(queue_mutex_);
    if (!closed_) {
      queue_.push_back(std::move(job));
      queue_ready_.notify_one();
      return;
    }
  }
  refuse();
}

void Database::serve(std::stop_token stop) {
  // Set before the first job runs, so work can recognise its own thread. Until then the value is
  // the default id, which matches no running thread.
  owner_id_ = std::this_thread::get_id();
  for (;;) {
    Job job;
    {
      std::unique_lock lock(queue_mutex_);
      // A stop request ends the wait but not the loop: jobs still queued are run one by one, and
      // only an empty queue leads to the break.
      queue_ready_.wait(lock, stop, [&] { return !queue_.empty(); });
      if (queue_.empty()) break;  // stopped, and nothing is left to run
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    execute(job);
  }
}

void Database::execute(Job& job) {
  // Sealed work holds the gate first, then the connection (the order a password change takes).
  std::optional<crypto::SealedIoGuard> gate;
  if (sealed()) gate.emplace();
  std::lock_guard lock(connection_mutex_);
  job();
  // Checked under the same lock as the job, so a close asked for during the work takes effect
  // before the next job starts.
  if (close_when_idle_) {
    close_when_idle_ = false;
    connection_.reset();
    open_ = false;
  }
}

Result<Connection*> Database::ensure_open_locked() {
  if (connection_) return connection_.get();
  if (auto st = fsio::create_parent_dirs(options_.path); !st) {
    return fail(fmt::format("Database {}: {}", name(), st.error()));
  }
  std::optional<DatabaseKey> key;
  if (sealed()) {
    auto vault = crypto::global_vault();
    if (!vault) return fail(crypto::instance_locked_message());
    auto derived =
        vault->with_master_key([&](crypto::KeyView master) { return derive_database_key(master, options_.name); });
    if (!derived) return fail(derived.error());
    key.emplace(std::move(*derived));
  }
  auto conn = Connection::open({.name = options_.name,
                                .path = options_.path,
                                .key = key ? &*key : nullptr,
                                .busy_timeout = options_.busy_timeout});
  if (!conn) return fail(conn.error());
  // The connection is stored only after migration succeeds. On failure the local one closes here,
  // and the next work starts over from opening the file.
  if (auto st = migrate(**conn, options_.migrations); !st) return fail(st.error());
  connection_ = std::move(*conn);
  open_ = true;
  return connection_.get();
}

std::future<Status> Database::open() {
  // Empty work is enough, because run opens and migrates the file before calling it.
  return run([](Connection&) {});
}

std::future<Status> Database::close() {
  // Shared because both the job and its refusal hold the promise, though only one of them answers
  // it.
  auto promise = std::make_shared<std::promise<Status>>();
  auto answer = promise->get_future();
  enqueue(
      [this, promise] {
        if (nested_) {
          close_when_idle_ = true;  // the work that handed this in still uses the connection
        } else {
          connection_.reset();
          open_ = false;
        }
        promise->set_value({});
      },
      [promise] { promise->set_value({}); });
  return answer;
}

bool Database::is_open() const { return open_; }

void Database::close_from_outside() {
  if (on_owner_thread()) {
    close_when_idle_ = true;  // the work in progress holds the connection
    return;
  }
  // Waits here until the job in progress has ended.
  std::lock_guard lock(connection_mutex_);
  connection_.reset();
  open_ = false;
}

}  // namespace quillmere::database
