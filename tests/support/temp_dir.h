// Test fixtures: a fresh temporary folder, and a temporary data directory exported as
// QUILLMERE_DATA_DIR with HOME pointed at a fresh folder, so tests never touch the user's home.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "layout/data_folders.h"

namespace quillmere::testing {

// A folder under the system temporary directory, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets an environment variable for the lifetime of the object and restores the old value after.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// <tmp>/QuillmereData (created) as QUILLMERE_DATA_DIR and <tmp>/home (created) as HOME.
class TempDataDir {
 public:
  TempDataDir();
  const std::filesystem::path& data() const { return data_; }
  // The same folder as the located data directory the program's modules take.
  layout::DataDir located() const { return layout::DataDir::adopt(data_); }
  const std::filesystem::path& home() const { return home_; }
  const std::filesystem::path& root() const { return root_.path(); }

 private:
  TempDir root_;
  std::filesystem::path data_;
  std::filesystem::path home_;
  ScopedEnv data_env_;
  ScopedEnv home_env_;
};

// Whole-file helpers for assertions.
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);

}  // namespace quillmere::testing
