/*
 * Brings a file's schema up to date by running the steps it has not had yet, each in its own
 * transaction. The file's user_version is the number of steps applied, so a step's place in the
 * list is its identity: new steps go at the end.
 */
#include "database/migrations.h"

#include <fmt/format.h>

namespace quillmere::database {

Migration sql_migration(std::string name, std::string script) {
  return {std::move(name), [script = std::move(script)](Connection& conn) { return conn.exec_script(script); }};
}

Status migrate(Connection& conn, std::span<const Migration> steps) {
  auto version = conn.user_version();
  if (!version) return fail(version.error());
  const auto known = static_cast<std::int64_t>(steps.size());
  if (*version > known) {
    return fail(fmt::format("Database {}: the file is at schema version {}, newer than this program's {}.", conn.name(),
                            *version, known));
  }
  // Step n sits at index n - 1. A file at version 2 with four known steps runs steps[2] and
  // steps[3]; if the last fails, it stays at 3 and the next call resumes there.
  for (std::int64_t next = *version + 1; next <= known; ++next) {
    const Migration& step = steps[static_cast<std::size_t>(next - 1)];
    Status done = conn.transaction([&](Connection& c) -> Status {
      if (auto st = step.apply(c); !st) return st;
      if (!c.in_transaction()) {
        return fail("the step ended the transaction itself; what it did before that is committed");
      }
      // The version moves with the step's changes, in the same transaction.
      return c.exec_script(fmt::format("PRAGMA user_version = {}", next));
    });
    if (!done) {
      return fail(fmt::format("Database {}: schema step {} ({}) failed, the file stays at version {}: {}",
                              conn.name(), next, step.name, next - 1, done.error()));
    }
  }
  return {};
}

}  // namespace quillmere::database
