// The data directory once it is found, and folders inside it once they are checked, as values.
//
// A DataDir is made by the one lookup (utils::find_quillmere_data_dir). A DataFolder is made by
// the one containment check: no step from the data directory down to the folder is a symbolic
// link, and every step that exists is a folder. Steps that do not exist yet are fine: whoever
// creates them makes real folders. A folder further down is made from a checked one by checking
// only the steps it adds, so a path that travels as one of these types is walked once, however
// many rooms it passes through.
//
// The check holds for the moment it ran, as any check of a path does.
//
// An agent's folder is <data>/agents/<segments of the agent reference>; a session's folder is
// wherever the chat store found it (a session id is one plain path component). Each carries the
// data directory it lies in.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "utils/data_dir.h"
#include "utils/result.h"

namespace quillmere::layout {

// Why a folder was refused: the step where the check stopped and what it found there.
struct Refusal {
  enum class Kind {
    kLink,        // a symbolic link
    kNotAFolder,  // a file (or anything else that is no folder) where a folder is expected
    kOutside,     // the path is not below the data directory, or climbs with ".."
  };
  Kind kind;
  std::filesystem::path at;
};

template <class T>
using Checked = std::expected<T, Refusal>;

class DataDir {
 public:
  // The data directory the lookup finds, or `missing_text` as the error.
  static Result<DataDir> locate(std::string_view missing_text = utils::kDataDirNotFound);
  // The same lookup for a caller to whom no data directory is no error (none then).
  static std::optional<DataDir> find();
  // A data directory its caller located already (a caller that still holds a bare path, a test).
  static DataDir adopt(std::filesystem::path root) { return DataDir(std::move(root)); }

  const std::filesystem::path& path() const { return root_; }
  // The modules below this one (the vault, the file-write module, the path builders) take a
  // bare path, and a located data directory is one. There is no conversion the other way: a
  // bare path becomes a DataDir only through locate(), find() or adopt().
  operator const std::filesystem::path&() const { return root_; }
  // A path below the data directory, by path arithmetic alone: nothing is checked (DataFolder is).
  friend std::filesystem::path operator/(const DataDir& data, const std::filesystem::path& rest) {
    return data.root_ / rest;
  }
  friend bool operator==(const DataDir&, const DataDir&) = default;

 private:
  explicit DataDir(std::filesystem::path root) : root_(std::move(root)) {}
  std::filesystem::path root_;
};

class DataFolder {
 public:
  // `path` (absolute, strictly below data) after the check from the data directory down.
  static Checked<DataFolder> inside(const DataDir& data, const std::filesystem::path& path);
  // `relative` (one or more plain components) below this folder, checking only the new steps.
  Checked<DataFolder> below(const std::filesystem::path& relative) const;

  const DataDir& data() const { return data_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  DataFolder(DataDir data, std::filesystem::path path) : data_(std::move(data)), path_(std::move(path)) {}
  DataDir data_;
  std::filesystem::path path_;
};

class AgentFolder {
 public:
  // <data>/agents/<segments>, for a reference that passes the agent reference rule exactly
  // (anything else is refused as kOutside at the agents folder).
  static Checked<AgentFolder> of(const DataDir& data, std::string_view agent);

  const std::string& agent() const { return agent_; }
  const DataDir& data() const { return folder_.data(); }
  const std::filesystem::path& path() const { return folder_.path(); }
  const DataFolder& folder() const { return folder_; }

 private:
  AgentFolder(DataFolder folder, std::string agent) : folder_(std::move(folder)), agent_(std::move(agent)) {}
  DataFolder folder_;
  std::string agent_;
};

class SessionFolder {
 public:
  // The folder `dir` of session `id` (the caller derived `dir` from a plain id).
  static Checked<SessionFolder> at(const DataDir& data, const std::filesystem::path& dir, std::string id);

  const std::string& id() const { return id_; }
  const DataDir& data() const { return folder_.data(); }
  const std::filesystem::path& path() const { return folder_.path(); }

 private:
  SessionFolder(DataFolder folder, std::string id) : folder_(std::move(folder)), id_(std::move(id)) {}
  DataFolder folder_;
  std::string id_;
};

}  // namespace quillmere::layout
