// Database: one database file and the one connection to it, on a sequence of its own. All work
// on the file runs on the database's owner thread, one piece after another in the order it was
// handed in, so callers on any thread (never the GTK main thread, which must not wait) get their
// answers through futures and no two pieces of work ever share the connection at once.
//
// The connection opens on the first piece of work (or open()), and the schema migrations run
// then. A failed open is answered to that work and tried again by the next. A sealed database
// is opened with a key derived from the vault's master key and its name (database_key.h): it
// opens only while the vault is unlocked, closes when the vault locks (the next work after an
// unlock reopens it) and moves to the new key on a password change (sealed_databases.h). Its
// work runs inside the sealed-I/O gate, so a password change waits for work in progress and no
// work runs while the file changes key.
//
// Work is a function of Connection& returning a value, a Result or nothing. Work handed in from
// inside other work of the same database runs at once, inside it. When the Database is
// destroyed, the work already handed in still runs; work handed in afterwards is answered "The
// database {name} is closed.".
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/lanes.h"
#include "database/connection.h"
#include "database/migrations.h"
#include "utils/result.h"

namespace quillmere::database {

enum class Sealing {
  kPlain,   // for data that is not personal: readable by anyone who has the file
  kSealed,  // every page sealed under a key derived from the vault's master key
};

struct DatabaseOptions {
  // What the database is ("tasks", "memory"): names its owner thread and its error texts, and
  // for a sealed database it is the input of the key derivation, so it must stay the same for
  // the life of the file (it is not the path: a file that moves keeps its key).
  std::string name;
  std::filesystem::path path;
  Sealing sealing = Sealing::kPlain;
  std::vector<Migration> migrations;
  std::chrono::milliseconds busy_timeout{5000};
};

namespace detail {
template <class R>
struct WorkResult {
  using type = Result<R>;
};
template <>
struct WorkResult<void> {
  using type = Status;
};
template <class T>
struct WorkResult<std::expected<T, std::string>> {
  using type = std::expected<T, std::string>;
};
}  // namespace detail

class Database {
 public:
  explicit Database(DatabaseOptions options);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  const std::string& name() const { return options_.name; }
  const std::filesystem::path& path() const { return options_.path; }
  bool sealed() const { return options_.sealing == Sealing::kSealed; }

  // Hands work(Connection&) to the sequence; the future gives its result, or the error of
  // opening the file, or the text of an exception the work threw.
  template <class F>
  auto run(F&& work) -> std::future<typename detail::WorkResult<std::invoke_result_t<F&, Connection&>>::type>;

  // Opens the file and migrates it now, when it is not open yet.
  std::future<Status> open();
  // Closes the connection after the work handed in before; the next work reopens it.
  std::future<Status> close();
  bool is_open() const;

 private:
  friend class SealedDatabases;
  // A piece of work, run on the owner thread with connection_mutex_ held.
  using Job = std::move_only_function<void()>;

  // Queues the job, or runs it at once when called from work of this database; a job handed in
  // after the destructor began is given up (`refuse` answers its caller instead).
  void enqueue(Job job, std::move_only_function<void()> refuse);
  void serve(std::stop_token stop);
  void execute(Job& job);
  // The open connection, opening and migrating the file first when needed.
  Result<Connection*> ensure_open_locked();
  std::string closed_text() const;
  // Closes the connection from outside the sequence: at once when no work holds it, else when
  // the work in progress ends (called from that work itself).
  void close_from_outside();
  bool on_owner_thread() const { return std::this_thread::get_id() == owner_id_; }

  DatabaseOptions options_;
  mutable std::mutex connection_mutex_;  // held by the work in progress
  std::unique_ptr<Connection> connection_;
  bool close_when_idle_ = false;  // under connection_mutex_
  bool nested_ = false;           // owner thread only: work handed in by work is running
  std::atomic<bool> open_{false};
  std::atomic<std::thread::id> owner_id_;

  std::mutex queue_mutex_;
  std::condition_variable_any queue_ready_;
  std::deque<Job> queue_;
  bool closed_ = false;
  app::ModuleThread owner_;
};

template <class F>
auto Database::run(F&& work) -> std::future<typename detail::WorkResult<std::invoke_result_t<F&, Connection&>>::type> {
  using R = std::invoke_result_t<F&, Connection&>;
  using Out = typename detail::WorkResult<R>::type;
  auto promise = std::make_shared<std::promise<Out>>();
  std::future<Out> answer = promise->get_future();
  enqueue(
      [this, promise, work = std::forward<F>(work)]() mutable {
        auto conn = ensure_open_locked();
        if (!conn) {
          promise->set_value(fail(conn.error()));
          return;
        }
        try {
          if constexpr (std::is_void_v<R>) {
            work(**conn);
            promise->set_value({});
          } else {
            promise->set_value(Out(work(**conn)));
          }
        } catch (const std::exception& e) {
          promise->set_value(fail(fmt::format("Database {}: the work failed: {}", name(), e.what())));
        } catch (...) {
          promise->set_value(fail(fmt::format("Database {}: the work failed", name())));
        }
      },
      [this, promise] { promise->set_value(fail(closed_text())); });
  return answer;
}

}  // namespace quillmere::database
