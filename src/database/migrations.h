// Schema migrations keyed by the file's user_version. Step i (counted from 1) brings a file at
// version i-1 to version i; each step runs in a transaction of its own together with the new
// version number, so a step either lands whole with its number or not at all. A file at the
// last step's version runs nothing; a file at a version newer than the steps is refused, as
// this program cannot know what the newer one changed.
#pragma once

#include <functional>
#include <span>
#include <string>

#include "database/connection.h"
#include "utils/result.h"

namespace quillmere::database {

struct Migration {
  std::string name;                        // says what the step does, in error texts
  std::function<Status(Connection&)> apply;  // the step's changes; an error fails the step
};

// A step that only runs a script of SQL statements.
Migration sql_migration(std::string name, std::string script);

// Brings the connection's file up to the last step. Failures: "Database {db}: schema step {i}
// ({name}) failed, the file stays at version {i-1}: {error}", "Database {db}: the file is at schema version
// {v}, newer than this program's {n}.", and the texts of reading the version.
Status migrate(Connection& conn, std::span<const Migration> steps);

}  // namespace quillmere::database
