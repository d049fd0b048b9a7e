// The sealed databases of the process, and what a password change and a lock do to them.
//
// A password change gives the instance a new master key, so every sealed database must move to
// the key derived from the new one, all or nothing with the rest of the instance. The layer
// registers a re-seal participant ("database", crypto/rekey_registry.h) that, with every other
// sealed read and write held off:
//   - collect: closes every open sealed database under the data directory (closing the last
//     connection merges the write-ahead log into the file and removes the log), merges the log
//     of any other sealed file left by an earlier run, and names the files;
//   - reseal: copies one file's bytes to a scratch file beside it, opens that under the old
//     database key, re-keys it to the new one (the engine's rekey, every page sealed again),
//     proves the new key opens it, and gives back its bytes. The password change stages them and
//     puts them in place with every other re-sealed file at its commit; a failure anywhere before
//     the commit leaves the file as it was, under the old key.
// The databases reopen with the new key on their next work. A lock closes every open sealed
// database (a vault lock listener), so none stays readable while the instance is locked.
//
// A sealed database is found for this by being alive in the process (every Database with
// Sealing::kSealed), or through the files its owner registers here, for the databases it keeps
// on disk but has not opened (one per agent, say).
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/master_key.h"
#include "utils/result.h"

namespace quillmere::database {

class Database;

using SealedFileFinder = std::function<std::vector<std::filesystem::path>(const std::filesystem::path& data_dir)>;

// Names the sealed database files an owner keeps under the data directory, all with the same
// database name (the key derivation's input). Replaces an earlier registration of that name.
void register_sealed_database_files(std::string name, SealedFileFinder find);
void unregister_sealed_database_files(std::string_view name);

// The registry behind the participant and the lock listener; one per process.
class SealedDatabases {
 public:
  static SealedDatabases& instance();

  void add(Database* db);
  void remove(Database* db);
  void add_files(std::string name, SealedFileFinder find);
  void remove_files(std::string_view name);

  // The participant's two steps and the lock listener (see above).
  std::vector<std::filesystem::path> collect(const std::filesystem::path& data_dir);
  Result<std::string> reseal(const std::filesystem::path& path, std::string_view contents, crypto::KeyView old_key,
                             crypto::KeyView new_key);
  void close_all();

 private:
  SealedDatabases();

  std::mutex mutex_;
  std::vector<Database*> live_;
  std::map<std::string, SealedFileFinder, std::less<>> finders_;
  std::map<std::filesystem::path, std::string> collected_;  // file -> database name, of the last collect
};

}  // namespace quillmere::database
