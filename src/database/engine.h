// The database engine's C API, for this module's sources only. The engine compiled into the
// program has every symbol prefixed (see CMakeLists.txt); the generated names header maps the
// API names onto the prefixed ones before the engine's own header declares them.
#pragma once

#include "database/sqlcipher_names.h"

#include <sqlite3.h>

static_assert(SQLITE_VERSION_NUMBER == 3042000, "the database engine is SQLite 3.42 (SQLCipher 4.5.5)");
#ifndef SQLITE_HAS_CODEC
#error "the database engine is built with page encryption (SQLITE_HAS_CODEC)"
#endif
