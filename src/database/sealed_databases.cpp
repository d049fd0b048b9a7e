#include "database/sealed_databases.h"

#include <openssl/rand.h>

#include <algorithm>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "crypto/rekey_registry.h"
#include "crypto/vault.h"
#include "database/connection.h"
#include "database/database.h"
#include "fsio/file_io.h"

namespace quillmere::database {

namespace fs = std::filesystem;

namespace {

bool inside(const fs::path& data_dir, const fs::path& path) {
  auto rel = path.lexically_normal().lexically_relative(data_dir.lexically_normal());
  return !rel.empty() && *rel.begin() != ".." && !rel.is_absolute();
}

// The file's write-ahead log still holds changes that are not in the file itself.
bool has_pending_log(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path.string() + "-wal", ec);
  return !ec && size > 0;
}

fs::path scratch_path(const fs::path& target) {
  unsigned char random[6];
  RAND_bytes(random, sizeof random);
  std::string hex;
  for (unsigned char byte : random) hex += fmt::format("{:02x}", byte);
  // ".tmp" marks it as scratch for every walk of the data directory.
  return target.string() + ".reseal-" + hex + ".tmp";
}

void remove_scratch(const fs::path& scratch) {
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) (void)fsio::remove_file(scratch.string() + suffix);
}

}  // namespace

void register_sealed_database_files(std::string name, SealedFileFinder find) {
  SealedDatabases::instance().add_files(std::move(name), std::move(find));
}

void unregister_sealed_database_files(std::string_view name) { SealedDatabases::instance().remove_files(name); }

SealedDatabases& SealedDatabases::instance() {
  static auto* registry = new SealedDatabases();
  return *registry;
}

SealedDatabases::SealedDatabases() {
  crypto::register_rekey_participant({
      .name = "database",
      .collect = [this](const fs::path& data_dir) { return collect(data_dir); },
      .reseal = [this](const fs::path& path, std::string_view contents, crypto::KeyView old_key,
                       crypto::KeyView new_key) { return reseal(path, contents, old_key, new_key); },
  });
  crypto::add_vault_lock_listener("database", [this] { close_all(); });
}

void SealedDatabases::add(Database* db) {
  std::lock_guard lock(mutex_);
  live_.push_back(db);
}

void SealedDatabases::remove(Database* db) {
  std::lock_guard lock(mutex_);
  std::erase(live_, db);
}

void SealedDatabases::add_files(std::string name, SealedFileFinder find) {
  std::lock_guard lock(mutex_);
  finders_[std::move(name)] = std::move(find);
}

void SealedDatabases::remove_files(std::string_view name) {
  std::lock_guard lock(mutex_);
  if (auto it = finders_.find(name); it != finders_.end()) finders_.erase(it);
}

void SealedDatabases::close_all() {
  std::lock_guard lock(mutex_);
  for (Database* db : live_) db->close_from_outside();
}

std::vector<fs::path> SealedDatabases::collect(const fs::path& data_dir) {
  std::lock_guard lock(mutex_);
  collected_.clear();
  for (Database* db : live_) {
    if (!inside(data_dir, db->path())) continue;
    db->close_from_outside();
    collected_.emplace(db->path().lexically_normal(), db->name());
  }
  for (const auto& [name, find] : finders_) {
    for (const fs::path& path : find(data_dir)) {
      if (inside(data_dir, path)) collected_.emplace(path.lexically_normal(), name);
    }
  }
  std::vector<fs::path> files;
  auto vault = crypto::global_vault();
  for (const auto& [path, name] : collected_) {
    std::error_code ec;
    if (fs::symlink_status(path, ec).type() != fs::file_type::regular) continue;  // nothing stored yet
    if (has_pending_log(path) && vault) {
      // A log left behind (the program stopped with the file open): opening and closing the file
      // as its only connection merges the log into it. The vault still holds the old key here.
      auto merged = vault->with_master_key([&](crypto::KeyView master) -> Status {
        DatabaseKey key = derive_database_key(master, name);
        auto conn = Connection::open({.name = name, .path = path, .key = &key, .create = false});
        if (!conn) return fail(conn.error());
        return {};
      });
      if (!merged) spdlog::warn("database: the log of {} could not be merged: {}", path.string(), merged.error());
    }
    files.push_back(path);
  }
  return files;
}

Result<std::string> SealedDatabases::reseal(const fs::path& path, std::string_view contents, crypto::KeyView old_key,
                                            crypto::KeyView new_key) {
  std::string name;
  {
    std::lock_guard lock(mutex_);
    auto it = collected_.find(path.lexically_normal());
    if (it == collected_.end()) return fail(fmt::format("Database: {} is not a sealed database of this program.", path.string()));
    name = it->second;
  }
  if (has_pending_log(path)) {
    return fail(fmt::format("Database {}: {} still has changes in its write-ahead log that could not be merged.", name,
                            path.string()));
  }
  const fs::path scratch = scratch_path(path);
  struct Cleanup {
    const fs::path& scratch;
    ~Cleanup() { remove_scratch(scratch); }
  } cleanup{scratch};
  if (auto st = fsio::rewrite_in_place(scratch, contents); !st) return fail(st.error());

  const DatabaseKey old_db_key = derive_database_key(old_key, name);
  const DatabaseKey new_db_key = derive_database_key(new_key, name);
  // The scratch copy keeps a rollback journal: the re-key runs as one plain transaction.
  const ConnectionOptions under_old{.name = name, .path = scratch, .key = &old_db_key, .write_ahead_log = false,
                                    .create = false};
  {
    auto conn = Connection::open(under_old);
    if (!conn) return fail(conn.error());
    if (auto st = (*conn)->rekey(new_db_key); !st) return fail(st.error());
  }
  ConnectionOptions under_new = under_old;
  under_new.key = &new_db_key;
  if (auto conn = Connection::open(under_new); !conn) {
    return fail(fmt::format("Database {}: the re-keyed copy does not open under the new key: {}", name, conn.error()));
  }
  return fsio::read_file(scratch);
}

}  // namespace quillmere::database
