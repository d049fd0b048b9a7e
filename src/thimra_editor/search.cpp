#include "thimra_editor/search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "thimra_editor/safe_path.h"
#include "utils/data_dir.h"
#include "utils/path_parts.h"
#include "utils/task_guard.h"
#include "utils/utf8.h"
#include "workspace_v1/paths.h"

namespace quillmere::thimra_editor {

namespace fs = std::filesystem;

nlohmann::ordered_json to_json(const SearchResult& result) {
  nlohmann::ordered_json out;
  out["query"] = result.query;
  out["directory"] = result.directory;
  out["matches"] = nlohmann::ordered_json::array();
  for (const SearchMatch& m : result.matches) {
    nlohmann::ordered_json j;
    j["relative_path"] = m.relative_path;
    j["line_number"] = m.line_number;
    j["line_content"] = m.line_content;
    j["col_start"] = m.col_start;
    j["col_end"] = m.col_end;
    out["matches"].push_back(std::move(j));
  }
  out["truncated"] = result.truncated;
  return out;
}

namespace {

struct Walk {
  std::string_view needle;
  bool case_sensitive;
  std::uint32_t cap;
  std::vector<SearchMatch>& matches;
  bool& truncated;
  // Folders entered so far, by device and inode, so a link that leads back up ends there.
  std::set<std::pair<dev_t, ino_t>> visited;
  std::string content;  // reused read buffer
};

bool is_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// Reads a regular file of at most kSearchMaxFileBytes into `out`; false when it cannot.
bool read_small_file(const fs::path& path, std::uint64_t size, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out.resize(size);
  std::size_t got = 0;
  while (true) {
    if (got == out.size()) out.resize(out.size() + 4096);  // the file grew since its stat
    const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
    if (got > kSearchMaxFileBytes) break;
  }
  ::close(fd);
  out.resize(got);
  return got <= kSearchMaxFileBytes;
}

// Searches one file's lines; false once the cap ended the search.
bool search_text(Walk& w, const std::string& relative, std::string_view text) {
  // A file of ASCII text lowers byte for byte; the lines are then compared in place.
  std::string lowered_whole;
  const bool fast_lower = !w.case_sensitive && is_ascii(text);
  if (fast_lower) {
    lowered_whole.assign(text);
    for (char& c : lowered_whole)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  std::size_t pos = 0;
  std::uint32_t number = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    std::size_t line_end = end == std::string_view::npos ? text.size() : end;
    if (end != std::string_view::npos && line_end > pos && text[line_end - 1] == '\r') --line_end;
    const std::string_view line = text.substr(pos, line_end - pos);
    ++number;
    if (w.matches.size() >= w.cap) {
      w.truncated = true;
      return false;
    }
    std::string lowered_line;
    std::string_view compared = line;
    if (fast_lower) {
      compared = std::string_view(lowered_whole).substr(pos, line.size());
    } else if (!w.case_sensitive) {
      lowered_line = workspace_v1::unicode_lowercase(line);
      compared = lowered_line;
    }
    std::size_t at = 0;
    while (true) {
      const std::size_t found = compared.find(w.needle, at);
      if (found == std::string_view::npos) break;
      if (w.matches.size() >= w.cap) {
        w.truncated = true;
        return false;
      }
      w.matches.push_back({relative, number, std::string(line), static_cast<std::uint32_t>(found),
                           static_cast<std::uint32_t>(found + w.needle.size())});
      at = found + w.needle.size();
    }
    pos = next;
  }
  return true;
}

void walk(Walk& w, const fs::path& folder, const fs::path& data_root) {
  if (w.truncated) return;
  struct stat fst {};
  if (::stat(folder.c_str(), &fst) != 0) return;
  if (!w.visited.insert({fst.st_dev, fst.st_ino}).second) return;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> names;
  while (const dirent* d = ::readdir(dir)) {
    const std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (w.truncated) return;
    if (name.starts_with('.')) continue;
    const fs::path entry = folder / name;
    struct stat st {};
    if (::stat(entry.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      walk(w, entry, data_root);
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;
    struct stat own {};
    if (::lstat(entry.c_str(), &own) != 0 || static_cast<std::uint64_t>(own.st_size) > kSearchMaxFileBytes) continue;
    if (!read_small_file(entry, static_cast<std::uint64_t>(st.st_size), w.content)) continue;
    if (!utils::is_valid_utf8(w.content)) continue;
    if (!utils::path_starts_with(entry, data_root)) continue;
    const std::string relative = utils::utf8_lossy(entry.lexically_relative(data_root).generic_string());
    if (!search_text(w, relative, w.content)) return;
  }
}

}  // namespace

void search_dir_recursive(const fs::path& folder, std::string_view needle, bool case_sensitive, std::uint32_t cap,
                          std::vector<SearchMatch>& matches, bool& truncated, const fs::path& data_root) {
  Walk w{needle, case_sensitive, cap, matches, truncated, {}, {}};
  walk(w, folder, data_root);
}

Result<SearchResult> search_in_directory(std::string_view text, std::string_view query,
                                         std::optional<bool> case_sensitive, std::optional<std::uint32_t> cap) {
  return utils::run_guarded([&]() -> Result<SearchResult> {
    auto folder = resolve_safe_path(text);
    if (!folder) return std::unexpected(folder.error());
    SearchResult result{std::string(query), std::string(text), {}, false};
    struct stat st {};
    if (::stat(folder->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return result;
    const bool sensitive = case_sensitive.value_or(false);
    const std::string needle = sensitive ? std::string(query) : workspace_v1::unicode_lowercase(query);
    auto data = utils::find_quillmere_data_dir();
    if (!data) return fail(std::string(utils::kDataDirNotFound));
    std::error_code ec;
    const fs::path root = fs::canonical(*data, ec);
    if (ec) return fail(fmt::format("Base dir canonicalize error: {}", ec.message()));
    // An empty needle would match at every offset without advancing: it matches nothing. A folder
    // outside the data directory holds no file under it, so it is not walked at all.
    if (needle.empty() || !utils::path_starts_with(*folder, root)) return result;
    search_dir_recursive(*folder, needle, sensitive, cap.value_or(kSearchDefaultCap), result.matches,
                         result.truncated, root);
    return result;
  });
}

std::pair<std::string, std::string> classify_file_type(std::string_view ext) {
  struct Row {
    std::string_view ext, kind, mime;
  };
  static constexpr Row kRows[] = {
      {"png", "image", "image/png"},
      {"jpg", "image", "image/jpeg"},
      {"jpeg", "image", "image/jpeg"},
      {"gif", "image", "image/gif"},
      {"webp", "image", "image/webp"},
      {"svg", "image", "image/svg+xml"},
      {"bmp", "image", "image/bmp"},
      {"mp4", "video", "video/mp4"},
      {"webm", "video", "video/webm"},
      {"mov", "video", "video/quicktime"},
      {"avi", "video", "video/x-msvideo"},
      {"mkv", "video", "video/x-matroska"},
      {"m4v", "video", "video/x-m4v"},
      {"zip", "compressed", "application/octet-stream"},
      {"tar", "compressed", "application/octet-stream"},
      {"gz", "compressed", "application/octet-stream"},
      {"rar", "compressed", "application/octet-stream"},
      {"7z", "compressed", "application/octet-stream"},
      {"pdf", "document", "application/pdf"},
      {"md", "document", "text/markdown"},
      {"txt", "document", "text/plain"},
      {"docx", "document", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"doc", "document", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
  };
  for (const Row& r : kRows)
    if (r.ext == ext) return {std::string(r.kind), std::string(r.mime)};
  return {"other", "application/octet-stream"};
}

}  // namespace quillmere::thimra_editor
