// The file explorer's listing of one folder of the data directory, and the canonical folders it
// creates in every agent folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "codec/record.h"
#include "layout/data_folders.h"

namespace quillmere::file_explorer {

struct ListOptions {
  bool include_hidden = false;
  bool include_canonical_flag = true;
  // Also give each regular file the static scanner's report (see received_scan.h); off by default,
  // since it reads every listed file.
  bool include_scan = false;
};

// One entry of a listing; kind, size and mtime are the entry's own, a link's not followed.
struct FileEntryDto {
  std::string path;
  std::string name;
  std::string ext;   // lower-cased, empty for folders and names without one
  std::string kind;  // "folder" or "file"
  std::uint64_t size = 0;
  std::uint64_t mtime = 0;  // whole seconds since 1970; 0 when unknown or earlier
  bool is_canonical = false;
};

nlohmann::ordered_json to_json(const FileEntryDto& entry);

// The entries of a confined folder: folders first, then by Unicode lower-cased name (ties keep
// the read order). A folder that does not exist, or a file, lists as empty. One entry that cannot
// be read fails the whole listing ("Failed to read dir: {}", "Dir entry error: {}", "Metadata
// error: {}").
Result<std::vector<FileEntryDto>> list_directory_sync(const std::filesystem::path& folder, const ListOptions& options);

// Creates the canonical folders of one agent folder (layout/agent_folders.h), first level before
// deeper ones; only existence is tested. The first failure ends it: "Cannot create \"{}\": {}".
Status ensure_agent_canonical(const std::filesystem::path& agent_folder);
// The same for every folder under <data>/agents except "templates"; links and files are skipped.
Status ensure_agent_canonical_folders(const layout::DataDir& data);
// The same for the data directory in use.
Status ensure_canonical_folders();

}  // namespace quillmere::file_explorer

template <>
struct quillmere::codec::RecordTraits<quillmere::file_explorer::ListOptions> {
  static constexpr std::string_view name = "ListOptions";
  static constexpr auto fields = std::tuple{
      codec::field("include_hidden", &quillmere::file_explorer::ListOptions::include_hidden).defaulted(),
      codec::field("include_canonical_flag", &quillmere::file_explorer::ListOptions::include_canonical_flag)
          .defaulted(),
      codec::field("include_scan", &quillmere::file_explorer::ListOptions::include_scan).defaulted(),
  };
};
